#pragma once
// The checkout's App Store payment in the store packaging: the store client buys the plan and
// hands the transaction to the backend; the checkout shows the outcome.
#include <QPointer>
#include <QStringList>

#include "plans/store_purchase_client.h"
#include "session/account_scope.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;
class PaymentScreenState;

QCoro::Task<void> payThroughAppStore(QPointer<PaymentScreenState> checkout);

// In the store packaging: whenever an account is signed in (at start, at sign-in), its store
// transactions that the backend has not verified yet are handed over again; a new session first
// asks the store for the account's charges it has not finished (their record may be lost).
void handOverHeldStorePurchases(ApiProvider *provider);
QCoro::Task<void> takeUpAndHandOver(QPointer<ApiProvider> provider, AccountScope scope);

// Hands the account's held store transactions over, within its session `scope` when given, and
// tells what came of it.
QCoro::Task<void> handOverHeldAndTell(QPointer<ApiProvider> provider, QString account, QString token,
                                      std::optional<Epoch::Ticket> scope = std::nullopt);
// After store purchases were credited outside a checkout: the membership (and the wallet for a
// promo's cash-back) is reloaded, then it is said once, with a promo that no longer applied; each
// refusal for good is said too.
QCoro::Task<void> tellStoreHandOver(QPointer<ApiProvider> provider, HeldHandOverSummary summary);
QCoro::Task<void> refreshAfterStoreCredit(QPointer<ApiProvider> provider, bool wallet);

} // namespace tv
