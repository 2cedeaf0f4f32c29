#pragma once
// The notices area's calls: notices, support tickets, the rating and the legal documents. Each
// reloads the session where needed, sends one endpoint routine and answers a typed reply; none
// fails to its caller.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <QString>

#include "backend/models/legal_document.h"
#include "backend/models/notice.h"
#include "backend/models/review.h"
#include "backend/models/support_ticket.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

// One call's answer: the code (0 on success), its text when it has one, and what a success carried.
template <typename T = std::monostate>
struct NoticesReply {
    std::int64_t code = 500;
    std::optional<QString> message; // never empty
    std::optional<T> data;
    // The session was replaced while the call ran: the reply was the account before's.
    bool sessionChanged = false;

    bool ok() const { return code == 0; }
    QString messageOr(const QString &fallback) const { return message.value_or(fallback); }
};

// The notices as kept: those with an id, a title and a content, and the unread count.
struct NoticeList {
    std::vector<Notice> notices;
    std::int64_t unreadCount = 0;
};

struct NoticesCalls {
    static QCoro::Task<NoticesReply<NoticeList>> fetchNotices(ApiService &s);
    static QCoro::Task<NoticesReply<>> markNoticeRead(ApiService &s, QString id);
    static QCoro::Task<NoticesReply<>> markAllNoticesRead(ApiService &s);
    // The count as sent (below zero means none).
    static QCoro::Task<NoticesReply<std::int64_t>> fetchUnreadNoticeCount(ApiService &s);
    static QCoro::Task<NoticesReply<>> publishNotice(ApiService &s, QString title, QString content);
    static QCoro::Task<NoticesReply<std::vector<SupportTicket>>> fetchSupportTickets(ApiService &s);
    static QCoro::Task<NoticesReply<SupportTicket>> submitSupportTicket(ApiService &s, QString subject, QString content);
    static QCoro::Task<NoticesReply<SupportTicket>> replyToTicket(ApiService &s, std::int64_t ticketId, QString message);
    static QCoro::Task<NoticesReply<Review>> fetchRating(ApiService &s);
    static QCoro::Task<NoticesReply<>> submitRating(ApiService &s, std::int64_t stars);
    static QCoro::Task<NoticesReply<LegalDocument>> fetchLegalDocuments(ApiService &s);
};

} // namespace tv
