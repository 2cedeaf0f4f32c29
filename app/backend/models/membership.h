#pragma once
// The membership (GET "/member") with its quota usage, and the connection configuration text
// of POST "/member".
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Membership {
    QString id;
    QString status = QStringLiteral("inactive");
    QString expiredAt; // kept as text; see expiry()
    QString updatedAt;
    bool paid = false;
    // From "usage".
    std::int64_t monthBytes = 0;
    std::int64_t capBytes = 0;
    bool showWarning = false;
    bool overQuota = false;
    QStringList allowedCountries;
    QString resetsAt;
    // A stored copy kept whole, as an earlier run wrote it (such copies may carry members this
    // model does not read, "status_label" among them); null for a membership read from the server.
    Json source;

    static Membership fromJson(const Json &json);
    Json toJson() const;

    // The expiry as an instant: a zone-less text is UTC, as everywhere else; none when empty or
    // malformed.
    std::optional<Instant> expiry() const;
};

// The data of POST "/member": its "config" text, empty when absent.
QString parseConnectionConfig(const Json &data);

} // namespace tv
