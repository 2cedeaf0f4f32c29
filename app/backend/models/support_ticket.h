#pragma once
// Support tickets (GET/POST "/ticket", PUT "/ticket/<id>") with their message thread.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

// One message of a ticket's thread.
struct TicketResponse {
    QString from = QStringLiteral("user"); // the sender side
    Instant time;
    QString txt;

    static TicketResponse fromJson(const Json &json);
    Json toJson() const;
};

struct SupportTicket {
    std::int64_t id = 0;
    QString userId;
    QString subject;
    QString content;
    QString status = QStringLiteral("open");
    // The thread; an unreadable thread is empty so the ticket still shows.
    std::optional<std::vector<TicketResponse>> responses = std::vector<TicketResponse>{};
    Instant createdAt; // server time
    Instant updatedAt; // server time

    static SupportTicket fromJson(const Json &json);
    Json toJson() const;
};

// How a thread sent as JSON text is read: as sent (the model), or trimmed first (the screens,
// which keep tickets as the stored maps).
enum class ThreadText { AsSent, Trimmed };
// What a ticket's "responses" value holds: JSON text parsed (FormatException when it is no JSON),
// any other value as it is. Whether that is a list is the caller's check.
Json ticketThreadValue(const Json &responses, ThreadText text);
// A stored ticket map's messages, not decoded: its "responses" as a list or as JSON text of a
// list, the map elements only; an empty list for anything else.
Json ticketResponses(const Json &ticket);

// The newest parsable time among the messages not from the user; none when there is none.
std::optional<Instant> latestSupportReplyTime(const Json &ticket);
// A ticket answered by support that the user has not seen since its newest reply.
bool hasUnreadSupportReply(const Json &ticket, const std::map<QString, QString> &lastSeen);
// True at the first ticket of the list with an unread reply; false for anything else.
bool hasUnreadSupportReplyIn(const Json &tickets, const std::map<QString, QString> &lastSeen);

} // namespace tv
