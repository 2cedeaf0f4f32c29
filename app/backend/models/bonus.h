#pragma once
// A bonus of the account or of the public list (GET "/bonus", POST "/public/bonus", POST "/bonus").
#include <optional>

#include <QString>

#include "core/json.h"

namespace tv {

struct Bonus {
    QString name;
    double days = 0.0;
    std::optional<bool> available;
    std::optional<bool> claimed;
    std::optional<QString> reason;

    static Bonus fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tv
