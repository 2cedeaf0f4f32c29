#pragma once
// Support tickets (GET/POST "/ticket", PUT "/ticket/<id>") with their message thread.
#include <cstdint>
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

} // namespace tv
