/*
 * Turns support ticket operations into requests on the one client: each method pairs a path and
 * verb with a reply parser and options that say whether the call reads or writes. The client's
 * task is returned without being awaited here.
 */
#include "backend/endpoints/ticket_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"
#include "backend/models/requests.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<std::vector<SupportTicket>>> TicketApi::listTickets()
{
    // The reply wraps its list under "tickets", so unwrapList applies the ticket parser to the
    // entries there.
    return m_client.request<std::vector<SupportTicket>>(QStringLiteral("/ticket"),
                                                        unwrapList<SupportTicket>("tickets", &SupportTicket::fromJson),
                                                        QStringLiteral("GET"), withAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<SupportTicket>> TicketApi::createTicket(QString subject, QString content)
{
    // Both strings are taken by value and moved into the request model, whose JSON becomes the
    // body.
    return m_client.request<SupportTicket>(
        QStringLiteral("/ticket"), &SupportTicket::fromJson, QStringLiteral("POST"),
        withAuth(RequestEffect::Writes, TicketCreateRequest{std::move(subject), std::move(content)}.toJson()));
}

QCoro::Task<ApiResponse<SupportTicket>> TicketApi::replyTicket(std::int64_t ticketId, QString response)
{
    // The id is part of the path, so only the response text goes into the body.
    return m_client.request<SupportTicket>(QStringLiteral("/ticket/") + encodePathSegment(ticketId), &SupportTicket::fromJson,
                                           QStringLiteral("PUT"),
                                           withAuth(RequestEffect::Writes, TicketReplyRequest{std::move(response)}.toJson()));
}

} // namespace tv
