#pragma once
// What a store transaction's hand-over does with the server's answer. The store charged the user
// in full before the hand-over, so a transaction is let go only on an answer about the transaction
// itself or its order; every answer the rule does not name keeps it held, to be sent again at the
// next sign-in or start.
#include <cstdint>

#include <QString>

namespace tv {

// The order as the buyer's own session lists it after the answer.
enum class ServerOrder {
    Pending,
    Paid,      // "completed": credited, by this hand-over or an earlier one whose answer was lost
    Closed,    // "cancelled" or "failed": no transaction can pay it any more
    Other,     // listed in another state (expired, refunded)
    NotListed, // not among the buyer's orders
    Unknown,   // the listing failed, or was not asked
};

enum class HandOverVerdict {
    Credit,             // the order is paid: the hold goes and the store transaction is finished
    ResendWithoutPromo, // sent once more without the promo code (the promo only adds cash-back)
    KeepHeld,           // kept for the next hand-over
    Release,            // the server refused the transaction or closed its order: let go, its record kept
};

struct HandOverAnswer {
    std::int64_t code = 0;   // the reply's code; 0 = accepted
    bool statusPaid = false; // accepted with the status "succeeded" or "completed"
    ServerOrder order = ServerOrder::Unknown;
    bool promoSent = false;
    QString message; // the reply's message
};

HandOverVerdict handOverVerdict(const HandOverAnswer &answer);

// The message names the store transaction (its receipt) as invalid, rejected or already used, and
// says nothing of a passing failure.
bool namesTransactionRefused(const QString &message);

} // namespace tv
