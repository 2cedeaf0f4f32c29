#include "backend/models/support_ticket.h"

#include "backend/models/decoding.h"

namespace tv {

namespace {

using Thread = std::vector<TicketResponse>;

// A thread sent as JSON text: any failure gives an empty thread.
Thread threadFromText(const std::string &text)
{
    try {
        const Json parsed = parseJson(text);
        if (!parsed.is_array())
            return {};
        Thread thread;
        for (const Json &element : parsed) {
            if (!element.is_object())
                return {};
            thread.push_back(TicketResponse::fromJson(element));
        }
        return thread;
    } catch (const std::exception &) {
        return {};
    }
}

// A thread sent as a list: elements that are not maps are skipped; a failing message empties it.
Thread threadFromList(const Json &list)
{
    try {
        Thread thread;
        for (const Json &element : list) {
            if (element.is_object())
                thread.push_back(TicketResponse::fromJson(element));
        }
        return thread;
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<Thread> readThread(const Json &json)
{
    const Json *value = field::member(json, "responses");
    if (!value)
        return Thread{};
    if (value->is_string()) {
        const std::string &text = value->get_ref<const std::string &>();
        if (text.empty())
            return std::nullopt;
        return threadFromText(text);
    }
    if (value->is_array())
        return threadFromList(*value);
    return std::nullopt;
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
    Json thread = Json::array();
    if (responses) {
        for (const TicketResponse &r : *responses)
            thread.push_back(r.toJson());
    }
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

} // namespace tv
