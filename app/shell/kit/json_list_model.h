#pragma once
// A row list made from the account's entries as they were kept: each role says what it shows of
// one entry, read once when the entries are set. The entries stay for the page that shows them.
#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"
#include "shell/kit/row_list_model.h"

namespace tv {

class JsonListModel : public tv::RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A page's state makes it")

public:
    // What one role shows of an entry (its row given too).
    using Role = std::function<QVariant(const Json &entry, int row)>;

    explicit JsonListModel(std::vector<std::pair<QByteArray, Role>> roles, QObject *parent = nullptr);

    // Replaces the entries and reads every role of them again (the roles may read more than the
    // entry, such as the language).
    void setEntries(std::vector<Json> entries);
    const std::vector<Json> &entries() const { return m_entries; }

private:
    std::vector<Role> m_reads;
    std::vector<Json> m_entries;
};

} // namespace tv
