/*
 * Buys App Store products over a method channel and hands the resulting transaction to the
 * backend, keeping it in a JSON file until the backend reports the order paid. A purchase first
 * resends what is held for its order, then the account's other held orders, and buys when neither
 * is left. A new transaction is written to the file before it is sent, so a failed request leaves
 * something to resend. Instances share the file, so it is reloaded under a lock. The coroutines
 * watch a life token and leave the client's members alone once it is destroyed.
 */
#include "purchases/store_purchase_client.h"

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include "backend/api_client.h"
#include "backend/endpoints/order_api.h"
#include "backend/models/order.h"
#include "backend/endpoints/payment_api.h"
#include "backend/error_mapping.h"
#include "channels/channel_errors.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "purchases/plan_list.h"

namespace tv {
namespace {

// How long a change of the held transactions waits for another instance's change.
constexpr int kHeldLockWait = 2000;

// The caller's texts while they live, else the app's current ones: a language change during a
// purchase or hand-over frees the texts it started with.
class LiveTexts {
public:
    explicit LiveTexts(const AppLocalizations *texts) : m_texts(texts) {}
    // Looked up at each use, so a coroutine should keep this object in its frame rather than a
    // pointer from get() across a co_await.
    const AppLocalizations *get() const { return Localization::textsOr(m_texts.data()); }
    const AppLocalizations *operator->() const { return get(); }

private:
    // Turns null by itself when the texts are destroyed, which is how get() notices.
    QPointer<const AppLocalizations> m_texts;
};

void iapLog(const QString &message) { devLog(QStringLiteral("[AppleIAP] ") + message); }
void paymentLog(const QString &message) { devLog(QStringLiteral("[Payment] ") + message); }

// Held while the held transactions are read or changed, so another instance's change is never
// half seen or lost. One that holds it too long (hung) does not stop this instance.
class HeldLock {
public:
    // The lock is a file of its own beside the data, because changeHeld replaces the data file on
    // commit.
    HeldLock(const QString &heldFile, const char *doing) : m_lock(heldFile + QStringLiteral(".lock"))
    {
        // The folder has to exist first, as on a first run the lock file could not be created in
        // it. If either step fails, the caller goes on unlocked after this log line.
        if (!QDir().mkpath(QFileInfo(heldFile).absolutePath()) || !m_lock.tryLock(kHeldLockWait))
            iapLog(QStringLiteral("Held transactions %1 without their lock").arg(QLatin1String(doing)));
    }

private:
    // Unlocks when destroyed, so the lock lasts for the scope of the HeldLock.
    QLockFile m_lock;
};

std::unique_ptr<AppleIAP> &sharedStoreClient()
{
    // Empty until instance() fills it. After resetInstance() the next instance() builds a new
    // client.
    static std::unique_ptr<AppleIAP> client;
    return client;
}

// An empty path means that none was set, and heldFile() then gives the default.
QString &heldFileSlot()
{
    static QString path;
    return path;
}

// The held transactions in the file; none when it does not exist. A file that cannot be read
// is moved aside, never written over: it may hold what a user paid for.
Json readHeldFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return Json::object();
    // A file that cannot be opened, is not JSON or holds something other than an object ends at
    // the same move aside below.
    if (file.open(QIODevice::ReadOnly)) {
        try {
            Json held = Json::parse(file.readAll().toStdString());
            if (held.is_object())
                return held;
            iapLog(QStringLiteral("Held transactions unreadable: not an object"));
        } catch (const std::exception &e) {
            iapLog(QStringLiteral("Held transactions unreadable: ") + QString::fromStdString(e.what()));
        }
        // Closed before the rename, since some platforms refuse to rename an open file.
        file.close();
    }
    // The milliseconds keep the name apart from files moved aside earlier, as QFile::rename does
    // not replace an existing file.
    const QString aside = path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::rename(path, aside))
        iapLog(QStringLiteral("Held transactions moved aside to ") + aside);
    return Json::object();
}

Json transactionArguments(const QString &transactionId)
{
    Json arguments = Json::object();
    arguments["transactionId"] = transactionId.toStdString();
    return arguments;
}

