#pragma once
#include <optional>

#include <QString>

#include "core/json.h"
#include "foundation/epoch.h"

namespace tv {

// The session's account as one value: its token, the account it stands for and the ticket of
// that world. The session changes account (sign-in, logout, restored session) only by starting
// a new scope, so work issued under one acts only while `isCurrent()`; the request core drops
// every reply of a call whose scope ended (ApiResponse::scopeEnded).
struct AccountScope {
    std::optional<QString> token;
    QString accountId; // accountIdOf the user; empty without a user
    Epoch::Ticket ticket;
    bool isCurrent() const { return ticket.isCurrent(); }
};

// The id the App keys an account's own records by: the user map's "uuid", else its "id" (empty
// when it has neither).
QString accountIdOf(const Json &user);

} // namespace tv
