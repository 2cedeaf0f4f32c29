#pragma once
// The store stand-in: products from a local catalogue file, purchases and transactions kept in
// a ledger file, the outcome of each purchase set per product in the catalogue (the way local
// store testing works). Requests complete asynchronously, on a later turn of the main loop.
//
// Catalogue (JSON): {"query_error": "<text>" (optional: every product request fails),
//   "products": [{"id", "display_name", "description", "display_price",
//                 "outcome": "verified" | "unverified" | "cancelled" | "pending" | "unknown" | "error",
//                 "reason": "<text>" (unverified: the verification error; error: the failure)}]}
// Ledger (JSON): {"next_transaction_id": <uint64>, "transactions": [{"id": <uint64>,
//   "product_id", "order_id", "account", "promo_code", "verified": bool, "finished": bool}]}
// As a real store does, it delivers a verified transaction again (`unfinished`) until the app
// finishes it.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "foundation/json.h"

namespace tv::storekit {

struct Product {
    QString id;
    QString displayName;
    QString description;
    QString displayPrice;
};

struct Transaction {
    std::uint64_t id = 0;
    QString productId;
    QString orderId; // what the app bought it for (the purchase's options)
    QString account; // the app's account token of the purchase
    bool verified = false;
    bool finished = false;
    QString promoCode; // the promo the app applied to the purchase's order (the purchase's options)
};

// What the app attaches to a purchase, given back with its transaction.
struct PurchaseOptions {
    QString orderId;
    QString account;
    QString promoCode;
};

// Verified, or unverified with the reason.
struct VerificationResult {
    Transaction transaction;
    bool verified = false;
    QString verificationError; // unverified only
};

struct PurchaseResult {
    enum class Kind { Success, UserCancelled, Pending, Unknown };
    Kind kind = Kind::Unknown;
    std::optional<VerificationResult> verification; // Success only
};

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString &description) : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString &localizedDescription() const { return m_description; }

private:
    QString m_description;
};

class Store {
public:
    Store(QString catalogueFile, QString ledgerFile);

    // The process's store: TARNVALE_STORE_CATALOGUE, else "storekit/catalogue.json" in the main
    // bundle; TARNVALE_STORE_LEDGER, else <XDG data home>/tarnvale/storekit/ledger.json.
    static std::shared_ptr<Store> shared();

    const QString &catalogueFile() const;
    const QString &ledgerFile() const;

    // The known products among `ids`, in the catalogue's order. Throws StoreError.
    QCoro::Task<std::vector<Product>> products(QStringList ids) const;
    // Buys per the product's outcome; a success adds a transaction to the ledger. Throws StoreError.
    QCoro::Task<PurchaseResult> purchase(Product product, PurchaseOptions options = {}) const;
    // The verified transactions not yet finished, oldest first. Throws StoreError.
    QCoro::Task<std::vector<Transaction>> unfinished() const;
    // Marks the transaction finished in the ledger.
    QCoro::Task<void> finish(std::uint64_t transactionId) const;

    // The ledger now (synchronous; tests and diagnostics).
    std::vector<Transaction> transactions() const;

    struct State; // the file names; shared with requests still running

private:
    std::shared_ptr<State> d;
};

} // namespace tv::storekit
