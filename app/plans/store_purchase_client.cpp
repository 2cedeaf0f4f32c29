#include "plans/store_purchase_client.h"

#include <algorithm>
#include <memory>

#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include "backend/api_client.h"
#include "backend/endpoints/order_api.h"
#include "backend/endpoints/payment_api.h"
#include "backend/error_mapping.h"
#include "backend/models/order.h"
#include "channels/channel_errors.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "core/clock.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "plans/hand_over_rule.h"
#include "plans/held_store_purchases.h"
#include "plans/plan_list.h"
#include "session/account_call.h"

namespace tv {
namespace {

using namespace held_purchases;

// The caller's texts while they live, else the app's current ones: a language change during a
// purchase or hand-over frees the texts it started with.
class LiveTexts {
public:
    explicit LiveTexts(const AppLocalizations *texts) : m_texts(texts) {}
    const AppLocalizations *get() const { return Localization::textsOr(m_texts.data()); }
    const AppLocalizations *operator->() const { return get(); }

private:
    QPointer<const AppLocalizations> m_texts;
};

using held_purchases::iapLog;
void paymentLog(const QString &message) { devLog(lcPlans(), QStringLiteral("[Payment] ") + message); }

std::unique_ptr<AppleIAP> &sharedStoreClient()
{
    static std::unique_ptr<AppleIAP> client;
    return client;
}

Json transactionArguments(const QString &transactionId)
{
    Json arguments = Json::object();
    arguments["transactionId"] = transactionId.toStdString();
    return arguments;
}

// Kept out of the coroutines: GCC 12 mis-compiles braced JSON with literal keys inside them.
Json storeProductArguments(const QString &productId)
{
    Json arguments = Json::object();
    arguments["productId"] = productId.toStdString();
    return arguments;
}

// The store gives these back with the transaction while it is unfinished: a charge whose record
// was lost is handed over for its order, its buyer and with its promo.
Json purchaseArguments(const QString &productId, const QString &orderId, const QString &accountKey, const QString &promoCode)
{
    Json arguments = storeProductArguments(productId);
    if (!orderId.isEmpty())
        arguments["orderId"] = orderId.toStdString();
    if (!accountKey.isEmpty())
        arguments["account"] = accountKey.toStdString();
    if (!promoCode.isEmpty())
        arguments["promoCode"] = promoCode.toStdString();
    return arguments;
}

StoreProduct storeProductFrom(const Json &details)
{
    return StoreProduct{storeJsonText(details, "id"), storeJsonText(details, "title"), storeJsonText(details, "description"),
                        storeJsonText(details, "price")};
}

// The data's "status" as the log writes it: the text, "null" when absent.
QString storeStatusForLog(const std::optional<Json> &data)
{
    if (!data || !data->is_object() || !data->contains("status") || (*data)["status"].is_null())
        return QStringLiteral("null");
    const Json &status = (*data)["status"];
    return status.is_string() ? QString::fromStdString(status.get<std::string>()) : QString::fromStdString(status.dump());
}

bool storeStatusIsPaid(const QString &status)
{
    return status == QLatin1String("succeeded") || status == QLatin1String("completed");
}

// The order as the server lists it now; unknown when the listing failed.
QCoro::Task<ServerOrder> serverOrder(ApiClient *client, QString orderId, Bearer buyer)
{
    try {
        auto list = OrderApi(*client, std::move(buyer)).listOrders();
        const auto reply = co_await list;
        if (reply.code != 0 || !reply.data)
            co_return ServerOrder::Unknown;
        for (const Order &order : *reply.data) {
            if (order.id != orderId)
                continue;
            const QString status = order.status.toLower();
            if (status == QLatin1String("completed") || status == QLatin1String("complete"))
                co_return ServerOrder::Paid;
            if (status == QLatin1String("cancelled") || status == QLatin1String("canceled") || status == QLatin1String("failed"))
                co_return ServerOrder::Closed;
            co_return status == QLatin1String("pending") ? ServerOrder::Pending : ServerOrder::Other;
        }
        co_return ServerOrder::NotListed;
    } catch (const std::exception &e) {
        paymentLog(QStringLiteral("Apple IAP: order check error: ") + QString::fromStdString(e.what()));
    }
    co_return ServerOrder::Unknown;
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
    if (request.scope && !request.scope->isCurrent())
        return false;
    return !client.token() || client.token() == request.authToken;
}

// Readies the client for the buyer's requests; false when another account is signed in.
QCoro::Task<bool> prepareBuyersClient(ApiClient *client, StoreHandOverRequest request)
{
    if (!client->hasEndpoint()) {
        auto init = client->initialize();
        co_await init;
    }
    if (!sessionIsBuyers(*client, request)) {
        paymentLog(QStringLiteral("Apple IAP: Another account is signed in; transaction kept for its buyer"));
        co_return false;
    }
    client->applyRoomId();
    co_return true;
}

// The buyer's calls carry the buyer's own token; the session's token stays the session's.
// Within the buyer's session when the request names it: a reply landing after it ended is dropped
// (and the transaction stays held).
Bearer buyersBearer(const StoreHandOverRequest &request)
{
    if (request.scope)
        return AccountCall(AccountScope{request.authToken, request.accountKey, *request.scope}).bearer();
    return AccountCall::withToken(request.authToken).bearer();
}

// The buyer's order as the server lists it; unknown when another account is signed in, or the
// store client that asks ended meanwhile.
QCoro::Task<ServerOrder> buyersOrder(ApiClient *client, StoreHandOverRequest request, Lifetime::Token alive)
{
    try {
        auto prepare = prepareBuyersClient(client, request);
        const bool buyers = co_await prepare;
        if (!buyers || !alive)
            co_return ServerOrder::Unknown;
        auto check = serverOrder(client, request.orderId, buyersBearer(request));
        const ServerOrder order = co_await check;
        co_return order;
    } catch (const std::exception &e) {
        paymentLog(QStringLiteral("Apple IAP error: ") + QString::fromStdString(e.what()));
    }
    co_return ServerOrder::Unknown;
}

} // namespace

AppleIAP &AppleIAP::instance()
{
    auto &client = sharedStoreClient();
    if (!client)
        client = std::make_unique<AppleIAP>(Messenger::instance());
    return *client;
}

void AppleIAP::resetInstance() { sharedStoreClient().reset(); }

// Counts a store purchase of an order while it runs; its end takes the order's running mark away.
class AppleIAP::RunningPurchase {
public:
    RunningPurchase(AppleIAP &iap, QString orderId) : m_iap(iap), m_life(iap.m_life.token()), m_orderId(std::move(orderId))
    {
        ++m_iap.m_running[m_orderId];
    }
    ~RunningPurchase()
    {
        if (m_life)
            m_iap.endRunning(m_orderId);
    }
    RunningPurchase(const RunningPurchase &) = delete;
    RunningPurchase &operator=(const RunningPurchase &) = delete;

private:
    AppleIAP &m_iap;
    const Lifetime::Token m_life;
    const QString m_orderId;
};

AppleIAP::AppleIAP(Messenger &messenger)
    : m_messenger(messenger), m_heldFile(heldFile()), m_instance(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    refreshHeld();
}

AppleIAP::~AppleIAP()
{
    // Purchases still running here end with this client: their marks would hold the orders. What
    // only this process kept goes with that write (the store still has it unfinished otherwise).
    if (m_running.empty() && m_bought.empty())
        return;
    changeHeld([&](Json &held) {
        for (auto &account : held)
            if (account.is_object())
                for (auto &entry : account)
                    if (entry.is_object() && markIsInstance(entry, m_instance))
                        entry.erase("running");
    });
}

QCoro::Task<Json> AppleIAP::invoke(apphost::StoreMethod method, Json arguments)
{
    // The channel object lives in this frame, so the call never outlives it.
    const MethodChannel channel(QString::fromLatin1(kChannel), m_messenger);
    auto call = channel.invokeMethod(apphost::wireText(method), std::move(arguments));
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
        const Lifetime::Token alive = m_life.token();
        auto call = invoke(apphost::StoreMethod::IsAvailable, Json());
        const Json answer = co_await call;
        if (!alive)
            co_return false;
        const bool available = answer.is_boolean() && answer.get<bool>();
        iapLog(QStringLiteral("Store available: %1 (StoreKit 2)").arg(QLatin1String(available ? "true" : "false")));
        if (!available)
            co_return false;
        m_initialized = true;
        co_return true;
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Initialize error: ") + QString::fromStdString(e.what()));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> AppleIAP::purchase(QString productId, QString orderId, QString accountKey, QString promoCode)
{
    if (!isAppStoreDistribution()) {
        iapLog(QStringLiteral("Not Apple platform, cannot purchase"));
        co_return std::nullopt;
    }
    iapLog(QStringLiteral("Starting purchase for: ") + productId);
    try {
        auto call = invoke(apphost::StoreMethod::Purchase, purchaseArguments(productId, orderId, accountKey, promoCode));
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
        auto call = invoke(apphost::StoreMethod::QueryProduct, storeProductArguments(productId));
        const Json answer = co_await call;
        if (answer.is_object())
            co_return storeProductFrom(answer);
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Product query error: ") + QString::fromStdString(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<StoreHandOverResult> AppleIAP::purchaseAndHandOver(StoreHandOverRequest request, ApiClient *client,
                                                               const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    using Outcome = StoreHandOverResult::Outcome;
    if (!client)
        client = &ApiClient::instance();
    // Held purchases are kept per account: one bought without it could never be handed over again.
    if (!request.authToken || request.authToken->isEmpty() || request.accountKey.isEmpty())
        co_return storeFailure(Outcome::SessionExpired, texts->sessionExpired());

    const Lifetime::Token alive = m_life.token();
    const auto gone = [&] { return storeFailure(Outcome::HandOverFailed, texts->appleInAppPurchaseFailed()); };
    const RunningPurchase running(*this, request.orderId);
    // A transaction bought earlier for this order whose hand-over failed: send it again.
    auto resend = resendHeld(request, client, texts.get());
    if (std::optional<StoreHandOverResult> resent = co_await resend)
        co_return *resent;
    if (!alive)
        co_return gone();

    if (request.productId.isEmpty())
        co_return storeFailure(Outcome::ProductUnavailable, texts->productUnavailableForApplePay());
    // The account's earlier purchases go first; nothing is bought twice while one is held.
    if (!heldOrders(request.accountKey).empty()) {
        auto earlier = handOverHeld(request.accountKey, *request.authToken, client, texts.get(), request.scope);
        const HeldHandOverSummary summary = co_await earlier;
        if (!alive)
            co_return gone();
        if (summary.credited > 0) {
            QString told = texts->earlierStorePurchaseCredited();
            if (summary.promoDropped > 0)
                told += QLatin1Char('\n') + texts->storePromoNoLongerApplied();
            co_return storeFailure(Outcome::EarlierCredited, told);
        }
        if (!summary.refusedTexts.isEmpty())
            co_return storeFailure(Outcome::EarlierRefused, summary.refusedTexts.join(QLatin1Char('\n')));
    }
    // Marked running in the shared file before the store sheet opens; another instance holding or
    // running a purchase of the account wins.
    switch (claimRunning(request)) {
    case Claim::Claimed:
        break;
    case Claim::Busy:
        co_return storeFailure(Outcome::EarlierHeld, texts->earlierStorePurchaseHeld());
    case Claim::NotRecorded:
        co_return storeFailure(Outcome::NotRecorded, texts->storePurchaseNotRecorded(QFileInfo(m_heldFile).absolutePath()));
    }
    // Only a pending order is bought: one paid meanwhile (a hand-over in the background, another
    // instance) or gone on the server is not charged again.
    auto check = buyersOrder(client, request, alive);
    const ServerOrder order = co_await check;
    if (!alive)
        co_return gone();
    if (order == ServerOrder::Paid) {
        paymentLog(QStringLiteral("Apple IAP: Order already paid; nothing bought"));
        StoreHandOverResult paid;
        paid.outcome = Outcome::Paid;
        co_return paid;
    }
    if (order == ServerOrder::Closed || order == ServerOrder::Other || order == ServerOrder::NotListed)
        co_return storeFailure(Outcome::NotPending, texts->orderNoLongerPayable());
    if (order == ServerOrder::Unknown)
        co_return storeFailure(Outcome::OrderCheckFailed, texts->storeOrderCheckFailed());
    paymentLog(QStringLiteral("Apple IAP: Initializing"));
    auto init = initialize();
    const bool ready = co_await init;
    if (!alive)
        co_return gone();
    if (!ready)
        co_return storeFailure(Outcome::StoreUnavailable, texts->appleInAppPurchaseUnavailable());
    paymentLog(QStringLiteral("Apple IAP: Starting purchase"));
    auto buy = purchase(request.productId, request.orderId, request.accountKey, request.promoCode.value_or(QString()));
    const std::optional<QString> transaction = co_await buy;
    if (!alive)
        co_return gone();
    if (!transaction)
        co_return storeFailure(Outcome::NotPurchased, texts->purchaseCancelledOrFailed());
    paymentLog(QStringLiteral("Apple IAP: Purchase completed"));
    // Held from here on: the user has paid, whatever the backend says next (and in this process
    // when the file cannot take it).
    hold(request, *transaction);
    auto send = handOver(request, *transaction, client, texts.get());
    StoreHandOverResult result = co_await send;
    co_return result;
}

QCoro::Task<StoreHandOverResult> AppleIAP::handOverAgain(StoreHandOverRequest request, ApiClient *client,
                                                         const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    using Outcome = StoreHandOverResult::Outcome;
    if (!client)
        client = &ApiClient::instance();
    if (!request.authToken || request.authToken->isEmpty())
        co_return storeFailure(Outcome::SessionExpired, texts->sessionExpired());
    const Lifetime::Token alive = m_life.token();
    const RunningPurchase running(*this, request.orderId);
    const auto gone = [&] { return storeFailure(Outcome::HandOverFailed, texts->appleInAppPurchaseFailed()); };
    auto resend = resendHeld(request, client, texts.get());
    if (std::optional<StoreHandOverResult> resent = co_await resend)
        co_return *resent;
    if (!alive)
        co_return gone();
    // Nothing held any more: credited meanwhile, refused for good, or known to the caller only.
    auto check = buyersOrder(client, request, alive);
    const ServerOrder order = co_await check;
    StoreHandOverResult result;
    result.transactionId = request.transactionId;
    if (order == ServerOrder::Paid) {
        result.outcome = Outcome::Paid;
        co_return result;
    }
    if (!alive)
        co_return gone();
    bool refused = false;
    {
        const HeldLock lock(m_heldFile, "read");
        for (const Json &record : readJsonArray(refusedFile()).value_or(Json::array()))
            refused = refused || storeJsonText(record, "order") == request.orderId;
    }
    if (refused)
        co_return storeFailure(Outcome::RefusedForGood, texts->storePurchaseRefused(request.orderId));
    if (request.transactionId && !request.transactionId->isEmpty()) {
        paymentLog(QStringLiteral("Apple IAP: Resending the checkout's transaction"));
        hold(request, *request.transactionId);
        auto again = handOver(request, *request.transactionId, client, texts.get());
        result = co_await again;
        co_return result;
    }
    co_return gone();
}

QCoro::Task<std::optional<StoreHandOverResult>> AppleIAP::resendHeld(StoreHandOverRequest request, ApiClient *client,
                                                                     const AppLocalizations *texts)
{
    refreshHeld();
    // Only the buyer's own: another account's held order is never sent in this one's session.
    const Json *entry = heldEntryOf(request.accountKey, request.orderId);
    const QString transaction = entry ? storeJsonText(*entry, "transaction") : QString();
    if (transaction.isEmpty())
        co_return std::nullopt;
    const std::optional<QString> held = transaction;
    // Sent as it was bought (a promo the server refused is no longer kept).
    const QString promo = storeJsonText(*entry, "promo_code");
    request.promoCode = promo.isEmpty() ? std::nullopt : std::optional<QString>(promo);
    // Kept in this process only: the file may take it now.
    if (const Json *inFile = fileEntry(request.orderId); !inFile || !hasTransaction(*inFile))
        hold(request, *held);
    paymentLog(QStringLiteral("Apple IAP: Resending held transaction"));
    auto again = handOver(std::move(request), *held, client, texts);
    StoreHandOverResult result = co_await again;
    co_return result;
}

QCoro::Task<StoreHandOverResult> AppleIAP::handOver(StoreHandOverRequest request, QString transactionId, ApiClient *client,
                                                    const AppLocalizations *givenTexts)
{
    const LiveTexts texts(givenTexts);
    using Outcome = StoreHandOverResult::Outcome;
    StoreHandOverResult result;
    result.transactionId = transactionId;
    const Lifetime::Token alive = m_life.token();
    try {
        // Another account signed in meanwhile: its session is not this purchase's, so the
        // transaction stays held for the buyer's next session.
        // Each wait may outlive this client: nothing more is sent once it ended.
        const auto gone = [&] {
            result.outcome = Outcome::HandOverFailed;
            result.errorText = texts->appleInAppPurchaseFailed();
            return result;
        };
        auto prepare = prepareBuyersClient(client, request);
        const bool buyers = co_await prepare;
        if (!buyers || !alive)
            co_return gone();
        paymentLog(QStringLiteral("Apple IAP: Sending to backend for verification"));
        std::optional<QString> promo;
        if (request.promoCode && !request.promoCode->isEmpty())
            promo = request.promoCode;
        auto pay = PaymentApi(*client, buyersBearer(request))
                       .createPayment(request.orderId, QStringLiteral("apple"), transactionId, promo);
        const JsonResponse reply = co_await pay;
        paymentLog(QStringLiteral("Apple IAP: Backend response: success=%1, status=%2")
                       .arg(QLatin1String(reply.code == 0 ? "true" : "false"), storeStatusForLog(reply.data)));
        if (!alive)
            co_return gone();
        if (reply.code != 0 || !reply.data) {
            // An earlier hand-over may have reached the server with its answer lost: an order
            // the server shows as paid has this transaction already.
            auto check = serverOrder(client, request.orderId, buyersBearer(request));
            ServerOrder order = co_await check;
            // A conflict while the order is still pending (another hand-over of it on its way)
            // refuses nothing: what the order is now decides.
            if (reply.code == 409 && order == ServerOrder::Pending && alive) {
                auto again = serverOrder(client, request.orderId, buyersBearer(request));
                order = co_await again;
                if (order == ServerOrder::Pending)
                    order = ServerOrder::Unknown;
            }
            if (!alive)
                co_return gone();
            const bool promoSent = promo.has_value();
            switch (handOverVerdict(HandOverAnswer{reply.code, false, order, promoSent, reply.message})) {
            case HandOverVerdict::Credit: {
                auto finish = settleCredited(request, transactionId);
                co_await finish;
                result.outcome = Outcome::Paid;
                co_return result;
            }
            case HandOverVerdict::ResendWithoutPromo: {
                // The promo only adds cash-back to a purchase the store charged in full: sent once
                // without it, and the user told that it no longer applied.
                iapLog(QStringLiteral("Hand-over with promo refused for order %1: sent again without it").arg(request.orderId));
                dropHeldPromo(request.orderId);
                StoreHandOverRequest plain = request;
                plain.promoCode.reset();
                auto again = handOver(plain, transactionId, client, texts.get());
                result = co_await again;
                result.promoDropped = true;
                co_return result;
            }
            case HandOverVerdict::Release:
                // Without its record for support it stays held.
                if (releaseRefused(request, transactionId, reply.code, reply.message)) {
                    result.outcome = Outcome::RefusedForGood;
                    result.errorText = texts->storePurchaseRefused(request.orderId);
                    co_return result;
                }
                break;
            case HandOverVerdict::KeepHeld:
                break;
            }
            result.outcome = Outcome::Refused;
            result.errorText = apiFailureText(texts->errorTexts(), reply.code, reply.message);
            co_return result;
        }
        result.status = storeJsonText(*reply.data, "status");
        if (!storeStatusIsPaid(result.status)) {
            result.outcome = Outcome::NotVerified;
            result.errorText = texts->paymentVerificationFailed() + QStringLiteral(": ") + result.status;
            co_return result;
        }
        // Verified by the backend: paid, whatever the confirmation does, and never bought again.
        // The hold lasts until the confirmation is over, so an end meanwhile leaves it to be sent
        // again (the server then lists the order as paid).
        result.outcome = Outcome::Paid;
        if (sessionIsBuyers(*client, request)) {
            paymentLog(QStringLiteral("Apple IAP: confirmOrder: orderId=") + request.orderId);
            auto confirm = OrderApi::confirmPaidOrder(OrderApi(*client, buyersBearer(request)), request.orderId);
            const QString failure = co_await confirm;
            if (!failure.isEmpty())
                paymentLog(QStringLiteral("Apple IAP: confirmOrder error: ") + failure);
        }
        if (!alive)
            co_return result;
        auto finish = settleCredited(request, transactionId);
        co_await finish;
        co_return result;
    } catch (const std::exception &e) {
        paymentLog(QStringLiteral("Apple IAP error: ") + QString::fromStdString(e.what()));
    }
    result.outcome = Outcome::HandOverFailed;
    result.errorText = texts->appleInAppPurchaseFailed();
    co_return result;
}

QCoro::Task<bool> AppleIAP::finishInStore(QString transactionId)
{
    try {
        auto call = invoke(apphost::StoreMethod::FinishTransaction, transactionArguments(transactionId));
        co_await call;
        co_return true;
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Finish error: ") + QString::fromStdString(e.what()));
    }
    co_return false;
}

QCoro::Task<void> AppleIAP::settleCredited(StoreHandOverRequest request, QString transactionId)
{
    const Lifetime::Token alive = m_life.token();
    releaseCredited(request, transactionId);
    auto finish = finishInStore(transactionId);
    const bool finished = co_await finish;
    if (finished && alive)
        forgetCredited(transactionId);
}

QCoro::Task<int> AppleIAP::takeUpUnfinished(QString accountKey)
{
    if (!isAppStoreDistribution() || accountKey.isEmpty())
        co_return 0;
    const Lifetime::Token alive = m_life.token();
    Json open;
    try {
        auto call = invoke(apphost::StoreMethod::UnfinishedTransactions, Json());
        open = co_await call;
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("Unfinished transactions error: ") + QString::fromStdString(e.what()));
        co_return 0;
    }
    if (!alive || !open.is_array())
        co_return 0;
    refreshHeld();
    int taken = 0;
    QStringList credited;
    for (const Json &t : open) {
        const QString transaction = storeJsonText(t, "transactionId");
        const QString order = storeJsonText(t, "orderId");
        if (transaction.isEmpty())
            continue;
        // Credited, and seen so; only the store's finish was left.
        if (wasCredited(transaction)) {
            credited << transaction;
            continue;
        }
        if (order.isEmpty() || storeJsonText(t, "account") != accountKey || knowsTransaction(transaction))
            continue;
        iapLog(QStringLiteral("Unfinished transaction %1 of order %2 held again").arg(transaction, order));
        StoreHandOverRequest request;
        request.orderId = order;
        request.accountKey = accountKey;
        if (const QString promo = storeJsonText(t, "promoCode"); !promo.isEmpty())
            request.promoCode = promo;
        hold(request, transaction);
        ++taken;
    }
    for (const QString &transaction : credited) {
        iapLog(QStringLiteral("Credited transaction %1 finished in the store").arg(transaction));
        auto finish = finishInStore(transaction);
        const bool finished = co_await finish;
        if (!alive)
            co_return taken;
        if (finished)
            forgetCredited(transaction);
    }
    co_return taken;
}

QCoro::Task<HeldHandOverSummary> AppleIAP::handOverHeld(QString accountKey, QString authToken, ApiClient *client,
                                                        const AppLocalizations *givenTexts, std::optional<Epoch::Ticket> scope)
{
    const LiveTexts texts(givenTexts);
    HeldHandOverSummary summary;
    if (m_handingOver || authToken.isEmpty() || accountKey.isEmpty())
        co_return summary;
    if (!client)
        client = &ApiClient::instance();
    m_handingOver = true;
    const Lifetime::Token alive = m_life.token();
    for (const QString &order : heldOrders(accountKey)) {
        if (!alive)
            co_return summary;
        const Json *entry = heldEntryOf(accountKey, order);
        const QString transaction = entry ? storeJsonText(*entry, "transaction") : QString();
        if (transaction.isEmpty())
            continue;
        StoreHandOverRequest request;
        request.orderId = order;
        request.authToken = authToken;
        request.accountKey = accountKey;
        request.scope = scope;
        if (const QString promo = storeJsonText(*entry, "promo_code"); !promo.isEmpty())
            request.promoCode = promo;
        paymentLog(QStringLiteral("Apple IAP: Resending held transaction"));
        auto send = handOver(request, transaction, client, texts.get());
        const StoreHandOverResult result = co_await send;
        if (result.paid()) {
            ++summary.credited;
            summary.promoCredited = summary.promoCredited || (request.promoCode.has_value() && !result.promoDropped);
            summary.promoDropped += result.promoDropped ? 1 : 0;
        } else if (result.outcome == StoreHandOverResult::Outcome::RefusedForGood) {
            summary.refusedTexts << result.errorText;
        }
    }
    if (!alive)
        co_return summary;
    m_handingOver = false;
    co_return summary;
}

} // namespace tv
