/*
 * Reads, writes and picks apart JSON, and converts it to plain text and to and from Qt variants.
 * The parseJson overloads all end in the one that checks UTF-8 and nesting before the library
 * parses, so bad input surfaces as FormatException. The typed getters share jsonMember: a missing
 * or null member gives an empty result, a wrong kind throws TypeError, and a value is returned as
 * a copy. The variant conversions recurse through containers, and fromVariant falls back to null
 * for what it cannot express.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <QJSValue>
#include <QStringList>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include "core/errors.h"

namespace tv {

namespace {

// Byte offset of the first invalid UTF-8 sequence (overlong forms, surrogates and code points
// above U+10FFFF included), or npos.
std::size_t findInvalidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are
        // continuation bytes, so they fall to the last branch together with 0xF5 and above.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // The narrowed second byte does the range work: 0xE0 0x80 and 0xF0 0x80 would be
            // overlong, 0xED 0xA0 would begin a surrogate, and 0xF4 0x90 would pass U+10FFFF.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        // The length test comes first, so a sequence cut off at the end of the text never reads
        // p[i + 1] past it.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

// Deepest container nesting, stopping early once past `limit`; strings are skipped.
int nestingDepth(std::string_view text, int limit)
{
    // Brackets are counted without matching their kinds or checking balance, which is left to the
    // parser. "[[1],[2]]" goes 1, 2, 1, 2, 1, 0 and gives 2.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so an escaped quote does not end the string and
            // expose its brackets to counting.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

[[noreturn]] void wrongKind(std::string_view key, const char *expected, const Json &value)
{
    throw TypeError("member " + quoted(key) + " is " + value.type_name() + ", expected " + expected);
}

} // namespace

// ---- reading and writing ----

Json parseJson(std::string_view text, int maxDepth)
{
    if (const std::size_t bad = findInvalidUtf8(text); bad != std::string_view::npos)
        throw FormatException("invalid UTF-8 at byte " + std::to_string(bad));
    // Exactly maxDepth levels pass; one more is refused before parsing. The limit also bounds how
    // deep toVariant recurses on a parsed value.
    if (nestingDepth(text, maxDepth) > maxDepth)
        throw FormatException("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception &e) {
        throw FormatException(e.what());
    }
}

Json parseJson(const QByteArray &text, int maxDepth)
{
    return parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), maxDepth);
}

Json parseJson(const QString &text, int maxDepth) { return parseJson(text.toUtf8(), maxDepth); }

// A null pointer must be replaced first, because building a string_view from it would read through
// it.
Json parseJson(const char *text, int maxDepth) { return parseJson(std::string_view(text ? text : ""), maxDepth); }

// Indent -1 gives one compact line, and non-ASCII text stays as UTF-8. The replace handler writes
// U+FFFD for bad bytes where the default would throw; fromVariant can bring such bytes in from a
// QByteArray.
std::string writeJson(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QByteArray writeJsonBytes(const Json &value) { return QByteArray::fromStdString(writeJson(value)); }

// ---- kind getters ----

const Json *jsonFind(const Json &obj, std::string_view key)
{
    // A non-object is treated like a missing key, and a null member is still found. The returned
    // pointer refers into obj, so it lasts only while obj is alive and unchanged.
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json *jsonMember(const Json &obj, std::string_view key)
{
    // Stricter than jsonFind about the container and looser about null: a non-object throws, and a
    // null member counts as missing.
    if (!obj.is_object())
        throw TypeError("cannot read member " + quoted(key) + " of " + obj.type_name() + ", expected object");
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool isJsonInt64(const Json &value)
{
    // The parser stores non-negative integers as unsigned, so these need an upper bound:
    // 9223372036854775807 passes and 9223372036854775808 does not. A float such as 5.0 is refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

std::optional<std::string> jsonString(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongKind(key, "string", *v);
    return v->get<std::string>();
}

std::optional<std::int64_t> jsonInt64(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!isJsonInt64(*v))
        wrongKind(key, "integer", *v);
    return v->get<std::int64_t>();
}

std::optional<double> jsonDouble(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        wrongKind(key, "number", *v);
    return v->get<double>();
}

std::optional<bool> jsonBool(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongKind(key, "boolean", *v);
    return v->get<bool>();
}

std::optional<Json> jsonObject(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_object())
        wrongKind(key, "object", *v);
    return *v;
}

std::optional<Json> jsonArray(const Json &obj, std::string_view key)
{
    const Json *v = jsonMember(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        wrongKind(key, "array", *v);
    return *v;
}

// ---- text forms ----

std::string realText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    // Zero is handled apart because -0.0 < 0 is false, so the sign test below would lose the
    // minus.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits d1.d2...dk and exponent e: value = 0.d1...dk * 10^n, n = e + 1.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    // from_chars does not accept a leading plus, which to_chars writes in exponents such as e+03.
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    std::string out = value < 0 ? "-" : "";
    // Whole numbers of up to 21 digits: 1500 has digits 15 and n = 4, so two zeros and .0 follow,
    // giving 1500.0.
    if (k <= n && n <= 21) {
        out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00001234 has n = -4, so four zeros go after the point; 1e-7 has n = -6 and falls
        // through to the exponent form.
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    return out;
}

std::string textForm(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        // A string at the top is returned bare, while strings inside an array or object come out
        // quoted through writeJson.
        return value.get_ref<const std::string &>();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return realText(value.get<double>());
    case Json::value_t::null:
        return "null";
    case Json::value_t::discarded:
        return std::string();
    default:
        return writeJson(value);
    }
}

// ---- Qt ----

QString toQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string fromQString(const QString &text) { return text.toStdString(); }

QVariant toVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return QVariant(value.get<bool>());
    case Json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
        return QVariant(static_cast<qulonglong>(value.get<std::uint64_t>()));
    case Json::value_t::number_float:
        return QVariant(value.get<double>());
    case Json::value_t::string:
        return QVariant(toQString(value.get_ref<const std::string &>()));
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const Json &element : value)
            list.push_back(toVariant(element));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(toQString(it.key()), toVariant(it.value()));
        return map;
    }
    default:
        // A variant holding nullptr is still valid, so QML sees null rather than undefined.
        return QVariant::fromValue(nullptr);
    }
}

Json fromVariant(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // These types fit in signed 64 bits. The unsigned long types are split off below so that
        // numbers above the signed maximum are kept.
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return static_cast<std::uint64_t>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return fromQString(value.toString());
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    case QMetaType::QUrl:
        return fromQString(value.toUrl().toString());
    case QMetaType::QStringList: {
        // Starting from array() keeps an empty list as [], where a default-built Json would be
        // null.
        Json list = Json::array();
        for (const QString &s : value.toStringList())
            list.push_back(fromQString(s));
        return list;
    }
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant &v : value.toList())
            list.push_back(fromVariant(v));
        return list;
    }
    case QMetaType::QVariantMap: {
        Json obj = Json::object();
        // One named copy supplies both begin and end; two calls to toMap would give iterators of
        // different maps.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            obj[fromQString(it.key())] = fromVariant(it.value());
        return obj;
    }
    case QMetaType::QVariantHash: {
        Json obj = Json::object();
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            obj[fromQString(it.key())] = fromVariant(it.value());
        return obj;
    }
    default:
        break;
    }
    // QJSValue has no built-in type id that could serve as a case label, so it is tested after the
    // switch.
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        const QJSValue js = value.value<QJSValue>();
        if (js.isNull() || js.isUndefined())
            return nullptr;
        const QVariant plain = js.toVariant();
        // A script value may convert only to another QJSValue; without this test the recursion
        // below might never end.
        if (plain.metaType() == QMetaType::fromType<QJSValue>())
            return nullptr; // nothing plainer to read
        return fromVariant(plain);
    }
    // Last resort: other types with a text form, such as dates, become strings, and the rest
    // become null.
    if (value.canConvert<QString>())
        return fromQString(value.toString());
    return nullptr;
}

} // namespace tv
