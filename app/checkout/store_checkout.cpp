#include "checkout/store_checkout.h"

#include "checkout/payment_screen.h"
#include "core/async.h"
#include "core/distribution.h"
#include "core/json.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "plans/store_purchase_client.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"

namespace tv {
namespace {

const QString kStoreTag = QStringLiteral("[AppleIAP] ");

// A retry of a failed hand-over only hands over again: the purchase was made.
QCoro::Task<StoreHandOverResult> storePayment(bool retry, StoreHandOverRequest request)
{
    if (retry)
        return AppleIAP::instance().handOverAgain(std::move(request));
    return AppleIAP::instance().purchaseAndHandOver(std::move(request));
}

} // namespace

QCoro::Task<void> refreshAfterStoreCredit(QPointer<ApiProvider> provider, bool wallet)
{
    try {
        if (provider) {
            auto membership = provider->membershipHolder().refreshMembership();
            co_await membership;
        }
        // A promo's cash-back is credited to the wallet with the order.
        if (wallet && provider) {
            auto reload = provider->walletHolder().loadWallet();
            co_await reload;
        }
    } catch (const std::exception &e) {
        devLog(lcCheckout(), kStoreTag + QStringLiteral("refresh after a credit: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> tellStoreHandOver(QPointer<ApiProvider> provider, HeldHandOverSummary summary)
{
    if (summary.credited > 0) {
        auto refresh = refreshAfterStoreCredit(provider, summary.promoCredited);
        co_await refresh;
        const AppLocalizations *texts = Localization::instance()->texts();
        QevMessenger::success(nullptr, texts->earlierStorePurchaseCredited());
        if (summary.promoDropped > 0)
            QevMessenger::info(nullptr, texts->storePromoNoLongerApplied());
    }
    for (const QString &text : summary.refusedTexts)
        QevMessenger::error(nullptr, text);
}

QCoro::Task<void> handOverHeldAndTell(QPointer<ApiProvider> provider, QString account, QString token,
                                      std::optional<Epoch::Ticket> scope)
{
    auto send = AppleIAP::instance().handOverHeld(account, token, nullptr, nullptr, scope);
    const HeldHandOverSummary summary = co_await send;
    // Another account signed in meanwhile: what was credited is not this session's to tell.
    if (!provider || provider->userId() != account)
        co_return;
    auto tell = tellStoreHandOver(provider, summary);
    co_await tell;
}

QCoro::Task<void> payThroughAppStore(QPointer<PaymentScreenState> checkout)
{
    if (!checkout || !checkout->orderId())
        co_return;
    checkout->setProcessing();
    // The checkout's own account, in its own session: bought earlier in this checkout, the retry
    // sends it whatever the held file kept.
    const StoreHandOverRequest request = checkout->flow().storeRequest(*checkout->orderId(), checkout->config().plan,
                                                                       checkout->promo().code(), checkout->storeTransactionId());
    const QPointer<ApiProvider> provider = checkout->accountProvider();
    const bool promo = request.promoCode && !request.promoCode->isEmpty();
    // Runs to its end even when the checkout closes meanwhile: a purchase made is handed over.
    auto run = storePayment(request.transactionId.has_value(), request);
    const StoreHandOverResult result = co_await run;
    using Outcome = StoreHandOverResult::Outcome;
    const bool refusedForGood = result.outcome == Outcome::RefusedForGood || result.outcome == Outcome::EarlierRefused;
    const bool promoDropped = result.paid() && result.promoDropped;
    if (!checkout) {
        // Another account signed in meanwhile: what its buyer's purchase did is not its to hear.
        if (!provider || provider->userId() != request.accountKey)
            co_return;
        // Closed meanwhile: the outcome is told outside it, once.
        HeldHandOverSummary told;
        told.credited = result.paid() || result.outcome == Outcome::EarlierCredited ? 1 : 0;
        told.promoCredited = (promo && !result.promoDropped) || result.outcome == Outcome::EarlierCredited;
        told.promoDropped = promoDropped ? 1 : 0;
        if (refusedForGood)
            told.refusedTexts << result.errorText;
        auto tell = tellStoreHandOver(provider, told);
        co_await tell;
        co_return;
    }
    // Kept even when the hand-over failed: the order is paid for and must not be cancelled. A
    // refusal for good released it: the order may go.
    if (result.outcome == Outcome::RefusedForGood)
        checkout->setStoreTransactionId(std::nullopt);
    else if (result.transactionId)
        checkout->setStoreTransactionId(result.transactionId);
    // The server no longer takes the promo: paid without it, so no cash-back follows.
    if (result.promoDropped)
        checkout->promoWithdrawn();
    if (result.paid()) {
        if (promoDropped)
            QevMessenger::info(nullptr, Localization::instance()->texts()->storePromoNoLongerApplied());
        checkout->onPaymentSucceeded();
        co_return;
    }
    // A charge kept for the order says so: it is sent again at each sign-in and start.
    QString told = result.errorText;
    const AppLocalizations *texts = Localization::instance()->texts();
    if (AppleIAP::instance().keptUnrecorded(request.orderId))
        told += QLatin1Char('\n') + texts->storePurchaseKeptNotRecorded();
    else if (result.transactionId && AppleIAP::instance().holdsTransaction(request.orderId))
        told += QLatin1Char('\n') + texts->storePurchaseKept();
    checkout->showError(told);
    // The error step says it; the screens show what it credited.
    if (result.outcome == Outcome::EarlierCredited)
        fireAndForget(refreshAfterStoreCredit(provider, true), kStoreTag);
}

void handOverHeldStorePurchases(ApiProvider *provider)
{
    if (!provider)
        return;
    const QPointer<ApiProvider> weak(provider);
    // The session whose start or sign-in last asked the store for what it charged unfinished.
    auto asked = std::make_shared<std::optional<Epoch::Ticket>>();
    QObject::connect(provider, &ApiProvider::sessionChanged, provider, [weak, asked] {
        if (!weak || isDirectDistribution() || !weak->isAuthenticated())
            return;
        // The account and its token from one scope: the held purchases of one account are never
        // sent in another's session, and none without an account.
        const AccountScope scope = weak->accountScope();
        const QString token = scope.token.value_or(QString());
        if (scope.accountId.isEmpty() || token.isEmpty())
            return;
        const bool newSession = !*asked || !(**asked == scope.ticket);
        if (newSession) {
            *asked = scope.ticket;
            fireAndForget(takeUpAndHandOver(weak, scope), kStoreTag);
            return;
        }
        if (AppleIAP::instance().heldOrders(scope.accountId).empty())
            return;
        fireAndForget(handOverHeldAndTell(weak, scope.accountId, token, scope.ticket), kStoreTag);
    });
}

QCoro::Task<void> takeUpAndHandOver(QPointer<ApiProvider> provider, AccountScope scope)
{
    auto take = AppleIAP::instance().takeUpUnfinished(scope.accountId);
    co_await take;
    if (!provider || !scope.isCurrent() || AppleIAP::instance().heldOrders(scope.accountId).empty())
        co_return;
    auto send = handOverHeldAndTell(provider, scope.accountId, scope.token.value_or(QString()), scope.ticket);
    co_await send;
}

} // namespace tv
