/*
 * Reads ticket threads in two ways: decoded into typed messages for the model, and as raw maps for
 * the unread mark. Both ways pass through ticketThreadValue, which handles a thread sent as a list
 * or as JSON text. On the raw side a list of tickets is checked one by one, each by its status,
 * its last-seen entry and then the newest reply time found in its messages. No state is kept here;
 * the last-seen times come from the caller.
 */
#include "backend/models/support_ticket.h"

#include "backend/models/decoding.h"

namespace tv {

namespace {

using Thread = std::vector<TicketResponse>;

// Missing, null and non-map input all give an empty string, so callers need only one emptiness
// test and cannot tell these cases apart.
QString textOf(const Json &map, const char *key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return QString();
    return textFormOf(map[key]);
}

// A thread sent as a list skips elements that are not maps; one sent as JSON text must hold only
// maps. Any failure (no JSON, no list, a message that does not decode) gives an empty thread.
std::optional<Thread> readThread(const Json &json)
{
    const Json *value = field::member(json, "responses");
    if (!value)
        return Thread{};
    // An empty string, or a value that is neither text nor list, gives no thread at all, while an
    // absent member gives an empty one. The text test comes first because get_ref on a non-string
    // would throw.
    const bool sentAsText = value->is_string();
    if (sentAsText ? value->get_ref<const std::string &>().empty() : !value->is_array())
        return std::nullopt;
    try {
        const Json list = ticketThreadValue(*value, ThreadText::AsSent);
        if (!list.is_array())
            return Thread{};
        Thread thread;
        // For example, a map followed by the number 5 keeps one message when sent as a list, but
        // gives an empty thread when the same content came as text.
        for (const Json &element : list) {
            if (element.is_object())
                thread.push_back(TicketResponse::fromJson(element));
            else if (sentAsText)
                return Thread{};
        }
        return thread;
    } catch (const std::exception &) {
        // The messages decoded before the failure are dropped too, so a thread is never cut short
        // without notice.
        return Thread{};
    }
}

} // namespace

TicketResponse TicketResponse::fromJson(const Json &json)
{
    requireObject(json, "TicketResponse");
    TicketResponse r;
    r.from = field::text(json, "from", QStringLiteral("user"));
    r.time = parseTicketTime(field::textFormOrNone(json, "time"));
    r.txt = field::text(json, "txt");
    return r;
}

Json TicketResponse::toJson() const
{
    Json j = Json::object();
    j["from"] = textJson(from);
    j["time"] = timeJson(time);
    j["txt"] = textJson(txt);
    return j;
}

SupportTicket SupportTicket::fromJson(const Json &json)
{
    requireObject(json, "SupportTicket");
    SupportTicket t;
    t.id = field::integer(json, "id");
    t.userId = field::textForm(json, "user_id");
    t.subject = field::text(json, "subject");
    t.content = field::text(json, "content");
    t.status = field::text(json, "status", QStringLiteral("open"));
    t.responses = readThread(json);
    t.createdAt = field::serverTime(json, "created_at");
    t.updatedAt = field::serverTime(json, "updated_at");
    return t;
}

Json SupportTicket::toJson() const
{
    // An absent thread is written as an empty list, so the difference between the two does not
    // survive a round trip.
    Json thread = responses ? jsonArrayOf(*responses) : Json::array();
    Json j = Json::object();
    j["id"] = id;
    j["user_id"] = textJson(userId);
    j["subject"] = textJson(subject);
    j["content"] = textJson(content);
    j["status"] = textJson(status);
    j["responses"] = std::move(thread);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

Json ticketThreadValue(const Json &responses, ThreadText text)
{
    if (!responses.is_string())
        return responses;
    const std::string &sent = responses.get_ref<const std::string &>();
    if (text == ThreadText::AsSent)
        return parseJson(sent);
    return parseJson(QString::fromStdString(sent).trimmed().toUtf8());
}

Json ticketResponses(const Json &ticket)
{
    Json out = Json::array();
    if (!ticket.is_object() || !ticket.contains("responses"))
        return out;
    Json value;
    try {
        // A list passes through unparsed; only text can fail to parse here, and that failure ends
        // as an empty list.
        value = ticketThreadValue(ticket["responses"], ThreadText::Trimmed);
    } catch (const std::exception &) {
        return out;
    }
    if (!value.is_array())
        return out;
    for (const Json &element : value)
        if (element.is_object())
            out.push_back(element);
    return out;
}

std::optional<Instant> latestSupportReplyTime(const Json &ticket)
{
    std::optional<Instant> latest;
    for (const Json &message : ticketResponses(ticket)) {
        // A message without a sender counts as the user's own, so it can never raise the unread
        // mark. Lower-casing makes "User" and "user" equal.
        const QString from =
            message.contains("from") && !message["from"].is_null() ? textOf(message, "from").toLower() : QStringLiteral("user");
        if (from == QLatin1String("user"))
            continue;
        const Json time = message.value("time", Json());
        if (!time.is_string())
            continue;
        // Messages may come in any order, as the maximum is kept: support replies at 10:00 and
        // 11:00 around a user message at 12:00 give 11:00. An unparsable time only skips its
        // message.
        const auto at = parseServerTimeOrNull(QString::fromStdString(time.get<std::string>()));
        if (at && (!latest || *latest < *at))
            latest = at;
    }
    return latest;
}

bool hasUnreadSupportReply(const Json &ticket, const std::map<QString, QString> &lastSeen)
{
    if (!ticket.is_object())
        return false;
    if (textOf(ticket, "status").toLower() != QLatin1String("admin_responded"))
        return false;
    const QString id = textOf(ticket, "id");
    if (id.isEmpty())
        return false;
    // A ticket with no last-seen entry, or with one that does not parse, counts as unread from its
    // status alone, before any message is looked at.
    const auto seenText = lastSeen.find(id);
    const auto seen = seenText == lastSeen.end() ? std::nullopt : parseServerTimeOrNull(seenText->second);
    if (!seen)
        return true;
    const auto latest = latestSupportReplyTime(ticket);
    // The comparison is strict, so a reply at exactly the seen time counts as read. Without a
    // dated support reply the answer is false.
    return latest && *seen < *latest;
}

bool hasUnreadSupportReplyIn(const Json &tickets, const std::map<QString, QString> &lastSeen)
{
    if (!tickets.is_array())
        return false;
    try {
        for (const Json &ticket : tickets)
            if (hasUnreadSupportReply(ticket, lastSeen))
                return true;
    } catch (const std::exception &) {
        // A malformed cache hides the dot rather than failing the page.
    }
    return false;
}

} // namespace tv
