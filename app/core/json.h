#pragma once
// The one JSON value type of the App, its reader and writer, and the strict kind getters that
// every decoder builds on: an absent or null member is "none", a member of another kind is an
// error (tv::TypeError naming the key and the expected kind).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

namespace tv {

// Keeps key order and tells integers from reals.
using Json = nlohmann::ordered_json;

// Parses one JSON document. Throws FormatException for invalid JSON, nesting deeper than
// `maxDepth` containers, or text that is not valid UTF-8.
Json parseJson(std::string_view text, int maxDepth = 64);
Json parseJson(const QByteArray &text, int maxDepth = 64);
Json parseJson(const QString &text, int maxDepth = 64);
Json parseJson(const char *text, int maxDepth = 64); // a literal would match several of the above

// Compact JSON text; invalid UTF-8 inside strings is replaced (U+FFFD) rather than thrown.
std::string writeJson(const Json &value);
QByteArray writeJsonBytes(const Json &value);

// Kind getters on member `key` of the object `obj`: none when the member is absent or null,
// TypeError when it is of another kind (or `obj` is not an object).
const Json *jsonMember(const Json &obj, std::string_view key); // nullptr for absent or null
// The member as stored, null included; nullptr when absent or when `obj` is not an object.
const Json *jsonFind(const Json &obj, std::string_view key);
std::optional<std::string> jsonString(const Json &obj, std::string_view key);
std::optional<std::int64_t> jsonInt64(const Json &obj, std::string_view key); // an integer, not a real
std::optional<double> jsonDouble(const Json &obj, std::string_view key);      // an integer or a real
std::optional<bool> jsonBool(const Json &obj, std::string_view key);
std::optional<Json> jsonObject(const Json &obj, std::string_view key);
std::optional<Json> jsonArray(const Json &obj, std::string_view key);

// Whether a value counts as an integer: integers beyond int64 count as reals.
bool isJsonInt64(const Json &value);

// The value's text form: a string as it is, 7 -> "7", 1.5 -> "1.5", 2.0 -> "2.0",
// 1e21 -> "1e+21", true -> "true", null -> "null", objects and arrays as compact JSON.
std::string textForm(const Json &value);
// How a real is written as text: shortest round-trip digits, ".0" for whole numbers.
std::string realText(double value);

// UTF-8 text <-> QString.
QString toQString(std::string_view utf8);
std::string fromQString(const QString &text);

// The QML boundary: null -> a null QVariant (std::nullptr_t), objects -> QVariantMap (key order
// is not kept there), arrays -> QVariantList, integers -> qlonglong.
QVariant toVariant(const Json &value);
// Back from QML: maps, lists, strings, booleans, numbers (whole-number doubles stay reals);
// a QJSValue is converted through its variant; anything unknown becomes its text or null.
Json fromVariant(const QVariant &value);

} // namespace tv
