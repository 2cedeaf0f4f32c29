// Small readers shared by the account holder's files.
#include "session/api_provider_support.h"

#include <cmath>

#include <QDateTime>

namespace tv::provider_support {

QVariantList listVariant(const Json &list) { return list.is_array() ? toVariant(list).toList() : QVariantList(); }

// Only a JSON number counts as a code. A text "0" therefore yields 500 and is not mistaken for
// success, while 200.9 is cut to 200.
std::int64_t codeOf(const Json &reply)
{
    const auto it = reply.find("code");
    if (it == reply.end() || !it->is_number())
        return 500;
    return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}

std::optional<QString> messageOf(const Json &reply)
{
    const auto it = reply.find("message");
    // An empty text counts as no message, which lets messageOr() put its fallback in place of a
    // blank error.
    if (it == reply.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

QString messageOr(const Json &reply, const QString &fallback) { return messageOf(reply).value_or(fallback); }

const Json *dataOf(const Json &reply)
{
    if (!reply.is_object())
        return nullptr;
    const auto it = reply.find("data");
    // An explicit null is the same as an absent member, so callers need a single pointer test.
    return it == reply.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> textOf(const Json &map, const char *key)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

// For example, 12.9 gives 12, the text " -3.7 " gives -3, and true or "abc" gives the fallback.
std::int64_t intOr(const Json &map, const char *key, std::int64_t fallback)
{
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    if (it == map.end())
        return fallback;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number())
        return static_cast<std::int64_t>(std::trunc(it->get<double>()));
    if (it->is_string()) {
        bool ok = false;
        const double v = toQString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return static_cast<std::int64_t>(std::trunc(v));
    }
    return fallback;
}

QString anyText(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_string())
        return toQString(value.get<std::string>());
    return toQString(textForm(value));
}

Json mapsOf(const Json &list)
{
    Json out = Json::array();
    if (!list.is_array())
        return out;
    // Elements are replaced, not dropped, so length and positions stay the same: [{"a":1}, 5]
    // becomes [{"a":1}, {}].
    for (const auto &item : list)
        out.push_back(item.is_object() ? item : Json::object());
    return out;
}

std::optional<Instant> parseServerTime(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    try {
        Instant at = Instant::parseIso8601(text);
        // The text is parsed again with the designator, which reads the same clock figures as UTC:
        // "2024-05-01T10:00:00" becomes 10:00 UTC whatever the device's zone.
        if (!at.isUtc()) // no zone designator: the server means UTC
            at = Instant::parseIso8601(text + QLatin1Char('Z'));
        return at;
    } catch (...) {
        return std::nullopt;
    }
}

// The month is the UTC one, which can differ from the local month: 01:00 on 1 April at +02:00 is
// still 31 March in UTC and gives 1 March.
Instant startOfMonthUtc(const Instant &now)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(now.millisSinceEpoch(), Qt::UTC);
    const QDateTime start(QDate(t.date().year(), t.date().month(), 1), QTime(0, 0), Qt::UTC);
    return Instant::fromMillisSinceEpoch(start.toMSecsSinceEpoch(), true);
}

} // namespace tv::provider_support