// Counts a store purchase of an order while it runs.
class RunningPurchase {
public:
    // The map belongs to the client and is kept by reference, so the life token must come from
    // that same client.
    RunningPurchase(std::map<QString, int> &running, QString orderId, std::weak_ptr<bool> alive)
        : m_running(running), m_orderId(std::move(orderId)), m_alive(std::move(alive))
    {
        // A missing order starts at 0. Two purchases of one order bring it to 2; the first to end
        // leaves 1, the second reaches 0 and removes the entry.
        ++m_running[m_orderId];
    }
    ~RunningPurchase()
    {
        // The life token is tested first: with the client gone its map is gone too, and the count
        // must not be touched.
        if (!m_alive.expired() && --m_running[m_orderId] <= 0)
            m_running.erase(m_orderId);
    }
    // A copy would count the order down twice but up once.
    RunningPurchase(const RunningPurchase &) = delete;
    RunningPurchase &operator=(const RunningPurchase &) = delete;

private:
    std::map<QString, int> &m_running;
    QString m_orderId;
    std::weak_ptr<bool> m_alive;
};

// Kept out of the coroutines: GCC 12 mis-compiles braced JSON with literal keys inside them.
Json storeProductArguments(const QString &productId)
{
    Json arguments = Json::object();
    arguments["productId"] = productId.toStdString();
    return arguments;
}

// Gives an empty string for a non-object, a missing key and a non-string value alike, so callers
// test for empty and need no type checks of their own.
QString storeJsonText(const Json &map, const char *key)
{
    if (!map.is_object())
        return QString();
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StoreProduct storeProductFrom(const Json &details)
{
    return StoreProduct{storeJsonText(details, "id"), storeJsonText(details, "title"),
                        storeJsonText(details, "description"), storeJsonText(details, "price")};
}

// The data's "status" as the log writes it: the text, "null" when absent.
QString storeStatusForLog(const std::optional<Json> &data)
{
    // The order of the tests matters: the key is looked up once the data is known to be an object,
    // and operator[] on const JSON requires a key that is present.
    if (!data || !data->is_object() || !data->contains("status") || (*data)["status"].is_null())
        return QStringLiteral("null");
    const Json &status = (*data)["status"];
    // A status of another type is written as its JSON, so the number 3 is logged as 3.
    return status.is_string() ? QString::fromStdString(status.get<std::string>()) : QString::fromStdString(status.dump());
}

// An exact, case-sensitive match. An empty status, which storeJsonText gives for a missing one,
// counts as unpaid.
bool storeStatusIsPaid(const QString &status)
{
    return status == QLatin1String("succeeded") || status == QLatin1String("completed");
}

StoreHandOverResult storeFailure(StoreHandOverResult::Outcome outcome, QString text)
{
    StoreHandOverResult result;
    result.outcome = outcome;
    result.errorText = std::move(text);
    return result;
}

// False when the client carries another account's token: what the buyer's order needs is not
// sent in that session, nor its token replaced.
bool sessionIsBuyers(const ApiClient &client, const StoreHandOverRequest &request)
{
    // A client with no token passes too, and handOver then gives it the buyer's.
    return !client.token() || client.token() == request.authToken;
}

} // namespace

AppleIAP &AppleIAP::instance()
{
    auto &client = sharedStoreClient();
    if (!client)
        client = std::make_unique<AppleIAP>(Messenger::instance());
    return *client;
}

// Destroying the client ends its life token, so a purchase still waiting for an answer finds it
// expired.
void AppleIAP::resetInstance() { sharedStoreClient().reset(); }

// The path is fixed here, so setHeldFile affects clients built afterwards and not this one.
AppleIAP::AppleIAP(Messenger &messenger) : m_messenger(messenger), m_heldFile(heldFile()) { refreshHeld(); }

// Replaces m_held as a whole, so a pointer from heldEntry must not be used after this call.
void AppleIAP::refreshHeld() const
{
    const HeldLock lock(m_heldFile, "read");
    m_held = readHeldFile(m_heldFile);
}

