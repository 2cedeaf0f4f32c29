#pragma once
// The App Store purchase client `AppleIAP`: the host's store channel
// "com.brenmoor.tarnvale/storekit" (availability, product details, purchase) and the hand-over
// of a bought transaction to the backend, which verifies it before the order is confirmed.
//
// The checkout's App Store payment is one call:
//
//     StoreHandOverRequest request{orderId, sku, promoCode, token};
//     auto run = AppleIAP::instance().purchaseAndHandOver(request);
//     const StoreHandOverResult result = co_await run;
//     if (result.paid()) ...success...; else ...error step with result.errorText...
//
// A transaction whose hand-over failed (network, a refusal, a status that is not paid yet) is
// held for its order: the next purchaseAndHandOver for that order sends the same transaction id
// again instead of buying a second time, and `holdsTransaction(orderId)` tells the checkout not
// to cancel or delete that order, which the user has paid for. Only a paid answer releases it.
//
// In the direct packaging every operation answers "unavailable" without touching the channel.
#include <map>
#include <optional>

#include <QString>

#include "core/json.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiClient;
class AppLocalizations;
class Messenger;

// A product as the store describes it.
struct StoreProduct {
    QString id;
    QString title;
    QString description;
    QString displayPrice;
};

struct StoreHandOverRequest {
    QString orderId;
    QString productId;                 // the plan's "apple_sku"
    std::optional<QString> promoCode;  // sent when set and not empty
    std::optional<QString> authToken;  // the account's token
};

struct StoreHandOverResult {
    enum class Outcome {
        Paid,                // backend status "succeeded" or "completed"; the order is confirmed
        SessionExpired,      // no account token
        ProductUnavailable,  // no product identifier
        StoreUnavailable,    // the store cannot be used
        NotPurchased,        // cancelled, pending, not found, unverified, or another store failure
        Refused,             // the backend answered a failure code (transaction held)
        NotVerified,         // the backend's status is not a paid one (transaction held)
        HandOverFailed,      // an exception after the purchase (transaction held)
    };
    Outcome outcome = Outcome::NotPurchased;
    // The localized text of the checkout's error step; empty when paid.
    QString errorText;
    // The store transaction of this attempt (bought now or held from an earlier one).
    std::optional<QString> transactionId;
    // The backend's payment status, when it answered one.
    QString status;

    bool paid() const { return outcome == Outcome::Paid; }
};

class AppleIAP {
public:
    static constexpr const char *kChannel = "com.brenmoor.tarnvale/storekit";

    // The process's client, created on first use, over the process's messenger.
    static AppleIAP &instance();
    // Tests: forgets the process's client (its flag and its held transactions).
    static void resetInstance();

    explicit AppleIAP(Messenger &messenger);
    AppleIAP(const AppleIAP &) = delete;
    AppleIAP &operator=(const AppleIAP &) = delete;

    bool initialized() const { return m_initialized; }

    // True when the store can be used; once true, later calls do not ask the host again.
    QCoro::Task<bool> initialize();
    // The transaction id of a completed purchase; none when cancelled, pending or failed.
    QCoro::Task<std::optional<QString>> purchase(QString productId);
    // The product's details; none when unknown or on any failure.
    QCoro::Task<std::optional<StoreProduct>> queryProduct(QString productId);

    // The whole App Store payment of an order, as described above. `client` defaults to the
    // process's API client; `texts` to the current language.
    QCoro::Task<StoreHandOverResult> purchaseAndHandOver(StoreHandOverRequest request, ApiClient *client = nullptr,
                                                         const AppLocalizations *texts = nullptr);

    bool holdsTransaction(const QString &orderId) const { return m_held.count(orderId) > 0; }
    std::optional<QString> heldTransaction(const QString &orderId) const;
    // Drops a held transaction (for example once the order shows as paid elsewhere).
    void releaseTransaction(const QString &orderId) { m_held.erase(orderId); }

private:
    QCoro::Task<Json> invoke(QString method, Json arguments);
    // Sends the transaction to the backend and confirms the order.
    QCoro::Task<StoreHandOverResult> handOver(StoreHandOverRequest request, QString transactionId, ApiClient *client,
                                              const AppLocalizations *texts);

    Messenger &m_messenger;
    bool m_initialized = false;
    std::map<QString, QString> m_held;  // order id -> transaction id
};

} // namespace tv
