#pragma once
// Opens the checkout for the shop and awaits its result map (none when it closed without one).
#include <optional>

#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

struct CheckoutRequest;

QCoro::Task<std::optional<Json>> openCheckout(CheckoutRequest request);

} // namespace tv
