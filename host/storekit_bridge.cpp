/*
 * Answers the calls of the store channel by running them against a storekit::Store. A call comes
 * in through the handler that setup installs; handleCall reads its method and arguments and
 * answers unusable ones on the spot. The rest goes to a static coroutine that owns the
 * MethodResult and a share of the store, so the answer can still go out when the bridge is gone.
 * Products and transactions go back as JSON, with transaction ids as decimal text in both
 * directions. A completed purchase stays open in the store until a separate finishTransaction call
 * names its id.
 */
#include "storekit_bridge.h"

#include <QPointer>

#include "bridge_support.h"
#include "channels/app_host_protocol.h"
#include "core/async.h"
#include "foundation/system_log.h"

namespace tv {

namespace {

const QString kTag = QString::fromUtf8("[StoreKitBridge] ");
const char *kAvailabilityProbe = "__storekit_availability_check__";

void log(const QString &message) { SystemLog::notice(QString::fromUtf8("StoreKitBridge"), kTag + message); }

QString describeStoreError(std::exception_ptr error) { return describeError<storekit::StoreError>(error); }

// "productId" of a map with text keys, when it is a text.
std::optional<QString> productIdOf(const Json &arguments)
{
    // Arguments that are null, a list or a plain value count as naming no product, the same as a
    // missing key or a number under it.
    if (!arguments.is_object())
        return std::nullopt;
    const auto it = arguments.find("productId");
    if (it == arguments.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The product a call names; none, with the call answered as refused, when it names none.
std::optional<QString> productOf(const MethodCall &call, const MethodResult &result)
{
    // A missing id is answered here, through the reference, so a caller that gets nullopt must
    // return without using the result again. With an id the result is still unanswered and the
    // caller has to pass it on.
    auto id = productIdOf(call.arguments);
    if (!id)
        result.error(QString::fromUtf8("INVALID_ARGS"), QString::fromUtf8("productId is required"));
    return id;
}

// A text member of the arguments; empty when absent or not a text.
QString textArgument(const Json &arguments, const char *key)
{
    if (!arguments.is_object())
        return {};
    const auto it = arguments.find(key);
    return it != arguments.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// "transactionId" of a map with text keys, when it is the decimal text of a transaction id.
std::optional<std::uint64_t> transactionIdOf(const Json &arguments)
{
    if (!arguments.is_object())
        return std::nullopt;
    const auto it = arguments.find("transactionId");
    if (it == arguments.end() || !it->is_string())
        return std::nullopt;
    bool ok = false;
    // The whole text must be a number that fits 64 bits: "42" gives 42, while "", "42x" or a
    // number too large leaves ok false. A JSON number was already turned down above, since ids
    // travel as text.
    const std::uint64_t id = QString::fromStdString(it->get<std::string>()).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

// Kept out of the coroutines: GCC 12 mis-compiles braced JSON with literal keys inside them.
Json productDetails(const storekit::Product &p)
{
    // Every element is a pair that starts with a text, which is what makes these braces build an
    // object; one element of another shape would turn the whole into an array.
    return Json{{"id", p.id.toStdString()},
                {"price", p.displayPrice.toStdString()},
                {"title", p.displayName.toStdString()},
                {"description", p.description.toStdString()}};
}

// The id goes out as text because a reader that keeps numbers as doubles loses digits above 2^53.
// transactionIdOf reads the same form back: 42 becomes "42" and then 42 again.
Json unfinishedList(const std::vector<storekit::Transaction> &open)
{
    // Starting from an array makes an empty store answer [] rather than null.
    Json list = Json::array();
    for (const storekit::Transaction &t : open) {
        Json entry = Json::object();
        entry["transactionId"] = QString::number(t.id).toStdString();
        entry["productId"] = t.productId.toStdString();
        entry["orderId"] = t.orderId.toStdString();
        entry["account"] = t.account.toStdString();
        // The key is left out when there is no code, whereas the other four are present even when
        // their text is empty.
        if (!t.promoCode.isEmpty())
            entry["promoCode"] = t.promoCode.toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace

StoreKitBridge::StoreKitBridge(std::shared_ptr<storekit::Store> store)
    : m_store(store ? std::move(store) : storekit::Store::shared())
{
}

void StoreKitBridge::setup(Messenger &messenger)
{
    methodChannel.emplace(channelName, messenger);
    // The handler holds a weak pointer, so a call that arrives after the bridge is destroyed is
    // answered as not implemented instead of reaching a dead object.
    const QPointer<StoreKitBridge> weak(this);
    methodChannel->setMethodCallHandler([weak](const MethodCall &call, MethodResult result) {
        if (weak)
            weak->handleCall(call, std::move(result));
        else
            result.notImplemented();
    });
}

// Each path either answers the result or moves it into one coroutine, never both. The arguments
// are read out before the coroutine starts, because call is a reference that need not last until
// the store answers.
void StoreKitBridge::handleCall(const MethodCall &call, MethodResult result)
{
    using apphost::StoreMethod;
    const std::optional<StoreMethod> method = apphost::storeMethodNamed(call.method);
    if (!method) {
        result.notImplemented();
        return;
    }
    switch (*method) {
    case StoreMethod::IsAvailable:
        fireAndForget(isAvailable(m_store, std::move(result)), kTag);
        return;
    case StoreMethod::UnfinishedTransactions:
        fireAndForget(unfinishedTransactions(m_store, std::move(result)), kTag);
        return;
    case StoreMethod::FinishTransaction: {
        const auto id = transactionIdOf(call.arguments);
        if (!id) {
            result.error(QString::fromUtf8("INVALID_ARGS"), QString::fromUtf8("transactionId is required"));
            return;
        }
        fireAndForget(finishTransaction(m_store, *id, std::move(result)), kTag);
        return;
    }
    case StoreMethod::QueryProduct:
        if (const auto id = productOf(call, result))
            fireAndForget(queryProduct(m_store, *id, std::move(result)), kTag);
        return;
    case StoreMethod::Purchase:
        // Just the product id is required: a missing orderId, account or promoCode becomes an
        // empty text and the purchase goes ahead.
        if (const auto id = productOf(call, result))
            fireAndForget(purchase(m_store, *id,
                                   storekit::PurchaseOptions{textArgument(call.arguments, "orderId"),
                                                             textArgument(call.arguments, "account"),
                                                             textArgument(call.arguments, "promoCode")},
                                   std::move(result)),
                          kTag);
        return;
    case StoreMethod::IsProductAvailable:
        if (const auto id = productOf(call, result))
            fireAndForget(isProductAvailable(m_store, *id, std::move(result)), kTag);
        return;
    }
}

// Waits for one look-up, drops what it returns and answers true, whether it found products or
// threw.
QCoro::Task<void> StoreKitBridge::isAvailable(std::shared_ptr<storekit::Store> store, MethodResult result)
{
    try {
        const QStringList probe{QString::fromLatin1(kAvailabilityProbe)};
        co_await store->products(probe);
    } catch (...) {
        // Reaching the store at all is what counts.
    }
    result.success(true);
}

// Three outcomes reach the caller: the details of the first product, null when the store does not
// know the id, and QUERY_ERROR when the look-up itself throws.
QCoro::Task<void> StoreKitBridge::queryProduct(std::shared_ptr<storekit::Store> store, QString id, MethodResult result)
{
    // Operands live in locals: GCC 12 destroys some temporaries of a co_await expression twice.
    const QStringList ids(id);
    std::vector<storekit::Product> products;
    try {
        products = co_await store->products(ids);
    } catch (...) {
        const QString description = describeStoreError(std::current_exception());
        log(QString::fromUtf8("queryProduct error: ") + description);
        result.error(QString::fromUtf8("QUERY_ERROR"), description);
        co_return;
    }
    if (products.empty()) {
        result.success(Json());
        co_return;
    }
    result.success(productDetails(products.front()));
}

// Looks the product up first, because the store buys a Product and not an id. The answer is the
// transaction id as text, or null when the purchase ended without a transaction to hand over; a
// throw from either store call becomes PURCHASE_ERROR.
QCoro::Task<void> StoreKitBridge::purchase(std::shared_ptr<storekit::Store> store, QString id, storekit::PurchaseOptions options,
                                           MethodResult result)
{
    const QStringList ids(id);
    storekit::PurchaseResult outcome;
    try {
        const auto products = co_await store->products(ids);
        if (products.empty()) {
            log(QString::fromUtf8("Product not found: ") + id);
            result.error(QString::fromUtf8("PRODUCT_NOT_FOUND"), QString::fromUtf8("Product not found: ") + id);
            co_return;
        }
        // A copy in a local of its own, so that the await below takes no temporary as operand.
        const storekit::Product chosen = products.front();
        outcome = co_await store->purchase(chosen, options);
    } catch (...) {
        const QString description = describeStoreError(std::current_exception());
        log(QString::fromUtf8("Purchase error: ") + description);
        result.error(QString::fromUtf8("PURCHASE_ERROR"), description);
        co_return;
    }

    using Kind = storekit::PurchaseResult::Kind;
    // A success that carries no verification fails this test and the two kinds below as well, so
    // it ends in the last branch and is answered with null.
    if (outcome.kind == Kind::Success && outcome.verification) {
        const auto &verification = *outcome.verification;
        // An unverified transaction is reported as an error and its id is not handed out, so the
        // caller gets nothing here to finish it with.
        if (!verification.verified) {
            log(QString::fromUtf8("Purchase unverified: ") + verification.verificationError);
            result.error(QString::fromUtf8("VERIFICATION_FAILED"),
                         QString::fromUtf8("Transaction verification failed: ") + verification.verificationError);
            co_return;
        }
        // Left unfinished: the App finishes it through "finishTransaction" once the backend
        // has verified it, so until then the store still holds it for the user.
        log(QString::fromUtf8("Purchase completed"));
        result.success(QString::number(verification.transaction.id).toStdString());
    } else if (outcome.kind == Kind::UserCancelled) {
        log(QString::fromUtf8("Purchase cancelled by user"));
        result.success(Json());
    } else if (outcome.kind == Kind::Pending) {
        log(QString::fromUtf8("Purchase pending"));
        // The same null as for a cancelled purchase: the caller cannot tell the two apart, and the
        // difference shows in the log alone.
        result.success(Json());
    } else {
        log(QString::fromUtf8("Unknown purchase result"));
        result.success(Json());
    }
}

// The id is the one purchase or unfinishedTransactions gave out. A throw from the store is
// answered as FINISH_ERROR, so true means that the store accepted the call.
QCoro::Task<void> StoreKitBridge::finishTransaction(std::shared_ptr<storekit::Store> store, std::uint64_t id, MethodResult result)
{
    try {
        co_await store->finish(id);
    } catch (...) {
        const QString description = describeStoreError(std::current_exception());
        log(QString::fromUtf8("finishTransaction error: ") + description);
        result.error(QString::fromUtf8("FINISH_ERROR"), description);
        co_return;
    }
    log(QString::fromUtf8("Transaction finished: ") + QString::number(id));
    result.success(true);
}

QCoro::Task<void> StoreKitBridge::unfinishedTransactions(std::shared_ptr<storekit::Store> store, MethodResult result)
{
    std::vector<storekit::Transaction> open;
    try {
        // The list is declared outside the try block so that the answer is built after it: the
        // catch below then covers the store's failure and not the conversion to JSON.
        open = co_await store->unfinished();
    } catch (...) {
        const QString description = describeStoreError(std::current_exception());
        log(QString::fromUtf8("unfinishedTransactions error: ") + description);
        result.error(QString::fromUtf8("QUERY_ERROR"), description);
        co_return;
    }
    result.success(unfinishedList(open));
}

// Unlike queryProduct, a failed look-up is no error to the caller: it answers false, the same as
// an unknown product, and leaves the reason in the log.
QCoro::Task<void> StoreKitBridge::isProductAvailable(std::shared_ptr<storekit::Store> store, QString id, MethodResult result)
{
    const QStringList ids(id);
    try {
        const auto products = co_await store->products(ids);
        result.success(!products.empty());
    } catch (...) {
        log(QString::fromUtf8("isProductAvailable error: ") + describeStoreError(std::current_exception()));
        result.success(false);
    }
}

} // namespace tv
