/*
 * Turns a support ticket's raw backend data into what the desk shows: labels, icons, banners, a
 * message list and relative times. Status functions compare a lower-cased word with a small fixed
 * set and fall back for anything else. Refusal texts are classified by substring, and the banner
 * functions combine those tests in an order that matters, because one text can match several. The
 * thread builder strips the device footer from the opening message and puts the stored responses
 * after it. Nothing is kept between calls except compiled regular expressions, so results depend
 * on the arguments, the current texts and the local time zone.
 */
#include "support/ticket_texts.h"

#include <QDateTime>
#include <QRegularExpression>

#include "backend/models/support_ticket.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/date_text.h"
#include "l10n/localization_scope.h"
#include "session/api_provider_support.h"

namespace tv {
namespace {

// A null pointer means the application-wide texts. That pointer is dereferenced without a test, so
// the Localization instance must already hold texts when this runs.
const AppLocalizations &ticketTextsOf(const AppLocalizations *texts)
{
    return texts ? *texts : *Localization::instance()->texts();
}

bool ticketContains(const QString &lower, const char *word) { return lower.contains(QLatin1String(word)); }

// The relative part shared by message times and ticket dates.
QString ticketAgeText(std::int64_t ageMicros, const AppLocalizations &t)
{
    // One minute in microseconds, 60,000,000. The divisions below truncate, so the largest unit
    // that reaches 1 wins: an age of 90 minutes gives 0 days and 1 hour, and reads as one hour
    // ago.
    constexpr std::int64_t minute = 60LL * 1000 * 1000;
    const std::int64_t days = ageMicros / (24 * 60 * minute);
    const std::int64_t hours = ageMicros / (60 * minute);
    const std::int64_t minutes = ageMicros / minute;
    if (days > 0)
        return t.daysAgo(static_cast<int>(days));
    if (hours > 0)
        return t.hoursAgo(static_cast<int>(hours));
    if (minutes > 0)
        return t.minutesAgo(static_cast<int>(minutes));
    // Ages under a minute end here, and so do negative ones: a server time slightly ahead of the
    // local clock makes no count positive.
    return t.justNow();
}

} // namespace

QString ticketText(const Json &map, const char *key)
{
    if (!map.is_object())
        return QString();
    const auto it = map.find(key);
    return it == map.end() ? QString() : provider_support::anyText(*it);
}

QString ticketStatusWord(const Json &ticket)
{
    // A JSON null counts as no status. An empty string does not: it is passed on as it is.
    if (!ticket.is_object() || !ticket.contains("status") || ticket["status"].is_null())
        return QStringLiteral("unknown");
    return ticketText(ticket, "status");
}

QString ticketStatusLabel(const QString &status, const AppLocalizations *texts)
{
    const AppLocalizations &t = ticketTextsOf(texts);
    const QString word = status.toLower();
    if (word == QLatin1String("open"))
        return t.ticketOpen();
    if (word == QLatin1String("admin_responded"))
        return t.ticketResponded();
    if (word == QLatin1String("user_responded"))
        return t.ticketPending();
    if (word == QLatin1String("closed"))
        return t.ticketClosed();
    // Built from the original word, so a status the desk does not know stays visible instead of
    // being hidden behind a general label.
    return status.toUpper();
}

// The words tested here are the ones ticketStatusLabel knows, so a new status needs a case in
// both. The colours are written as ARGB, but this QColor constructor ignores the alpha byte and
// the result is opaque.
TicketStatusStyle ticketStatusStyle(const QString &status)
{
    const QString word = status.toLower();
    if (word == QLatin1String("open"))
        return {QColor(0xFF4CAF50), 0xe837}; // dot in a circle
    if (word == QLatin1String("admin_responded"))
        return {QColor(0xFF2196F3), 0xe311}; // headset
    if (word == QLatin1String("user_responded"))
        return {QColor(0xFFFF9800), 0xe88b}; // hourglass
    if (word == QLatin1String("closed"))
        return {QColor(0xFFE53935), 0xe5c9}; // cross
    return {QColor(0xFF9E9E9E), 0xe887};     // question mark
}

bool isClosedTicketStatus(const QString &status) { return status.toLower() == QLatin1String("closed"); }

QString stripDeviceFooter(const QString &content)
{
    // \z: Qt's $ would also match before a final line break, which must keep the block.
    static const QRegularExpression footer(QStringLiteral("\n\n---\nDevice: [^\n]*\\z"));
    // QString::replace works in place, hence the copy. "Hi\n\n---\nDevice: X" becomes "Hi"; the
    // pattern allows no line break after "Device: ", so a block with more text below it stays.
    QString out = content;
    return out.replace(footer, QString());
}

bool isTicketRateLimitError(const QString &error)
{
    const QString e = error.toLower();
    // "wait" counts only together with "minute", since the word alone could appear in an unrelated
    // error.
    return ticketContains(e, "toomanyrequests") || (ticketContains(e, "wait") && ticketContains(e, "minute"))
        || ticketContains(e, "one ticket per day") || ticketContains(e, "try again tomorrow");
}

// Both phrases are also in isTicketRateLimitError. Callers reach the daily text only after that
// test, so a phrase added here has to be added there too.
bool isTicketDailyLimitError(const QString &error)
{
    const QString e = error.toLower();
    return ticketContains(e, "one ticket per day") || ticketContains(e, "try again tomorrow");
}

std::optional<int> ticketWaitMinutes(const QString &error)
{
    static const QRegularExpression minutes(QStringLiteral("(\\d+)\\s*minute"));
    // "Please wait 5 minutes" gives 5. The first number followed by "minute" is taken, with or
    // without spaces between.
    const auto match = minutes.match(error.toLower());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int n = match.captured(1).toInt(&ok);
    // Digits too large for an int fail the conversion and count as no number.
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Words such as "characters" are broad, which is why ticketSubmitErrorText asks about rate limits
// before it asks here.
bool isTicketValidationError(const QString &error)
{
    const QString e = error.toLower();
    return ticketContains(e, "badrequest") || ticketContains(e, "must be between") || ticketContains(e, "at least")
        || ticketContains(e, "characters");
}

std::optional<QString> ticketErrorDetail(const QString &error)
{
    const QString separator = QStringLiteral(": ");
    const qsizetype first = error.indexOf(separator);
    if (first < 0)
        return std::nullopt;
    // For "A: B: C: D" the rest is "B: C: D" and the result "C: D": at most two prefixes are
    // dropped, and later separators stay in the text.
    const QString rest = error.mid(first + separator.size());
    const qsizetype second = rest.indexOf(separator);
    return second < 0 ? rest : rest.mid(second + separator.size());
}

QString ticketRateLimitText(const QString &error, const AppLocalizations *texts)
{
    const AppLocalizations &t = ticketTextsOf(texts);
    // The daily limit goes first, so a text that also names minutes still gets the daily banner.
    if (isTicketDailyLimitError(error))
        return t.oneTicketPerDay();
    if (const auto n = ticketWaitMinutes(error))
        return t.waitBeforeNextMessage(*n);
    return t.pleaseWait();
}

QString ticketSubmitErrorText(const QString &error, const AppLocalizations *texts)
{
    const AppLocalizations &t = ticketTextsOf(texts);
    if (isTicketRateLimitError(error))
        return ticketRateLimitText(error, texts);
    if (isTicketValidationError(error))
        return ticketErrorDetail(error).value_or(t.somethingWentWrong());
    return t.somethingWentWrong();
}

QString ticketReplyErrorText(const std::optional<QString> &error, const AppLocalizations *texts)
{
    const AppLocalizations &t = ticketTextsOf(texts);
    // Rate limits are tested before "closed", so a text matching both tells the user to wait.
    if (error && isTicketRateLimitError(*error))
        return ticketRateLimitText(*error, texts);
    if (!error)
        return t.somethingWentWrong();
    if (error->toLower().contains(QLatin1String("closed")))
        return t.ticketClosedMessage();
    return t.somethingWentWrong();
}

Json buildTicketThread(const Json &ticket, bool log)
{
    Json thread = Json::array();
    Json first = Json::object();
    first["from"] = "user";
    // value() throws on anything but an object, so a malformed ticket gets a null time here.
    first["time"] = ticket.is_object() ? ticket.value("created_at", Json()) : Json();
    const QString opening = stripDeviceFooter(ticketText(ticket, "content"));
    first["txt"] = fromQString(opening);
    thread.push_back(std::move(first));
    const Json responses = ticketResponses(ticket);
    for (std::size_t i = 0; i < responses.size(); ++i) {
        const Json &message = responses[i];
        // The backend files a new ticket's opening message as its first response as well.
        const bool repeatsOpening = i == 0 && message.value("from", Json("user")) == Json("user")
            && stripDeviceFooter(ticketText(message, "txt")) == opening;
        // Only the first response can be dropped. A user who sends the same words again later
        // keeps that message, and a response without "from" counts as the user's.
        if (!repeatsOpening)
            thread.push_back(message);
    }
    if (log && ticket.is_object() && ticket.contains("responses")) {
        // This is the raw field, not the decoded list of the same name above, so the log tells in
        // which form the backend sent it.
        const Json &responses = ticket["responses"];
        if (responses.is_string() && !responses.get<std::string>().empty()) {
            try {
                const Json decoded = ticketThreadValue(responses, ThreadText::AsSent);
                // Thrown so that text which decodes to something other than a list is logged by
                // the same handler as text that does not decode.
                if (!decoded.is_array())
                    throw std::runtime_error("not a list");
                devLog(lcSupportDebug(), QStringLiteral("[SUPPORT DEBUG] parsed from string, count: %1").arg(decoded.size()));
            } catch (const std::exception &e) {
                devLog(lcSupportDebug(), QStringLiteral("[SUPPORT DEBUG] parse error: ") + QString::fromUtf8(e.what()));
            }
        } else if (responses.is_array()) {
            devLog(lcSupportDebug(), QStringLiteral("[SUPPORT DEBUG] is List, count: %1").arg(responses.size()));
        }
    }
    if (log)
        devLog(lcSupportDebug(), QStringLiteral("[SUPPORT DEBUG] total messages: %1").arg(thread.size()));
    return thread;
}

bool ticketThreadChanged(const Json &before, const Json &after)
{
    if (before.size() != after.size())
        return true;
    // Both are empty here, and back() on an empty array is undefined.
    if (before.empty())
        return false;
    const Json &a = before.back();
    const Json &b = after.back();
    for (const char *key : {"txt", "from", "time"})
        if (a.value(key, Json()) != b.value(key, Json()))
            return true;
    return false;
}

QString ticketSeenStamp(const Json &ticket, const Instant &now)
{
    const auto latest = latestSupportReplyTime(ticket);
    return (latest ? latest->toUtc() : now.toUtc()).toIso8601String();
}

namespace {

// Up to a week the age ("3d ago"), then the local date: "932d ago" tells a reader little.
QString ticketAgeOrDate(const Instant &at, const Instant &now, const AppLocalizations *texts)
{
    const std::int64_t age = now.microsSinceEpoch() - at.microsSinceEpoch();
    // Whole days are compared: 7 days and 23 hours still divides to 7 and reads as an age, while 8
    // days shows the date.
    if (age / (24LL * 60 * 60 * 1000 * 1000) <= 7)
        return ticketAgeText(age, ticketTextsOf(texts));
    const QDate date = QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch(), Qt::LocalTime).date();
    return dayMonthYear(date);
}

} // namespace

QString formatMessageTime(const std::optional<QString> &time, const Instant &now, const AppLocalizations *texts)
{
    if (!time)
        return QString();
    static const QRegularExpression longFraction(QStringLiteral("\\.(\\d{6})\\d+"));
    QString cut = *time;
    // Cuts fractions longer than six digits to microseconds before parsing: ".123456789" becomes
    // ".123456", and six digits or fewer are left alone.
    cut.replace(longFraction, QStringLiteral(".\\1"));
    const auto at = provider_support::parseServerTime(cut);
    // The fallback is the text as received, not the shortened copy.
    if (!at)
        return *time;
    return ticketAgeOrDate(*at, now, texts);
}

QString formatTicketDate(const std::optional<QString> &time, const Instant &now, const AppLocalizations *texts)
{
    if (!time)
        return QString();
    const auto at = provider_support::parseServerTime(*time);
    if (!at)
        return *time;
    return ticketAgeOrDate(*at, now, texts);
}

} // namespace tv
