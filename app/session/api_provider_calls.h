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
