#pragma once
// Helpers the endpoint groups share.
#include <cstdint>

#include <QString>

#include "backend/api_client.h"
#include "core/json.h"

namespace tv {

// One path segment percent-encoded (no character kept as is), so an id with "/", "?", "#" or
// blanks cannot change the path it is put into. "." and ".." stay as they are (URLs treat them
// as the segment and its parent even encoded): the request core refuses such paths.
QString encodePathSegment(const QString &text);
QString encodePathSegment(std::int64_t number);

// The descriptor map's "name", "serial" and "system": a missing entry, or no map at all, gives
// the empty text.
struct DeviceFields {
    QString name;
    QString serial;
    QString system;
    static DeviceFields of(const Json &device);
};

namespace endpoint_options {

// Every routine says whether it only reads or writes: a reader is repeated after any network
// failure, a writer only when it never left this machine.
// The request needs the token and sends it as the Authorization header.
RequestOptions withAuth(RequestEffect effect, std::optional<Json> body = std::nullopt, bool cacheable = false);
// No token is sent, whatever the client holds.
RequestOptions withoutAuth(RequestEffect effect, std::optional<Json> body = std::nullopt);

} // namespace endpoint_options

} // namespace tv
