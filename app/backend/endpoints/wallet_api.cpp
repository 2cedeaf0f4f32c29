/*
 * Serves three wallet operations from the single path "/wallet", told apart by verb: POST and GET
 * read, PUT writes. Each call passes its options through sentAs with m_as, so one object speaks
 * for one account throughout.
 */
#include "backend/endpoints/wallet_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<Wallet>> WalletApi::fetchWallet()
{
    // Marked as a read although it is a POST, because the effect is stated separately from the
    // verb.
    return m_client.request<Wallet>(QStringLiteral("/wallet"), &Wallet::fromJson, QStringLiteral("POST"),
                                    sentAs(m_as, withAuth(RequestEffect::Reads)));
}

QCoro::Task<ApiResponse<WalletBalance>> WalletApi::fetchBalance()
{
    return m_client.request<WalletBalance>(QStringLiteral("/wallet"), &WalletBalance::fromJson, QStringLiteral("GET"),
                                           sentAs(m_as, withAuth(RequestEffect::Reads)));
}

QCoro::Task<JsonResponse> WalletApi::requestWithdrawal(WithdrawalRequest request)
{
    return m_client.request<Json>(QStringLiteral("/wallet"), &passThroughMap, QStringLiteral("PUT"),
                                  sentAs(m_as, withAuth(RequestEffect::Writes, request.toJson())));
}

} // namespace tv
