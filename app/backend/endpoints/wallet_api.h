#pragma once
// The wallet, its balance figures and withdrawals.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/bearer.h"
#include "backend/models/requests.h"
#include "backend/models/wallet.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class WalletApi {
public:
    // `as`: the account the calls are sent for; empty: the session's.
    explicit WalletApi(ApiClient &client, Bearer as = {}) : m_client(client), m_as(std::move(as)) {}

    // POST "/wallet": the wallet with its transactions.
    QCoro::Task<ApiResponse<Wallet>> fetchWallet();
    // GET "/wallet": the balance figures.
    QCoro::Task<ApiResponse<WalletBalance>> fetchBalance();
    // PUT "/wallet".
    QCoro::Task<JsonResponse> requestWithdrawal(WithdrawalRequest request);

private:
    ApiClient &m_client;
    Bearer m_as;
};

} // namespace tv
