#pragma once
// The wallet with its transactions (POST "/wallet") and the balance figures (GET "/wallet").
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Wallet {
    QString walletId;
    std::int64_t balance = 0;
    QString currency;
    std::vector<Json> transactions; // the maps as they came

    // wallet_id, balance and currency are required.
    static Wallet fromJson(const Json &json);
};

struct WalletBalance {
    QString id;
    std::int64_t balance = 0;
    std::int64_t clearing = 0;  // "clearing_balance", else "held_balance"
    std::int64_t available = 0; // "available_balance", else the balance
    std::optional<Instant> nextAvailableAt;
    QString currency;
    QString status;

    // id, balance, currency and status are required.
    static WalletBalance fromJson(const Json &json);
};

} // namespace tv
