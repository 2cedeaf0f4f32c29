/*
 * Holds the rules by which models read JSON members and write values back. Most readers come in
 * pairs: one returns an optional that is empty for an absent or null member, the other puts a
 * fallback in its place. Both rest on the shared JSON getters, which reject a wrong kind. Time
 * readers first fetch a text or text form, then pass it to one of the parsers here, which differ
 * in whether they add "Z" and in what they do with bad input.
 */
#include "backend/models/decoding.h"

#include <cmath>
#include <string>

#include <QRegularExpression>

#include "core/errors.h"

namespace tv {

namespace {

std::string keyText(std::string_view key) { return std::string(key); }

// "2024-01-02T03:04:05" becomes "2024-01-02T03:04:05Z". The parameter is a copy, so the caller's
// text stays as it was.
QString appendUtcMark(QString text)
{
    if (!text.endsWith(QLatin1Char('Z')))
        text.append(QLatin1Char('Z'));
    return text;
}

} // namespace

// ---- dates ----

Instant parseServerTime(const Json &value)
{
    // Tested before taking the text form, so that null is handled as absence and not as a text to
    // parse.
    if (value.is_null())
        return Instant::nowUtc();
    const QString text = textFormOf(value);
    if (text.isEmpty())
        return Instant::nowUtc();
    // A malformed date is not caught here and fails the reply, unlike in the variant that returns
    // an optional.
    return Instant::parseIso8601(appendUtcMark(text));
}

std::optional<Instant> parseServerTimeOrNull(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        return Instant::parseIso8601(appendUtcMark(*text));
    } catch (const FormatException &) {
        // Only a format error turns into "none"; other exceptions pass through.
        return std::nullopt;
    }
}

