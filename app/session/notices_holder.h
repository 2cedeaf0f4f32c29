#pragma once
// The account's notices, support tickets, rating and the legal documents, for the account holder
// that owns them. Tickets and the rating are read through and kept by their screens.
#include <cstdint>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include "backend/models/notice.h"
#include "core/json.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

template <typename T>
class ApiResult;

class AccountCommon;
class ApiService;
class LocalStore;

// Characters of a text as a person counts them: one per code point, not per UTF-16 unit.
qsizetype characterCount(QStringView text);

class NoticesHolder : public QObject {
    Q_OBJECT

public:
    explicit NoticesHolder(AccountCommon &owner);

    QCoro::Task<bool> loadNotices();
    QCoro::Task<bool> markNoticeRead(QString id);
    QCoro::Task<bool> markAllNoticesRead();
    QCoro::Task<bool> refreshUnreadNoticeCount();
    QCoro::Task<bool> publishNotice(QString title, QString content);
    QCoro::Task<Json> loadSupportTickets();
    // The ticket list, or the failure with its text (also recorded as the owner's error), so a
    // caller can tell a failed load from an account without tickets.
    QCoro::Task<ApiResult<Json>> loadSupportTicketList();
    // The new ticket's map or null; a refusal throws tv::Exception ("Exception: <refusal text>").
    QCoro::Task<Json> submitSupportTicket(QString subject, QString content);
    // {"success": boolean, "error": text (only on failure)}
    QCoro::Task<Json> replyToTicket(std::int64_t ticketId, QString message);
    QCoro::Task<std::optional<std::int64_t>> loadRating();
    QCoro::Task<bool> submitRating(std::int64_t stars);
    QCoro::Task<Json> syncLegalDocuments();

    // The kept notices, the provider's order.
    const std::vector<Notice> &noticeList() const { return m_notices; }
    // Notice maps (the Notice model's form), made from the typed list on each read.
    Json notices() const;
    int unreadNoticeCount() const { return static_cast<int>(m_unreadNoticeCount); }
    bool isLoadingNotices() const { return m_isLoadingNotices; }

signals:
    void noticesChanged();
    void legalChanged();

private:
    std::vector<AccountState::Piece> accountPieces();
    LocalStore *store() const;
    static QCoro::Task<Json> ticketsCall(QPointer<NoticesHolder> self);
    static QCoro::Task<Json> replyCall(QPointer<NoticesHolder> self, std::int64_t ticketId, QString message);
    static QCoro::Task<Json> legalSyncOf(QPointer<NoticesHolder> self);
    QCoro::Task<Json> runLegalSync();

    AccountCommon &m_owner;
    ApiService &m_service;
    std::vector<Notice> m_notices;
    std::int64_t m_unreadNoticeCount = 0;
    bool m_isLoadingNotices = false;
    SingleFlight<Json> m_legalDocumentsSync;
    AccountState::Registration m_accountState;
};

} // namespace tv
