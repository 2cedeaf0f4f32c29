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
    // devices and orders
    static QCoro::Task<Json> fetchDevices(ApiService &s);
    static QCoro::Task<Json> removeDevice(ApiService &s, QString serial);
    static QCoro::Task<Json> getCurrentDevice(ApiService &s);
    static QCoro::Task<Json> fetchOrders(ApiService &s);
    static QCoro::Task<Json> cancelOrder(ApiService &s, QString id);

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

    // True for the answer of a call whose session a sign-in or sign-out replaced while it ran:
    // the reply belonged to the account before and is dropped, not taken as this one's refusal.
    static bool sessionChanged(const Json &reply);

    // Writes one member of the service's user map in place (seen by both holders of it).
    static void writeUserEntry(ApiService &s, const char *key, Json value);

private:
    static Json deviceListData(ApiService &s, bool withLimit, bool fromCache);
    static Json orderListData(ApiService &s, bool fromCache);
};

} // namespace tv