// Returns false when the change did not reach the disk; m_held still has it until the next reload.
// The callback runs under the lock, so it must not call methods that reload or change the held
// transactions: they would wait for that same lock.
bool AppleIAP::changeHeld(const std::function<void(Json &)> &change)
{
    const HeldLock lock(m_heldFile, "changed");
    // Read again under the lock, since writing out the copy loaded earlier would drop what another
    // instance added since.
    m_held = readHeldFile(m_heldFile);
    change(m_held);
    // The user has paid for what this file holds: it is written whole or not at all.
    QSaveFile file(m_heldFile);
    if (!file.open(QIODevice::WriteOnly)) {
        iapLog(QStringLiteral("Cannot write held transactions: ") + file.errorString());
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(m_held.dump()));
    // Puts the finished temporary file in place of the old one. A failed write above is reported
    // here too, so it needs no check of its own.
    if (!file.commit()) {
        iapLog(QStringLiteral("Cannot write held transactions: ") + file.errorString());
        return false;
    }
    return true;
}

QString AppleIAP::heldFile()
{
    if (!heldFileSlot().isEmpty())
        return heldFileSlot();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tarnvale/storekit/held_transactions.json");
}

void AppleIAP::setHeldFile(const QString &path) { heldFileSlot() = path; }

// m_held maps account key to order id to entry, as in {"acc": {"A1": {"transaction": "T9"}}}. The
// search goes through the accounts, so the order id is enough. It reads the loaded copy without a
// reload, and the pointer lasts until m_held next changes.
const Json *AppleIAP::heldEntry(const QString &orderId) const
{
    const std::string order = orderId.toStdString();
    for (const auto &account : m_held.items()) {
        if (!account.value().is_object())
            continue;
        const auto it = account.value().find(order);
        if (it != account.value().end() && it->is_object())
            return &*it;
    }
    return nullptr;
}

// Tells whether an entry exists, whereas heldTransaction also needs a transaction id in it.
bool AppleIAP::holdsTransaction(const QString &orderId) const
{
    refreshHeld();
    return heldEntry(orderId) != nullptr;
}

