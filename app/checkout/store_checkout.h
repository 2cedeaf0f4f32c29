#pragma once
// The checkout's App Store payment in the store packaging: the store client buys the plan and
// hands the transaction to the backend; the checkout shows the outcome.
#include <QPointer>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;
class PaymentScreenState;

QCoro::Task<void> payThroughAppStore(QPointer<PaymentScreenState> checkout);

// In the store packaging: whenever an account is signed in (at start, at sign-in), its store
// transactions that the backend has not verified yet are handed over again.
void handOverHeldStorePurchases(ApiProvider *provider);

} // namespace tv