std::optional<Instant> tryParseTime(const std::optional<QString> &text)
{
    // An empty text is not singled out here; it goes to the parser like any other.
    if (!text)
        return std::nullopt;
    try {
        return Instant::parseIso8601(*text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

Instant parseTicketTime(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return Instant::nowUtc();
    // ASCII digits only, as the backend writes them.
    static const QRegularExpression longFraction(QStringLiteral("\\.([0-9]{6})[0-9]+"));
    QString cut = *text;
    // ".123456789" becomes ".123456"; the pattern needs at least seven digits, so shorter
    // fractions stay untouched.
    cut.replace(longFraction, QStringLiteral(".\\1"));
    try {
        // Parsed without adding "Z", so a text with its own offset is accepted here if the parser
        // takes it.
        return Instant::parseIso8601(cut);
    } catch (const std::exception &) {
        return Instant::nowUtc();
    }
}

// ---- values ----

QString textFormOf(const Json &value) { return toQString(textForm(value)); }

Json timeJson(const Instant &time) { return Json(time.toIso8601()); }

Json timeJson(const std::optional<Instant> &time) { return time ? timeJson(*time) : Json(nullptr); }

Json textJson(const QString &text) { return Json(fromQString(text)); }

Json textJson(const std::optional<QString> &text) { return text ? textJson(*text) : Json(nullptr); }

const Json &requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw TypeError(keyText(what) + " must be a map, not " + value.type_name());
    return value;
}

std::int64_t truncateToInteger(double value)
{
    // The half-open range of doubles that truncate into int64.
    constexpr double lowest = -9223372036854775808.0;
    // This is 2^63, one above the largest int64. That largest value has no exact double, so the
    // upper test must be a strict "less than" against this bound.
    constexpr double beyond = 9223372036854775808.0;
    const double truncated = std::trunc(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too. The check must come before the cast, which is undefined for values out of
    // range.
    if (!(truncated >= lowest && truncated < beyond))
        throw FormatException("number out of integer range: " + std::to_string(value));
    return static_cast<std::int64_t>(truncated);
}

// ---- rules ----

namespace field {

const Json *member(const Json &obj, std::string_view key) { return jsonMember(obj, key); }

// Accepts only a text member, while textForm turns a number or boolean into text as well.
QString text(const Json &obj, std::string_view key, const QString &fallback) { return textOrNone(obj, key).value_or(fallback); }

std::optional<QString> textOrNone(const Json &obj, std::string_view key)
{
    const auto value = jsonString(obj, key);
    if (!value)
        return std::nullopt;
    return toQString(*value);
}

QString textForm(const Json &obj, std::string_view key, const QString &fallback)
{
    return textFormOrNone(obj, key).value_or(fallback);
}

std::optional<QString> textFormOrNone(const Json &obj, std::string_view key)
{
    const Json *value = member(obj, key);
    // Null counts as absent, so it gives no value instead of the text "null".
    if (!value)
        return std::nullopt;
    return textFormOf(*value);
}

std::int64_t integer(const Json &obj, std::string_view key, std::int64_t fallback)
{
    return integerOrNone(obj, key).value_or(fallback);
}

std::optional<std::int64_t> integerOrNone(const Json &obj, std::string_view key) { return jsonInt64(obj, key); }

std::int64_t numberToInteger(const Json &obj, std::string_view key, std::int64_t fallback)
{
    return numberToIntegerOrNone(obj, key).value_or(fallback);
}

std::optional<std::int64_t> numberToIntegerOrNone(const Json &obj, std::string_view key)
{
    const Json *value = member(obj, key);
    if (!value)
        return std::nullopt;
    // Integers stay exact; only reals go through truncation.
    if (isJsonInt64(*value))
        return jsonInt64(obj, key);
    // The member is known to be present and not null here, which is why the result is dereferenced
    // directly. 2.9 gives 2 and -2.9 gives -2.
    return truncateToInteger(*jsonDouble(obj, key));
}

double numberToReal(const Json &obj, std::string_view key, double fallback) { return jsonDouble(obj, key).value_or(fallback); }

bool boolean(const Json &obj, std::string_view key, bool fallback) { return booleanOrNone(obj, key).value_or(fallback); }

std::optional<bool> booleanOrNone(const Json &obj, std::string_view key) { return jsonBool(obj, key); }

QStringList textFormList(const Json &obj, std::string_view key)
{
    QStringList list;
    const Json *value = member(obj, key);
    if (!value || !value->is_array())
        return list;
    // Elements of mixed kinds are fine: [7, "a", true] gives "7", "a", "true".
    for (const Json &element : *value)
        list.push_back(textFormOf(element));
    return list;
}

Instant serverTime(const Json &obj, std::string_view key)
{
    const Json *value = member(obj, key);
    // An absent member is passed on as null, so both cases end in the current UTC time.
    return parseServerTime(value ? *value : Json(nullptr));
}

std::optional<Instant> serverTimeOrNone(const Json &obj, std::string_view key)
{
    // Goes through the text form, so a member of another kind is not a kind error; if its text is
    // no date, the result is none.
    return parseServerTimeOrNull(textFormOrNone(obj, key));
}

std::optional<Instant> timeOrNone(const Json &obj, std::string_view key) { return tryParseTime(textOrNone(obj, key)); }

Instant localTime(const Json &obj, std::string_view key)
{
    const auto value = textOrNone(obj, key);
    // Only absence falls back to the present; an empty or malformed text goes to the parser, and
    // its error reaches the caller.
    if (!value)
        return Instant::nowLocal();
    return Instant::parseIso8601(*value);
}

// The shared getters raise the kind error; the pointer spares a copy of the structure.
const Json *objectOrNone(const Json &obj, std::string_view key)
{
    // The returned pointer refers into obj, so it must not outlive obj or a change to it.
    const Json *value = member(obj, key);
    if (value && !value->is_object())
        jsonObject(obj, key);
    return value;
}

const Json *arrayOrNone(const Json &obj, std::string_view key)
{
    // An empty array is returned as a valid pointer, so callers can tell it from an absent one.
    const Json *value = member(obj, key);
    if (value && !value->is_array())
        jsonArray(obj, key);
    return value;
}

QString requiredText(const Json &obj, std::string_view key)
{
    // An empty text counts as present; only a missing or null member reaches the throw below.
    if (auto value = textOrNone(obj, key))
        return *value;
    throw TypeError("missing required text " + keyText(key));
}

std::int64_t requiredInteger(const Json &obj, std::string_view key)
{
    // Tests for presence, not value, so a member holding 0 is accepted.
    if (auto value = integerOrNone(obj, key))
        return *value;
    throw TypeError("missing required integer " + keyText(key));
}

} // namespace field

} // namespace tv