// Does not reload: purchaseAndHandOver does so just before, and handOverHeld through heldOrders.
std::optional<QString> AppleIAP::heldTransaction(const QString &orderId) const
{
    const Json *entry = heldEntry(orderId);
    if (!entry)
        return std::nullopt;
    const QString id = storeJsonText(*entry, "transaction");
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

// Returns copies of the ids, so handOverHeld can walk them while release() changes m_held. An
// unknown account gives an empty list.
std::vector<QString> AppleIAP::heldOrders(const QString &accountKey) const
{
    refreshHeld();
    std::vector<QString> orders;
    const auto it = m_held.find(accountKey.toStdString());
    if (it == m_held.end() || !it->is_object())
        return orders;
    for (const auto &order : it->items())
        orders.push_back(QString::fromStdString(order.key()));
    return orders;
}

// Replaces an entry already there for the same order.
void AppleIAP::hold(const StoreHandOverRequest &request, const QString &transactionId)
{
    Json entry = Json::object();
    entry["transaction"] = transactionId.toStdString();
    // Stored as well, because handOverHeld has just this entry to take the promo code from when it
    // resends.
    if (request.promoCode && !request.promoCode->isEmpty())
        entry["promo_code"] = request.promoCode->toStdString();
    changeHeld([&](Json &held) {
        // A new account starts as null here; the check below turns that, or a damaged value, into
        // an empty object before the order is added.
        Json &account = held[request.accountKey.toStdString()];
        if (!account.is_object())
            account = Json::object();
        account[request.orderId.toStdString()] = entry;
    });
}

// Searches the accounts, as it is given no account key. An order that is not held is no error.
void AppleIAP::release(const QString &orderId)
{
    const std::string order = orderId.toStdString();
    changeHeld([&](Json &held) {
        // Erasing returns the next position, so the iterator steps forward in the other case
        // alone. Releasing A1 when account a holds A1 and account b holds B1 empties a, drops it
        // and leaves b as it was.
        for (auto it = held.begin(); it != held.end();) {
            if (it->is_object())
                it->erase(order);
            if (it->is_object() && it->empty())
                it = held.erase(it);
            else
                ++it;
        }
    });
}

// Takes its parameters by value, since the coroutine may outlast the caller's temporaries. Errors
// from the channel pass through, so the methods that use this catch them.
QCoro::Task<Json> AppleIAP::invoke(QString method, Json arguments)
{
    // The channel object lives in this frame, so the call never outlives it.
    const MethodChannel channel(QString::fromLatin1(kChannel), m_messenger);
    auto call = channel.invokeMethod(method, std::move(arguments));
    Json answer = co_await call;
    co_return answer;
}

QCoro::Task<bool> AppleIAP::initialize()
{
    if (!isAppStoreDistribution()) {
        iapLog(QStringLiteral("Not an Apple platform"));
        co_return false;
    }
    if (m_initialized) {
        iapLog(QStringLiteral("Already initialized, skipping"));
        co_return true;
    }
    try {
        // Taken before the wait, because afterwards the member itself may be gone.
        const std::weak_ptr<bool> alive = m_life;
        auto call = invoke(QStringLiteral("isAvailable"), Json());
        const Json answer = co_await call;
        if (alive.expired())
            co_return false;
        // An answer that is not a boolean counts as unavailable.
        const bool available = answer.is_boolean() && answer.get<bool>();
        iapLog(QStringLiteral("Store available: %1 (StoreKit 2)").arg(QLatin1String(available ? "true" : "false")));
        if (!available)
            co_return false;
        // Set after success alone, so a store that was unavailable is asked again at the next
        // purchase.
        m_initialized = true;
        co_return true;
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Initialize error: ") + QString::fromStdString(e.what()));
    }
    co_return false;
}

// Gives no value for a wrong platform, an error or an answer that is not text, so the caller
// cannot tell a cancelled purchase from a failed one. Holding the transaction is left to the
// caller.
QCoro::Task<std::optional<QString>> AppleIAP::purchase(QString productId)
{
    if (!isAppStoreDistribution()) {
        iapLog(QStringLiteral("Not Apple platform, cannot purchase"));
        co_return std::nullopt;
    }
    iapLog(QStringLiteral("Starting purchase for: ") + productId);
    try {
        auto call = invoke(QStringLiteral("purchase"), storeProductArguments(productId));
        const Json answer = co_await call;
        iapLog(QStringLiteral("Purchase completed"));
        if (answer.is_string())
            co_return QString::fromStdString(answer.get<std::string>());
        co_return std::nullopt;
    } catch (const PlatformException &e) {
        iapLog(QStringLiteral("Purchase error: %1 - %2").arg(e.code(), e.message()));
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Purchase exception: ") + QString::fromStdString(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<StoreProduct>> AppleIAP::queryProduct(QString productId)
{
    if (!isAppStoreDistribution())
        co_return std::nullopt;
    try {
        auto call = invoke(QStringLiteral("queryProduct"), storeProductArguments(productId));
        const Json answer = co_await call;
        if (answer.is_object())
            co_return storeProductFrom(answer);
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Product query error: ") + QString::fromStdString(e.what()));
    }
    co_return std::nullopt;
}

// The order of the steps keeps a user from paying twice: resend this order's transaction, then the
// account's earlier ones, and only then open the store. The outcome tells at which step it ended.
QCoro::Task<StoreHandOverResult> AppleIAP::purchaseAndHandOver(StoreHandOverRequest request, ApiClient *client,
                                                               const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    using Outcome = StoreHandOverResult::Outcome;
    if (!client)
        client = &ApiClient::instance();
    // Checked before the store is asked for money, because the hand-over needs the buyer's token.
    if (!request.authToken || request.authToken->isEmpty())
        co_return storeFailure(Outcome::SessionExpired, texts->sessionExpired());

    const std::weak_ptr<bool> alive = m_life;
    // The answer for a client destroyed during a wait; it uses the texts and none of the client's
    // members.
    const auto gone = [&] { return storeFailure(Outcome::HandOverFailed, texts->appleInAppPurchaseFailed()); };
    // Lives in the coroutine's frame, so the order counts as running until this purchase returns,
    // whichever way it does.
    const RunningPurchase running(m_running, request.orderId, alive);
    // Another instance may have added or released this order since the last load.
    refreshHeld();
    // A transaction bought earlier for this order whose hand-over failed: send it again.
    if (const auto held = heldTransaction(request.orderId)) {
        paymentLog(QStringLiteral("Apple IAP: Resending held transaction"));
        auto again = handOver(request, *held, client, texts.get());
        StoreHandOverResult result = co_await again;
        co_return result;
    }

    // Tested after the resend, which needs no product id.
    if (request.productId.isEmpty())
        co_return storeFailure(Outcome::ProductUnavailable, texts->productUnavailableForApplePay());
    // The account's earlier purchases go first; nothing is bought twice while one is held.
    if (!heldOrders(request.accountKey).empty()) {
        auto earlier = handOverHeld(request.accountKey, *request.authToken, client, texts.get());
        // With A1 and A2 held, crediting A1 alone gives 1 and ends as EarlierCredited, even though
        // A2 is still held. If both fail, the count is 0 and the check below ends as EarlierHeld.
        // In neither case is the new order bought.
        const int credited = co_await earlier;
        if (alive.expired())
            co_return gone();
        if (credited > 0)
            co_return storeFailure(Outcome::EarlierCredited, texts->earlierStorePurchaseCredited());
        if (!heldOrders(request.accountKey).empty())
            co_return storeFailure(Outcome::EarlierHeld, texts->earlierStorePurchaseHeld());
    }
    paymentLog(QStringLiteral("Apple IAP: Initializing"));
    auto init = initialize();
    const bool ready = co_await init;
    // The steps after a wait use the client's members, so the life token is tested first.
    if (alive.expired())
        co_return gone();
    if (!ready)
        co_return storeFailure(Outcome::StoreUnavailable, texts->appleInAppPurchaseUnavailable());
    paymentLog(QStringLiteral("Apple IAP: Starting purchase"));
    auto buy = purchase(request.productId);
    const std::optional<QString> transaction = co_await buy;
    if (alive.expired())
        co_return gone();
    if (!transaction)
        co_return storeFailure(Outcome::NotPurchased, texts->purchaseCancelledOrFailed());
    paymentLog(QStringLiteral("Apple IAP: Purchase completed"));
    // Held from here on: the user has paid, whatever the backend says next.
    hold(request, *transaction);
    // A refused or unverified outcome leaves the entry held, and the next try for this order
    // resends it instead of buying again.
    auto send = handOver(request, *transaction, client, texts.get());
    StoreHandOverResult result = co_await send;
    co_return result;
}

// Sends one transaction, new or held, and releases it once the backend reports the order paid. The
// caller must have put it on hold beforehand, as this method does not.
QCoro::Task<StoreHandOverResult> AppleIAP::handOver(StoreHandOverRequest request, QString transactionId,
                                                    ApiClient *client, const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    using Outcome = StoreHandOverResult::Outcome;
    StoreHandOverResult result;
    // Set first, so the result carries the id whichever way the hand-over ends.
    result.transactionId = transactionId;
    const std::weak_ptr<bool> alive = m_life;
    try {
        if (!client->hasEndpoint()) {
            auto init = client->initialize();
            co_await init;
        }
        // Another account signed in meanwhile: its session is not this purchase's, so the
        // transaction stays held for the buyer's next session.
        if (!sessionIsBuyers(*client, request)) {
            paymentLog(QStringLiteral("Apple IAP: Another account is signed in; transaction kept for its buyer"));
            result.outcome = Outcome::HandOverFailed;
            result.errorText = texts->appleInAppPurchaseFailed();
            co_return result;
        }
        // Reached when the client has no token or already the buyer's, so no other session is
        // replaced.
        client->setToken(request.authToken);
        client->applyRoomId();
        paymentLog(QStringLiteral("Apple IAP: Sending to backend for verification"));
        std::optional<QString> promo;
        if (request.promoCode && !request.promoCode->isEmpty())
            promo = request.promoCode;
        auto pay = PaymentApi(*client).createPayment(request.orderId, QStringLiteral("apple"), transactionId, promo);
        const JsonResponse reply = co_await pay;
        paymentLog(QStringLiteral("Apple IAP: Backend response: success=%1, status=%2")
                       .arg(QLatin1String(reply.code == 0 ? "true" : "false"), storeStatusForLog(reply.data)));
        if (reply.code != 0 || !reply.data) {
            // An earlier hand-over may have reached the server with its answer lost: an order
            // the server shows as paid has this transaction already.
            auto check = OrderApi::listsAsPaid(*client, request.orderId);
            const bool alreadyPaid = co_await check;
            if (alreadyPaid && !alive.expired()) {
                // The backend has the transaction by now, so the entry goes first and a failure to
                // finish it in the store is merely logged.
                release(request.orderId);
                auto finish = finishInStore(transactionId);
                co_await finish;
                result.outcome = Outcome::Paid;
                co_return result;
            }
            result.outcome = Outcome::Refused;
            result.errorText = apiFailureText(texts->errorTexts(), reply.code, reply.message);
            co_return result;
        }
        result.status = storeJsonText(*reply.data, "status");
        // A status such as "pending" ends as NotVerified with that word after the error text, and
        // the entry stays held.
        if (!storeStatusIsPaid(result.status)) {
            result.outcome = Outcome::NotVerified;
            result.errorText = texts->paymentVerificationFailed() + QStringLiteral(": ") + result.status;
            co_return result;
        }
        // Verified by the backend: the transaction is used up, whatever the confirmation does.
        if (alive.expired()) {
            // The client's members are out of reach, so the entry stays in the file. If a later
            // resend is refused, the paid-order check above can release it.
            result.outcome = Outcome::Paid;
            co_return result;
        }
        release(request.orderId);
        auto finish = finishInStore(transactionId);
        co_await finish;
        // Another account may have signed in during the waits since the first check, and the
        // confirmation would then run in its session. The order is paid either way.
        if (!sessionIsBuyers(*client, request)) {
            result.outcome = Outcome::Paid;
            co_return result;
        }
        paymentLog(QStringLiteral("Apple IAP: confirmOrder: orderId=") + request.orderId);
        auto confirm = OrderApi(*client).confirmOrder(request.orderId);
        co_await confirm;
        result.outcome = Outcome::Paid;
        co_return result;
    } catch (const std::exception &e) {
        paymentLog(QStringLiteral("Apple IAP error: ") + QString::fromStdString(e.what()));
    }
    result.outcome = Outcome::HandOverFailed;
    result.errorText = texts->appleInAppPurchaseFailed();
    co_return result;
}

// Runs after release(), so an error is logged and dropped: the order is already paid at the
// backend.
QCoro::Task<void> AppleIAP::finishInStore(QString transactionId)
{
    try {
        auto call = invoke(QStringLiteral("finishTransaction"), transactionArguments(transactionId));
        co_await call;
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Finish error: ") + QString::fromStdString(e.what()));
    }
}

// Sends the account's held transactions one after another and returns how many were paid. Zero can
// also mean that a pass is already running or the token is empty, so purchaseAndHandOver asks
// heldOrders again afterwards.
QCoro::Task<int> AppleIAP::handOverHeld(QString accountKey, QString authToken, ApiClient *client,
                                        const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    if (m_handingOver || authToken.isEmpty())
        co_return 0;
    if (!client)
        client = &ApiClient::instance();
    // Keeps a second pass from sending the same transactions side by side. It has to be cleared at
    // the end, or later passes would return 0 at once.
    m_handingOver = true;
    const std::weak_ptr<bool> alive = m_life;
    int credited = 0;
    for (const QString &order : heldOrders(accountKey)) {
        if (alive.expired())
            co_return credited;
        // Entry and promo code are read before the wait, because a release during handOver
        // replaces m_held and leaves this pointer dangling. An order released since the list was
        // made gives null and is skipped.
        const Json *entry = heldEntry(order);
        const std::optional<QString> transaction = heldTransaction(order);
        if (!entry || !transaction)
            continue;
        StoreHandOverRequest request;
        request.orderId = order;
        request.authToken = authToken;
        request.accountKey = accountKey;
        if (const QString promo = storeJsonText(*entry, "promo_code"); !promo.isEmpty())
            request.promoCode = promo;
        paymentLog(QStringLiteral("Apple IAP: Resending held transaction"));
        auto send = handOver(request, *transaction, client, texts.get());
        const StoreHandOverResult result = co_await send;
        if (result.paid())
            ++credited;
    }
    // With the client gone there is no flag left to clear.
    if (alive.expired())
        co_return credited;
    m_handingOver = false;
    co_return credited;
}

} // namespace tv
