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
// A bought transaction is held for its order from the purchase until the backend verifies it:
// in a file (per account, written atomically) so that it outlives the checkout and the process.
// The next purchaseAndHandOver for that order sends the same transaction id again instead of
// buying a second time; before any new purchase the account's held transactions are handed over
// first, and no second purchase is made while one is still held. `handOverHeld` sends them at
// sign-in and start. `holdsTransaction(orderId)` tells the checkout and the orders page not to
// cancel or delete that order, which the user has paid for. A bought transaction that the file
// cannot take is kept in this process instead, and written with the next write of the file that
// succeeds, tried again on a timer. Only a paid answer (or the order listed as paid) credits it;
// the store's transaction is finished only then, and a credited one is recorded until the store
// has finished it, so a restart in between finishes it without telling the user again. What each
// answer does is one rule (plans/hand_over_rule.h): a refusal that names the receipt invalid or
// used, or comes for an order the server cancelled or failed, releases it once its record is in
// the refused file for support; a refused hand-over that carried a promo code is sent once more
// without it (the promo only adds cash-back); every other answer keeps it held. A held transaction is only ever sent for its
// buyer's own orders, within the buyer's session. The store delivers what it charged and the app
// has not finished (`takeUpUnfinished`), with the order, buyer and promo the purchase carried, so
// a charge whose record was lost is found again.
//
// A store purchase marks its order as running in the same file before the store sheet opens
// (with the process that runs it): other instances treat the order as held until the mark goes
// or its process is gone; a mark that cannot be written opens no store. Before buying, the order
// must be pending on the server; a retry of a failed hand-over (`handOverAgain`) never buys.
//
// In the direct packaging every operation answers "unavailable" without touching the channel.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "channels/app_host_protocol.h"
#include "core/clock.h"
#include "core/json.h"
#include "foundation/epoch.h"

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
    QString productId;                // the plan's "apple_sku"
    std::optional<QString> promoCode; // sent when set and not empty
    std::optional<QString> authToken; // the account's token
    QString accountKey;               // the account's user id: whose held transactions these are
    // The transaction bought for the order earlier, as the caller knows it (a retry).
    std::optional<QString> transactionId;
    // The buyer's session: once it ended nothing of the purchase is sent (it stays held for the
    // buyer's next session). Without one, the token's account must still be the session's.
    std::optional<Epoch::Ticket> scope;
};

struct StoreHandOverResult {
    enum class Outcome {
        Paid,               // backend status "succeeded" or "completed"; the order is confirmed
        SessionExpired,     // no account token
        ProductUnavailable, // no product identifier
        StoreUnavailable,   // the store cannot be used
        NotPurchased,       // cancelled, pending, not found, unverified, or another store failure
        Refused,            // the backend answered a failure code (transaction held)
        NotVerified,        // the backend's status is not a paid one (transaction held)
        HandOverFailed,     // an exception after the purchase (transaction held)
        EarlierCredited,    // an earlier held purchase was credited instead; nothing bought now
        EarlierHeld,        // an earlier purchase is still held or running; nothing bought now
        RefusedForGood,     // the backend refused the transaction for good (released, record kept)
        EarlierRefused,     // an earlier held purchase was refused for good; nothing bought now
        NotPending,         // the server does not list the order as pending; nothing bought
        OrderCheckFailed,   // the order could not be checked before buying; nothing bought
        NotRecorded,        // the purchase's mark cannot be written; the store is not opened
    };
    Outcome outcome = Outcome::NotPurchased;
    // The localized text of the checkout's error step; empty when paid.
    QString errorText;
    // The store transaction of this attempt (bought now or held from an earlier one).
    std::optional<QString> transactionId;
    // The backend's payment status, when it answered one.
    QString status;
    // The server no longer takes the promo code: the transaction went without it (no cash-back).
    bool promoDropped = false;

    bool paid() const { return outcome == Outcome::Paid; }
};

// What a hand-over of an account's held transactions did.
struct HeldHandOverSummary {
    int credited = 0;
    bool promoCredited = false; // a credited one carried a promo code (its cash-back is in the wallet)
    int promoDropped = 0;       // credited without the promo code it was bought with
    QStringList refusedTexts;   // one message per transaction refused for good
};

class AppleIAP {
public:
    static constexpr const char *kChannel = apphost::kStoreChannel.data();

    // The process's client, created on first use, over the process's messenger.
    static AppleIAP &instance();
    // Tests: forgets the process's client (its flag and its held transactions).
    static void resetInstance();

    explicit AppleIAP(Messenger &messenger);
    ~AppleIAP();
    AppleIAP(const AppleIAP &) = delete;
    AppleIAP &operator=(const AppleIAP &) = delete;

    bool initialized() const { return m_initialized; }

    // True when the store can be used; once true, later calls do not ask the host again.
    QCoro::Task<bool> initialize();
    // The transaction id of a completed purchase; none when cancelled, pending or failed. The
    // order, the account and the promo go with the purchase, so the store can give them back with it.
    QCoro::Task<std::optional<QString>> purchase(QString productId, QString orderId = {}, QString accountKey = {},
                                                 QString promoCode = {});
    // The product's details; none when unknown or on any failure.
    QCoro::Task<std::optional<StoreProduct>> queryProduct(QString productId);

    // The whole App Store payment of an order, as described above. `client` defaults to the
    // process's API client; `texts` to the current language.
    QCoro::Task<StoreHandOverResult> purchaseAndHandOver(StoreHandOverRequest request, ApiClient *client = nullptr,
                                                         const AppLocalizations *texts = nullptr);

