#pragma once
// The session service's account reads and writes that only the account holder uses: each
// reloads the session where needed, sends one endpoint routine and answers a reply map
// {"code", "message", "data"}; none fails to its caller. They live with the holder and reach
// the service's kept lists and replies as its friend.
#include <cstdint>
#include <optional>

#include <QString>

#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

struct ApiServiceCalls {
    // membership and configuration
    static QCoro::Task<Json> fetchMembership(ApiService &s);
    // POST "/member": {"code", "message", "data": the configuration text}
    static QCoro::Task<Json> fetchConfig(ApiService &s);

    // catalogue
    static QCoro::Task<Json> fetchProducts(ApiService &s);
    static QCoro::Task<Json> fetchServers(ApiService &s);
    static QCoro::Task<Json> fetchRule(ApiService &s);
    static QCoro::Task<Json> fetchBonuses(ApiService &s);
    static QCoro::Task<Json> claimBonus(ApiService &s, QString name);

    // wallet, referrals and commissions
    static QCoro::Task<Json> fetchAffiliate(ApiService &s, std::optional<std::int64_t> depth = std::nullopt);
    static QCoro::Task<Json> fetchReferralCode(ApiService &s);
    static QCoro::Task<Json> fetchCommissionStats(ApiService &s, bool force = false);
    static QCoro::Task<Json> fetchCommissionHistory(ApiService &s, bool force = false);
    static QCoro::Task<Json> getReferralStats(ApiService &s);
    static QCoro::Task<Json> fetchDownline(ApiService &s, std::int64_t depth);
    static QCoro::Task<Json> getReferralCode(ApiService &s);
    static QCoro::Task<Json> getCommissionStats(ApiService &s, bool force = false);
    static QCoro::Task<Json> getCommissionHistory(ApiService &s, bool force = false);
    static QCoro::Task<Json> fetchWalletInfo(ApiService &s);
    static QCoro::Task<Json> fetchWalletTransactions(ApiService &s);

    // notices, tickets, rating, legal documents
    static QCoro::Task<Json> fetchNotices(ApiService &s);
    static QCoro::Task<Json> markNoticeRead(ApiService &s, QString id);
    static QCoro::Task<Json> markAllNoticesRead(ApiService &s);
    static QCoro::Task<Json> fetchUnreadNoticeCount(ApiService &s);
    static QCoro::Task<Json> publishNotice(ApiService &s, QString title, QString content);
    static QCoro::Task<Json> fetchSupportTickets(ApiService &s);
    static QCoro::Task<Json> submitSupportTicket(ApiService &s, QString subject, QString content);
    static QCoro::Task<Json> replyToTicket(ApiService &s, std::int64_t ticketId, QString message);
    static QCoro::Task<Json> fetchRating(ApiService &s);
    static QCoro::Task<Json> submitRating(ApiService &s, std::int64_t stars);
    static QCoro::Task<Json> fetchLegalDocuments(ApiService &s);

    // True for the answer of a call whose session a sign-in or sign-out replaced while it ran:
    // the reply belonged to the account before and is dropped, not taken as this one's refusal.
    static bool sessionChanged(const Json &reply);

    // Writes one member of the service's user map in place (seen by both holders of it).
    static void writeUserEntry(ApiService &s, const char *key, Json value);
};

} // namespace tv
