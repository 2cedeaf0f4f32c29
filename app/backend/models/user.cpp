/*
 * Decodes the account record, its device and the sign-in token from JSON, and writes them back as
 * maps. An account decodes its device through the device's own reader and also carries a few raw
 * members that have no typed field. When the account is written, the typed keys go in first and
 * the raw members fill only keys still free, so that order must stay.
 */
#include "backend/models/user.h"

#include <array>

#include "backend/models/decoding.h"

namespace tv {

namespace {
// Members outside this list and without a field in User are dropped on decoding. A new getter on
// the stored user map needs its key added here.
constexpr std::array<const char *, 5> kKeptUserMembers = {"role", "balance", "name", "uuid", "referral_code"};
}

UserDevice UserDevice::fromJson(const Json &json)
{
    requireObject(json, "UserDevice");
    UserDevice d;
    d.id = field::textForm(json, "id");
    d.name = field::text(json, "name");
    d.serial = field::text(json, "serial");
    d.system = field::text(json, "system");
    d.status = field::text(json, "status");
    d.address = field::text(json, "address");
    d.userId = field::text(json, "user_id");
    d.createdAt = field::localTime(json, "created_at");
    d.updatedAt = field::localTime(json, "updated_at");
    return d;
}

Json UserDevice::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["name"] = textJson(name);
    j["serial"] = textJson(serial);
    j["system"] = textJson(system);
    j["status"] = textJson(status);
    j["address"] = textJson(address);
    j["user_id"] = textJson(userId);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

User User::fromJson(const Json &json)
{
    requireObject(json, "User");
    User u;
    u.id = field::textForm(json, "id");
    u.email = field::text(json, "email");
    u.username = field::textOrNone(json, "username");
    u.code = field::textOrNone(json, "code");
    u.status = field::text(json, "status", QStringLiteral("active"));
    // Without a device map the optional stays empty, and toJson then leaves the key out instead of
    // writing an empty device.
    if (const Json *device = field::objectOrNone(json, "device"))
        u.device = UserDevice::fromJson(*device);
    u.createdAt = field::localTime(json, "created_at");
    // Recorded separately because createdAt is a plain Instant and cannot show by itself that no
    // time was sent.
    u.createdAtSent = field::textOrNone(json, "created_at").has_value();
    u.updatedAt = field::localTime(json, "updated_at");
    for (const char *key : kKeptUserMembers) {
        // The raw value is copied without conversion, so a number stays a number and text stays
        // text.
        if (const Json *value = field::member(json, key))
            u.extras[key] = *value;
    }
    return u;
}

Json User::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["email"] = textJson(email);
    // An unset username or code is left out of the map, not written as null.
    if (username)
        j["username"] = textJson(*username);
    if (code)
        j["code"] = textJson(*code);
    j["status"] = textJson(status);
    if (device)
        j["device"] = device->toJson();
    j["created_at"] = createdAtSent ? timeJson(createdAt) : Json(nullptr);
    j["updated_at"] = timeJson(updatedAt);
    // Never let a kept member shadow one of the model's own keys.
    if (extras.is_object()) {
        for (const auto &[key, value] : extras.items()) {
            // An extra named "status" is skipped because that key is already written, whereas an
            // extra named "username" would go in when the account has none.
            if (!j.contains(key))
                j[key] = value;
        }
    }
    return j;
}

AuthToken AuthToken::fromJson(const Json &json)
{
    requireObject(json, "AuthToken");
    AuthToken t;
    t.id = field::textForm(json, "id");
    t.token = field::text(json, "token");
    return t;
}

Json AuthToken::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["token"] = textJson(token);
    return j;
}

} // namespace tv