    // The retry of a failed hand-over: sends the held transaction again; with none held, answers
    // paid when the server lists the order as paid (credited meanwhile), else a failure. Never buys.
    QCoro::Task<StoreHandOverResult> handOverAgain(StoreHandOverRequest request, ApiClient *client = nullptr,
                                                   const AppLocalizations *texts = nullptr);

    // Hands every held transaction of the account over again, within the account's session
    // `scope` when given.
    QCoro::Task<HeldHandOverSummary> handOverHeld(QString accountKey, QString authToken, ApiClient *client = nullptr,
                                                  const AppLocalizations *texts = nullptr,
                                                  std::optional<Epoch::Ticket> scope = std::nullopt);
    // Asks the store for the transactions it charged and the app has not finished (a real store
    // delivers them again until then) and holds those of the account that are held nowhere and
    // were not refused for good: a charge whose record was lost (a full disk, a process killed
    // before the hold) is handed over again, with the promo it was bought with. One credited
    // earlier (its finish failed, or the process ended first) is only finished. Answers how many
    // it took up.
    QCoro::Task<int> takeUpUnfinished(QString accountKey);
    // The order's transaction is kept in this process only: its record could not be written yet
    // (it is written with the next write of the held file that succeeds, tried again on a timer).
    bool keptUnrecorded(const QString &orderId) const;

    // True from the start of a store purchase until its hand-over ends, in this instance or in a
    // live other one: the order is not deleted.
    bool purchaseRunning(const QString &orderId) const;
    // Held or running (here or in a live other instance).
    bool holdsTransaction(const QString &orderId) const;
    std::optional<QString> heldTransaction(const QString &orderId) const;
    // The order ids held for an account.
    std::vector<QString> heldOrders(const QString &accountKey) const;

    // Where held transactions are kept: <XDG data home>/tarnvale/storekit/held_transactions.json
    // unless a test set another file (read when a client is made).
    static QString heldFile();
    static void setHeldFile(const QString &path);
    // The records of transactions refused for good, beside the held file.
    QString refusedFile() const;
    // Transactions credited by the server and not yet finished in the store, beside the held file.
    QString creditedFile() const;

private:
    class RunningPurchase;
    enum class Claim { Claimed, Busy, NotRecorded };
    QCoro::Task<Json> invoke(apphost::StoreMethod method, Json arguments);
    // Sends the transaction to the backend and confirms the order.
    QCoro::Task<StoreHandOverResult> handOver(StoreHandOverRequest request, QString transactionId, ApiClient *client,
                                              const AppLocalizations *texts);
    // Hands over the transaction held for the order, read afresh from the shared file; none when
    // nothing is held for it.
    QCoro::Task<std::optional<StoreHandOverResult>> resendHeld(StoreHandOverRequest request, ApiClient *client,
                                                               const AppLocalizations *texts);
    // The store's transaction is finished once the backend has it; a failure leaves it to the store.
    QCoro::Task<bool> finishInStore(QString transactionId);
    // The credited transaction's hold goes and the store finishes it.
    QCoro::Task<void> settleCredited(StoreHandOverRequest request, QString transactionId);
    // Each answers false when the file could not be written.
    bool hold(const StoreHandOverRequest &request, const QString &transactionId);
    // Releases a credited transaction, recorded as credited until the store finished it.
    bool releaseCredited(const StoreHandOverRequest &request, const QString &transactionId);
    bool wasCredited(const QString &transactionId) const;
    void forgetCredited(const QString &transactionId);
    // Tries the held file again on a timer while this process keeps what it could not take.
    void keepRewriting();
    // The promo code the server refused is not sent with the transaction again.
    bool dropHeldPromo(const QString &orderId);
    // Releases the transaction refused for good once its record for support is written; false
    // (and still held) when it cannot be.
    bool releaseRefused(const StoreHandOverRequest &request, const QString &transactionId, qint64 code, const QString &message);
    // Marks the order running for this instance unless it or another order of the account is
    // held or running (busy), or the mark cannot be written.
    Claim claimRunning(const StoreHandOverRequest &request);
    void endRunning(const QString &orderId);
    // The entry of a held or live-running order; none when absent or its mark's process is gone.
    const Json *heldEntry(const QString &orderId) const;
    // The same among one account's entries only: a transaction is only ever sent for its buyer.
    const Json *heldEntryOf(const QString &accountKey, const QString &orderId) const;
    // Held anywhere (the file or this process), or recorded as refused for good.
    bool knowsTransaction(const QString &transactionId) const;
    // The same in the shared file only.
    const Json *fileEntry(const QString &orderId) const;
    // Another instance of the app may have changed the file: decisions and changes start from it.
    void refreshHeld() const;
    // Applies `change` to the file's current content under its lock, and writes it back.
    bool changeHeld(const std::function<void(Json &)> &change);

    Messenger &m_messenger;
    bool m_initialized = false;
    QString m_heldFile;
    // {"<account>": {"<order id>": {"transaction": "<id>", "promo_code": "<code>",
    //                               "running": {"pid", "started", "instance"}}}}
    mutable Json m_held = Json::object();
    // Bought here while the file could not take it, until released or written:
    // {"<order id>": {"account": "<id>", "transaction": "<id>", "promo_code": "<code>"}}
    Json m_bought = Json::object();
    std::map<QString, int> m_running; // order id -> store purchases running for it here
    const QString m_instance;         // whose running marks are this client's
    bool m_handingOver = false;       // handOverHeld is running
    ScopedTimer m_rewrite;            // the next try of the held file's write
    // Expires with this client: its coroutines check it after every wait before touching members.
    Lifetime m_life;
};

} // namespace tv
