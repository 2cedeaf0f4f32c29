#pragma once
#include <optional>

#include <QString>

#include "foundation/epoch.h"

namespace tv {

// Whose token a call carries. Empty: the session's, as the shared client holds it. Otherwise
// that account's own token, within its scope when one is given; the shared client's token is
// neither read nor written (features get one through session/account_call.h).
struct Bearer {
    std::optional<QString> token;
    std::optional<Epoch::Ticket> scope;
};

} // namespace tv
