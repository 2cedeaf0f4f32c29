#pragma once
// One region node (GET "/public/server").
#include <cstdint>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Server {
    std::int64_t id = 0;
    QString zone;
    QString addr;
    QString city;
    QString country;
    QString status = QStringLiteral("active");
    bool premium = false;
    Instant createdAt; // server time
    Instant updatedAt; // server time

    static Server fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tv
