#pragma once
// The notices area's calls: notices, support tickets, the rating and the legal documents. Each
// reloads the session where needed, sends one endpoint routine and answers its typed reply (the
// code, 0 on success, its text and what a success carried); none fails to its caller.
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "backend/api_response.h"
#include "backend/models/adapters.h"
#include "backend/models/legal_document.h"
#include "backend/models/notice.h"
#include "backend/models/review.h"
#include "backend/models/support_ticket.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

// The notices as kept: those with an id, a title and a content, and the unread count.
struct NoticeList {
    std::vector<Notice> notices;
    std::int64_t unreadCount = 0;
};

struct NoticesCalls {
    static QCoro::Task<ApiResponse<NoticeList>> fetchNotices(ApiService &s);
    static QCoro::Task<ApiResponse<NoData>> markNoticeRead(ApiService &s, QString id);
    static QCoro::Task<ApiResponse<NoData>> markAllNoticesRead(ApiService &s);
    // The count as sent (below zero means none).
    static QCoro::Task<ApiResponse<std::int64_t>> fetchUnreadNoticeCount(ApiService &s);
    static QCoro::Task<ApiResponse<NoData>> publishNotice(ApiService &s, QString title, QString content);
    static QCoro::Task<ApiResponse<std::vector<SupportTicket>>> fetchSupportTickets(ApiService &s);
    static QCoro::Task<ApiResponse<SupportTicket>> submitSupportTicket(ApiService &s, QString subject, QString content);
    static QCoro::Task<ApiResponse<SupportTicket>> replyToTicket(ApiService &s, std::int64_t ticketId, QString message);
    static QCoro::Task<ApiResponse<Review>> fetchRating(ApiService &s);
    static QCoro::Task<ApiResponse<NoData>> submitRating(ApiService &s, std::int64_t stars);
    static QCoro::Task<ApiResponse<LegalDocument>> fetchLegalDocuments(ApiService &s);
};

} // namespace tv
