#pragma once
// A ticket of one piece of the connection's work (a connect attempt, a route change) taken within
// the signed-in account's scope: the work acts only while both last.
#include <optional>

#include "foundation/epoch.h"

namespace tv {

struct ScopedTicket {
    Epoch::Ticket work;
    std::optional<Epoch::Ticket> account; // none: no account to follow
    explicit operator bool() const { return work && (!account || account->isCurrent()); }
};

} // namespace tv
