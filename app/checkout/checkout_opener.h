#pragma once
// Opens the checkout for the shop and awaits its result map (none when it closed without one).
#include <functional>
#include <optional>

#include <QPointer>
#include <QQuickItem>

#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

// What the checkout is opened with, and what opens it (the shop's is replaceable). The
// opener answers the checkout's result map, or none when it closed without one.
struct CheckoutRequest {
    QPointer<QQuickItem> context;
    Json plan;
    double amount = 0;  // unit price × quantity, AUD cents
    double balance = 0; // wallet balance, cents
    int quantity = 1;
};
using CheckoutOpener = std::function<QCoro::Task<std::optional<Json>>(CheckoutRequest)>;

QCoro::Task<std::optional<Json>> openCheckout(CheckoutRequest request);

} // namespace tv
