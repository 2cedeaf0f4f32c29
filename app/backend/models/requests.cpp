/*
 * Builds the JSON bodies of the requests from plain structs. Account requests share two helpers:
 * putIfSet leaves a key out when its value is none, and putDevice adds the three texts that
 * describe the device. The choice between putIfSet and a direct assignment decides whether the
 * server sees no key or a null, so it is part of the format. Values are passed on without any
 * range or content checks.
 */
#include "backend/models/requests.h"

#include "backend/models/decoding.h"

namespace tv {

namespace {

// Tests whether a value is set, not whether it has content: an empty text that is set still adds
// its key.
void putIfSet(Json &body, const char *key, const std::optional<QString> &value)
{
    if (value)
        body[key] = textJson(*value);
}

// Writes into the caller's body under fixed keys, so a body that uses it cannot hold another
// "name".
void putDevice(Json &body, const QString &name, const QString &serial, const QString &system)
{
    body["name"] = textJson(name);
    body["serial"] = textJson(serial);
    body["system"] = textJson(system);
}

} // namespace

Json LoginRequest::toJson() const
{
    Json body = Json::object();
    putIfSet(body, "email", email);
    putIfSet(body, "username", username);
    // Assigned directly although it is optional, so the key is present, with null, when no
    // password is set.
    body["password"] = textJson(password);
    putDevice(body, name, serial, system);
    return body;
}

Json RegisterRequest::toJson() const
{
    Json body = Json::object();
    putIfSet(body, "email", email);
    putIfSet(body, "username", username);
    // Here a missing password drops the key, unlike in the login body.
    putIfSet(body, "password", password);
    putDevice(body, name, serial, system);
    putIfSet(body, "code", code);
    putIfSet(body, "referrer", referrer);
    return body;
}

Json PasswordResetRequest::toJson() const
{
    Json body = Json::object();
    // Both the address and the password keep their keys in this body; the code is the one member
    // that can be left out.
    body["email"] = textJson(email);
    body["password"] = textJson(password);
    putDevice(body, name, serial, system);
    putIfSet(body, "code", code);
    return body;
}

Json DeleteAccountRequest::toJson() const
{
    Json body = Json::object();
    putIfSet(body, "email", email);
    putIfSet(body, "username", username);
    body["password"] = textJson(password);
    putDevice(body, name, serial, system);
    putIfSet(body, "code", code);
    return body;
}

Json BonusClaimRequest::toJson() const
{
    Json body = Json::object();
    body["name"] = textJson(name);
    return body;
}

Json OrderRequest::toJson() const
{
    Json body = Json::object();
    body["product_id"] = textJson(productId);
    body["amount"] = amount;
    return body;
}

Json WithdrawalRequest::toJson() const
{
    Json body = Json::object();
    body["name"] = textJson(name);
    body["account"] = textJson(account);
    body["address"] = textJson(address);
    body["city"] = textJson(city);
    body["post"] = textJson(post);
    body["target_currency"] = textJson(targetCurrency);
    return body;
}

Json DownlineRequest::toJson() const
{
    Json body = Json::object();
    // A depth of 0 is set and therefore written; with none the body is an empty map.
    if (depth)
        body["depth"] = *depth;
    return body;
}

Json ReviewRequest::toJson() const
{
    Json body = Json::object();
    body["stars"] = stars;
    return body;
}

Json TicketCreateRequest::toJson() const
{
    Json body = Json::object();
    body["subject"] = textJson(subject);
    body["content"] = textJson(content);
    return body;
}

Json TicketReplyRequest::toJson() const
{
    Json body = Json::object();
    body["response"] = textJson(response);
    return body;
}

} // namespace tv
