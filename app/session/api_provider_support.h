#pragma once
// Small readers shared by the account holder's files: reply maps and user-map members.
#include <cstdint>
#include <optional>

#include <QString>
#include <QVariant>

#include "core/instant.h"
#include "core/json.h"

namespace tv::provider_support {

// A reply map's "code" (500 when it has none or it is not a number).
std::int64_t codeOf(const Json &reply);
// A reply map's "message" when it is a non-empty text.
std::optional<QString> messageOf(const Json &reply);
// The reply's message, or `fallback`.
QString messageOr(const Json &reply, const QString &fallback);
// A reply map's "data", or nullptr when absent.
const Json *dataOf(const Json &reply);
// A member that is a text.
std::optional<QString> textOf(const Json &map, const char *key);
// A member as a whole number (reals truncated, numeric texts read); `fallback` otherwise.
std::int64_t intOr(const Json &map, const char *key, std::int64_t fallback);
// A value turned into text: texts as they are, null as empty, others in their JSON form.
QString anyText(const Json &value);
// A list with every element that is not a map replaced by an empty map.
Json mapsOf(const Json &list);
// A list for QML: its elements as variants (empty for a value that is not a list).
QVariantList listVariant(const Json &list);
// A server time: a text without zone designator is read as UTC. None when empty or unreadable.
std::optional<Instant> parseServerTime(const QString &text);
// 00:00 UTC on the first day of the month of `now` (taken in UTC).
Instant startOfMonthUtc(const Instant &now);

} // namespace tv::provider_support
