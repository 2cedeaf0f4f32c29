/*
 * Decodes the two wallet answers, one with its transactions and one with the balance figures;
 * neither is written back to JSON here.
 */
#include "backend/models/wallet.h"

#include "backend/models/decoding.h"

namespace tv {

Wallet Wallet::fromJson(const Json &json)
{
    requireObject(json, "Wallet");
    Wallet w;
    w.walletId = field::requiredText(json, "wallet_id");
    w.balance = field::requiredInteger(json, "balance");
    w.currency = field::requiredText(json, "currency");
    if (const Json *transactions = field::arrayOrNone(json, "transactions")) {
        // Each element must pass the map check but is stored undecoded.
        for (const Json &element : *transactions)
            w.transactions.push_back(requireObject(element, "wallet transaction"));
    }
    return w;
}

WalletBalance WalletBalance::fromJson(const Json &json)
{
    requireObject(json, "WalletBalance");
    WalletBalance b;
    b.id = field::requiredText(json, "id");
    b.balance = field::requiredInteger(json, "balance");
    // A "clearing_balance" of 0 still wins over a "held_balance" of 300, since only its absence
    // leads to the second key.
    if (auto clearing = field::integerOrNone(json, "clearing_balance"))
        b.clearing = *clearing;
    else
        b.clearing = field::integer(json, "held_balance");
    // The balance is the fallback here and so must be read first: a balance of 500 without
    // "available_balance" gives 500.
    b.available = field::integer(json, "available_balance", b.balance);
    b.nextAvailableAt = field::timeOrNone(json, "next_available_at");
    b.currency = field::requiredText(json, "currency");
    b.status = field::requiredText(json, "status");
    return b;
}

} // namespace tv
