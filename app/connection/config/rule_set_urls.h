#pragma once
// Rule-set file name -> URL, in the order first seen; a name set again keeps its place.
#include <utility>
#include <vector>

#include <QString>

#include "core/json.h"

namespace tv {

class RuleSetUrls {
public:
    using Entry = std::pair<QString, QString>;

    void set(const QString &name, const QString &url);
    bool isEmpty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    const std::vector<Entry> &entries() const { return m_entries; }
    QString url(const QString &name) const; // empty when unknown

    // A JSON object of texts, and back: entries whose name or URL is not a non-empty text are
    // dropped.
    Json toJson() const;
    static RuleSetUrls fromJson(const Json &object);

    bool operator==(const RuleSetUrls &) const = default;

private:
    std::vector<Entry> m_entries;
};

} // namespace tv
