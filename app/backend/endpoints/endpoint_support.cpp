/*
 * Prepares what the endpoint groups hand to the client: encoded path segments, device descriptor
 * texts and request options. An endpoint decides whether the token is sent by the options builder
 * it calls, and states the read or write effect each time. Nothing here keeps state between calls.
 */
#include "backend/endpoints/endpoint_support.h"

#include <QUrl>

namespace tv {

// toPercentEncoding yields ASCII only, so the Latin-1 step loses nothing: "a b" becomes "a%20b".
QString encodePathSegment(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString encodePathSegment(std::int64_t number) { return encodePathSegment(QString::number(number)); }

namespace {

QString fieldText(const Json &device, const char *key)
{
    if (!device.is_object())
        return {};
    const auto it = device.find(key);
    if (it == device.end() || it->is_null())
        return {};
    return toQString(textForm(*it));
}

} // namespace

DeviceFields DeviceFields::of(const Json &device)
{
    return {fieldText(device, "name"), fieldText(device, "serial"), fieldText(device, "system")};
}

namespace endpoint_options {

RequestOptions withAuth(RequestEffect effect, std::optional<Json> body, bool cacheable)
{
    RequestOptions options;
    options.effect = effect;
    options.requiresAuth = true;
    options.body = std::move(body);
    options.cacheable = cacheable;
    return options;
}

RequestOptions withoutAuth(RequestEffect effect, std::optional<Json> body)
{
    // requiresAuth and cacheable are left at the defaults of RequestOptions.
    RequestOptions options;
    options.effect = effect;
    options.body = std::move(body);
    return options;
}

} // namespace endpoint_options

} // namespace tv
