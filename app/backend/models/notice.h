#pragma once
// One notice of the service (GET "/notices").
#include <optional>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Notice {
    QString id;
    QString title;
    QString content;
    QString status = QStringLiteral("published");
    Instant createdAt; // the epoch when missing or malformed
    std::optional<Instant> updatedAt;
    bool isRead = false;

    static Notice fromJson(const Json &json);
    Notice asRead() const;
};

} // namespace tv
