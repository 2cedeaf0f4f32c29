#include "checkout/store_checkout.h"

#include "checkout/payment_screen.h"
#include "core/async.h"
#include "core/json.h"
#include "purchases/store_purchase_client.h"
#include "session/api_provider.h"
#include "shell/distribution.h"

namespace tv {

QCoro::Task<void> payThroughAppStore(QPointer<PaymentScreenState> checkout)
{
    if (!checkout || !checkout->orderId())
        co_return;
    checkout->setProcessing();
    StoreHandOverRequest request;
    request.orderId = *checkout->orderId();
    const Json &plan = checkout->config().plan;
    if (const Json sku = plan.is_object() ? plan.value("apple_sku", Json()) : Json(); sku.is_string())
        request.productId = toQString(sku.get<std::string>());
    request.promoCode = checkout->promoCode();
    request.authToken = checkout->accountToken();
    request.accountKey = checkout->accountKey();
    // Runs to its end even when the checkout closes meanwhile: a purchase made is handed over.
    auto run = AppleIAP::instance().purchaseAndHandOver(request);
    const StoreHandOverResult result = co_await run;
    if (!checkout)
        co_return;
    // Kept even when the hand-over failed: the order is paid for and must not be cancelled.
    checkout->setStoreTransactionId(result.transactionId);
    if (result.paid())
        checkout->onPaymentSucceeded();
    else
        checkout->showError(result.errorText);
}

void handOverHeldStorePurchases(ApiProvider *provider)
{
    if (!provider)
        return;
    const QPointer<ApiProvider> weak(provider);
    QObject::connect(provider, &ApiProvider::sessionChanged, provider, [weak] {
        if (!weak || isDirectDistribution() || !weak->isAuthenticated())
            return;
        // The account and its token from one scope: the held purchases of one account are never
        // sent in another's session, and none without an account.
        const AccountScope scope = weak->accountScope();
        const QString token = scope.token.value_or(QString());
        if (scope.accountId.isEmpty() || token.isEmpty() || AppleIAP::instance().heldOrders(scope.accountId).empty())
            return;
        fireAndForget(AppleIAP::instance().handOverHeld(scope.accountId, token), QStringLiteral("[AppleIAP] "));
    });
}

} // namespace tv
