#pragma once
// The account record (POST "/user") with its device, and the token of sign-in and registration.
#include <optional>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct UserDevice {
    QString id;
    QString name;
    QString serial;
    QString system;
    QString status;
    QString address;
    QString userId;
    Instant createdAt; // local time
    Instant updatedAt; // local time

    static UserDevice fromJson(const Json &json);
    Json toJson() const;
};

struct User {
    QString id;
    QString email;
    std::optional<QString> username;
    std::optional<QString> code;
    QString status = QStringLiteral("active");
    std::optional<UserDevice> device;
    Instant createdAt; // local time
    Instant updatedAt; // local time
    // False when the server sent no creation time: createdAt is then only a stand-in, and the
    // map form says null, so the account's registration date reads as unknown, not as today.
    bool createdAtSent = true;
    // Members the account getters read ("role", "balance", "name", "uuid", "referral_code"),
    // kept as the server sent them so the stored user map still answers those getters.
    Json extras = Json::object();

    static User fromJson(const Json &json);
    // The current-user map: the model's keys, then the kept extras.
    Json toJson() const;
};

struct AuthToken {
    QString id;
    QString token;

    static AuthToken fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tv
