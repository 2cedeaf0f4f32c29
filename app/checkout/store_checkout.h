#pragma once
// The checkout's App Store payment in the store packaging: the store client buys the plan and
// hands the transaction to the backend; the checkout shows the outcome.
#include <QPointer>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class PaymentScreenState;

QCoro::Task<void> payThroughAppStore(QPointer<PaymentScreenState> checkout);

} // namespace tv
