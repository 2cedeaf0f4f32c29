#pragma once
// The decoding rules every backend model shares: lenient about absence (an absent or null
// member takes the default), strict about kind (another kind throws tv::TypeError, which fails
// the whole reply). Dates have their own rules: server times are UTC even without a zone.
#include <cstdint>
#include <optional>
#include <string_view>

#include <QString>
#include <QStringList>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

// Server time: absent, null or an empty text form gives the current UTC time; otherwise the
// text form with "Z" appended (unless it already ends in "Z"), so a text with an offset fails.
Instant parseServerTime(const Json &value);
// As parseServerTime, but none for none, an empty text or a text that does not parse.
std::optional<Instant> parseServerTimeOrNull(const std::optional<QString> &text);
// The text as it is (no "Z" added); none for none or a malformed date.
std::optional<Instant> tryParseTime(const std::optional<QString> &text);
// Ticket thread times: fractions cut to six digits, parsed as they are; any failure, none or an
// empty text gives the current UTC time.
Instant parseTicketTime(const std::optional<QString> &text);

// The text form of a Json value as a QString (7 -> "7", 1.5 -> "1.5", true -> "true").
QString textFormOf(const Json &value);
// How encoders write a point in time.
Json timeJson(const Instant &time);
Json timeJson(const std::optional<Instant> &time);
Json textJson(const QString &text);
Json textJson(const std::optional<QString> &text); // none -> null
// How encoders write a list of models: each one's toJson(), in order.
template <typename Models>
Json jsonArrayOf(const Models &models)
{
    Json out = Json::array();
    for (const auto &model : models)
        out.push_back(model.toJson());
    return out;
}

// One function per rule, reading member `key` of the object `obj`.
namespace field {

// The member, or nullptr when absent or null; tv::TypeError when `obj` is not an object.
const Json *member(const Json &obj, std::string_view key);

QString text(const Json &obj, std::string_view key, const QString &fallback = {});
std::optional<QString> textOrNone(const Json &obj, std::string_view key);

QString textForm(const Json &obj, std::string_view key, const QString &fallback = {});
std::optional<QString> textFormOrNone(const Json &obj, std::string_view key);

std::int64_t integer(const Json &obj, std::string_view key, std::int64_t fallback = 0);
std::optional<std::int64_t> integerOrNone(const Json &obj, std::string_view key);

std::int64_t numberToInteger(const Json &obj, std::string_view key, std::int64_t fallback = 0);
std::optional<std::int64_t> numberToIntegerOrNone(const Json &obj, std::string_view key);

double numberToReal(const Json &obj, std::string_view key, double fallback = 0.0);

bool boolean(const Json &obj, std::string_view key, bool fallback = false);
std::optional<bool> booleanOrNone(const Json &obj, std::string_view key);

// Any kind: a list gives the text form of each element, anything else an empty list.
QStringList textFormList(const Json &obj, std::string_view key);

Instant serverTime(const Json &obj, std::string_view key);
std::optional<Instant> serverTimeOrNone(const Json &obj, std::string_view key);
// Must be a text when present.
std::optional<Instant> timeOrNone(const Json &obj, std::string_view key);
// Absent or null gives the current local time; a text is parsed as it is.
Instant localTime(const Json &obj, std::string_view key);

// Kind checks for members that hold structures: absent or null gives nullptr.
const Json *objectOrNone(const Json &obj, std::string_view key);
const Json *arrayOrNone(const Json &obj, std::string_view key);

// Required members (absent, null or another kind throws tv::TypeError).
QString requiredText(const Json &obj, std::string_view key);
std::int64_t requiredInteger(const Json &obj, std::string_view key);

} // namespace field

// Throws tv::TypeError unless `value` is an object; `what` names the model.
const Json &requireObject(const Json &value, std::string_view what);

// A truncated real as int64; a value outside its range is malformed data.
std::int64_t truncateToInteger(double value);

} // namespace tv
