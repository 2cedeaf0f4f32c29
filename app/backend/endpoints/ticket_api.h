#pragma once
// Support tickets.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/support_ticket.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class TicketApi {
public:
    explicit TicketApi(ApiClient &client) : m_client(client) {}

    // GET "/ticket": data["tickets"].
    QCoro::Task<ApiResponse<std::vector<SupportTicket>>> listTickets();
    // POST "/ticket" {subject, content}.
    QCoro::Task<ApiResponse<SupportTicket>> createTicket(QString subject, QString content);
    // PUT "/ticket/<id>" {response}.
    QCoro::Task<ApiResponse<SupportTicket>> replyTicket(std::int64_t ticketId, QString response);

private:
    ApiClient &m_client;
};

} // namespace tv
