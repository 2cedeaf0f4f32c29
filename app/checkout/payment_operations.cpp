// The checkout's backend operations: order or subscription, payment, card token, status polling
// and the cancellation of the pending order.
#include "checkout/payment_screen.h"

#include <QQuickItem>

#include "backend/api_client.h"
#include "backend/endpoints/order_api.h"
#include "backend/endpoints/payment_api.h"
#include "backend/endpoints/subscription_api.h"
#include "backend/error_mapping.h"
#include "checkout/card_token_client.h"
#include "checkout/payment_methods.h"
#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "plans/plan_list.h"
#include "plans/store_purchase_client.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "session/membership_holder.h"

namespace tv {
namespace {

// Opens the log lines here and also names the detached tasks handed to fireAndForget.
const QString kPaymentTag = QStringLiteral("[Payment] ");
// Shared by both cancel paths, which show it on the error step and through the messenger.
const QString kCancelFailedText = QStringLiteral("Could not cancel the pending order on the server. Please try again.");

QString logValue(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }
QString logFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A member as text (numbers in their text form); none when absent or null.
std::optional<QString> textMember(const Json &map, const char *key)
{
    // Data that is no object is treated like an object without the member, so callers may pass a
    // reply's data or a plan without checking its shape.
    const Json *v = map.is_object() ? jsonMember(map, key) : nullptr;
    if (!v)
        return std::nullopt;
    return toQString(textForm(*v));
}

QString exceptionText(const std::exception &error) { return QString::fromUtf8(error.what()); }

// What the order is charged at, when its reply says: its unit price times the quantity.
std::optional<double> orderCharge(const Order &order)
{
    // A price of 1500 with a quantity of 2 gives 3000. A missing price, or one sent as text, gives
    // none rather than zero.
    const Json *price = jsonMember(order.source, "price");
    if (!price || !price->is_number())
        return std::nullopt;
    return price->get<double>() * double(order.amount);
}

// The response log's members of a reply that carries a "status".
QString describeStatus(const JsonResponse &reply)
{
    // A reply without data is read as JSON null and so logs "status=null".
    return QStringLiteral("status=") + logValue(textMember(reply.data.value_or(Json(nullptr)), "status"));
}

} // namespace

// Gets the session ready before a backend call. False means the caller just returns: either the
// checkout is gone or over, or accountGone() has already dealt with the missing account.
QCoro::Task<bool> PaymentScreenState::prepareCall()
{
    // The checkout can be destroyed while a coroutine waits. The guarded pointer turns null then,
    // so it is tested after a wait before members are touched again.
    QPointer<PaymentScreenState> self(this);
    auto prepare = m_flow->prepare();
    const bool ready = co_await prepare;
    if (!self || !live())
        co_return false;
    if (!ready)
        accountGone();
    co_return ready;
}

// Opening checks shared by orders and subscriptions. Without a token the caller stops at once,
// since the reason is already on the error step.
std::optional<QString> PaymentScreenState::beginCreation(bool alreadyPending, const QString &pendingText)
{
    if (alreadyPending) {
        showError(pendingText);
        return std::nullopt;
    }
    // A new creation starts unpaid; left set, the flag would make the cancel paths skip deleting
    // the new order.
    m_isPaid = false;
    setStep(Step::processing);
    if (!m_flow->hasProvider()) {
        showError(texts()->unableToConnectToServer());
        return std::nullopt;
    }
    std::optional<QString> token = m_flow->token();
    if (!token)
        showError(texts()->loginToPurchase());
    return token;
}

// An unavailable method closes the whole checkout, while other refusals stay on the error step
// with a text for their code and message.
void PaymentScreenState::showPaymentFailure(std::int64_t code, const QString &message)
{
    if (isPaymentMethodUnavailableError(message))
        closeWithMethodUnavailable();
    else
        showError(failureText(code, message));
}

// The same choice for a call that threw, judged by the exception's text.
void PaymentScreenState::showPaymentException(const std::exception &error)
{
    if (isPaymentMethodUnavailableError(exceptionText(error)))
        closeWithMethodUnavailable();
    else
        showError(errorTextOf(error));
}

// Runs createOrder and keeps count of it, so that closeWithCancel can wait until the order's id is
// known.
QCoro::Task<void> PaymentScreenState::startOrder()
{
    QPointer<PaymentScreenState> self(this);
    ++m_orderStarts;
    try {
        auto create = createOrder();
        co_await create;
    } catch (const std::exception &e) {
        // Swallowed here so that the count below still falls and the signal still goes out;
        // otherwise a waiting closeWithCancel would not wake.
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("order start: ") + exceptionText(e));
    }
    if (!self)
        co_return;
    --m_orderStarts;
    emit orderStartDone();
}

// The common course of a backend call: prepare the session, send, log, check, then hand the reply
// to `use`. The callables are taken by value so that they live in the coroutine's frame through
// its waits. Those that capture the checkout run only after it was found alive. `failure` decides
// whether an unavailable method may close the checkout or a refusal simply shows an error.
template <typename T>
QCoro::Task<void> PaymentScreenState::callBackend(QString name, CallFailure failure,
                                                  std::function<QCoro::Task<ApiResponse<T>>()> send,
                                                  std::function<QString(const ApiResponse<T> &)> describe,
                                                  std::function<void(const ApiResponse<T> &)> use)
{
    QPointer<PaymentScreenState> self(this);
    try {
        auto prepare = prepareCall();
        if (!co_await prepare || !self)
            co_return;
        auto call = send();
        const ApiResponse<T> reply = co_await call;
        // An answer that arrives after the checkout has ended is dropped without a trace in its
        // state.
        if (!self || !live())
            co_return;
        // Checked before the code, because such a reply is a matter of the account and not of the
        // payment.
        if (reply.scopeEnded) {
            accountGone();
            co_return;
        }
        devLog(lcCheckout(),
               kPaymentTag + name + QStringLiteral(" response: success=") + logFlag(reply.code == 0) + QStringLiteral(", ")
                   + describe(reply));
        // Code 0 without data counts as a failure too, which is why `use` may read reply.data
        // without a test.
        if (reply.code != 0 || !reply.data) {
            if (failure == CallFailure::payment)
                showPaymentFailure(reply.code, reply.message);
            else
                showError(failureText(reply.code, reply.message));
            co_return;
        }
        // Inside the try on purpose: an exception thrown while reading the reply ends on the same
        // error path as a failed call.
        use(reply);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        devLog(lcCheckout(), kPaymentTag + name + QStringLiteral(" error: ") + exceptionText(e));
        if (failure == CallFailure::payment)
            showPaymentException(e);
        else
            showError(errorTextOf(e));
    }
}

// Shows the processing step and tells whether there is an account to pay with. The callers test
// the result and do not use the token's text; without one the error is already shown.
std::optional<QString> PaymentScreenState::beginPaymentCall()
{
    setStep(Step::processing);
    std::optional<QString> account = m_flow->hasProvider() ? m_flow->token() : std::nullopt;
    if (!account)
        showError(texts()->sessionExpired());
    return account;
}

QCoro::Task<void> PaymentScreenState::createOrder()
{
    if (m_config.isSubscription) {
        auto sub = createSubscription();
        co_await sub;
        co_return;
    }
    // While an order id is still held a second order is refused with the request to cancel the
    // first, so the id has to be cleared before a new start.
    const std::optional<QString> token = beginCreation(m_orderId.has_value(), texts()->pendingOrderMustBeCancelled());
    if (!token)
        co_return;
    auto run = callBackend<Order>(
        QStringLiteral("createOrder"), CallFailure::plain,
        [this] {
            const QString productId = textMember(m_config.plan, "id").value_or(QString());
            devLog(lcCheckout(),
                   kPaymentTag + QStringLiteral("createOrder: productId=%1, quantity=%2").arg(productId).arg(m_config.quantity));
            return m_flow->call().api<OrderApi>().createOrder(productId, m_config.quantity);
        },
        [](const ApiResponse<Order> &reply) {
            return QStringLiteral("orderId=") + (reply.data ? reply.data->id : QStringLiteral("null"));
        },
        [this](const ApiResponse<Order> &reply) {
            // Stored before the rest of the reply is read, so if a later line fails the cancel
            // paths still know which order to delete.
            m_orderId = reply.data->id;
            m_orderCharge = orderCharge(*reply.data);
            m_availableMethods = reply.data->paymentMethods;
            if (reply.data->pk)
                m_publishableKey = decodePublishableKey(*reply.data->pk);
            // The methods appear without waiting for the store; its price is asked in a detached
            // task and replaces the configured one when it arrives.
            setStep(Step::selectMethod);
            if (isAppStoreDistribution())
                fireAndForget(askStorePrice(), kPaymentTag);
        });
    co_await run;
}

// Fetches the store's price text for the plan. Without a sku, a product or a text m_storePrice
// stays as it is, and the label keeps its fallback.
QCoro::Task<void> PaymentScreenState::askStorePrice()
{
    const QString sku = textMember(m_config.plan, "apple_sku").value_or(QString());
    if (sku.isEmpty())
        co_return;
    QPointer<PaymentScreenState> self(this);
    auto query = AppleIAP::instance().queryProduct(sku);
    const std::optional<StoreProduct> product = co_await query;
    if (!self || !live() || !product || product->displayPrice.isEmpty())
        co_return;
    m_storePrice = product->displayPrice;
    emit changed();
}

// The subscription's counterpart to the order: it also ends on the method step, but keeps a
// payment intent id, which confirming and polling depend on.
QCoro::Task<void> PaymentScreenState::createSubscription()
{
    const std::optional<QString> token = beginCreation(m_subscriptionId.has_value(), texts()->subscriptionInProgress());
    if (!token)
        co_return;
    auto run = callBackend<Json>(
        QStringLiteral("createSubscription"), CallFailure::plain,
        [this] {
            // The configured plan name goes first, then the plan's own "name", then an empty text.
            const QString plan = m_config.subscriptionPlanName.value_or(textMember(m_config.plan, "name").value_or(QString()));
            devLog(lcCheckout(), kPaymentTag + QStringLiteral("createSubscription: plan=") + plan);
            return m_flow->call().api<SubscriptionApi>().createSubscription(plan);
        },
        &describeStatus,
        [this](const JsonResponse &reply) {
            const Json &data = *reply.data;
            m_subscriptionId = textMember(data, "subscription_id");
            m_paymentIntentId = textMember(data, "payment_intent_id");
            if (auto pk = textMember(data, "pk"); pk && !pk->isEmpty())
                m_publishableKey = decodePublishableKey(*pk);
            // The reply's methods are not consulted: a subscription is offered the card alone.
            m_availableMethods = {QStringLiteral("card")};
            setStep(Step::selectMethod);
        });
    co_await run;
}

// Sends the chosen method down its path: card entry, store purchase, subscription confirmation or
// a backend payment. A card comes through twice, first without a token, which opens the card step,
// then from payByCard with one.
QCoro::Task<void> PaymentScreenState::createPayment(std::optional<QString> token)
{
    // Cancelled while the card's token was on its way: nothing is paid after that.
    if (!m_selectedMethod || m_isClosing)
        co_return;
    // Orders and subscriptions keep separate ids, and nothing is paid before the matching one has
    // arrived.
    const std::optional<QString> id = m_config.isSubscription ? m_subscriptionId : m_orderId;
    if (!id)
        co_return;
    QPointer<PaymentScreenState> self(this);
    // A promo code still being applied goes with the payment or not at all: its answer comes first.
    if (m_promo->applying()) {
        setStep(Step::processing);
        co_await nextEmission(m_promo, &PaymentPromo::settled);
        if (!self || !live() || m_isClosing)
            co_return;
        // The settled promo decides the price the balance has to cover. If it falls short now, the
        // choice is dropped and the user picks again.
        if (m_selectedMethod == QLatin1String("balance") && !balanceSufficient()) {
            m_selectedMethod.reset();
            setStep(Step::selectMethod);
            co_return;
        }
    }
    const QString method = *m_selectedMethod;
    // With the whole price taken off there is nothing to collect: the card step and the store are
    // skipped, and the call goes to the backend without asking for a token.
    const bool fullDiscount = m_promo->discount() == 100;
    if (method == QLatin1String("card") && !token && !fullDiscount) {
        setStep(Step::cardInput);
        co_return;
    }
    if (method == QLatin1String("apple") && !fullDiscount) {
        const std::optional<QString> &code = m_promo->code();
        // An empty code counts as none. It is recorded before the purchase starts, as the result
        // reports this value and not the promo field.
        m_paymentPromo = code && !code->isEmpty() ? code : std::nullopt;
        auto store = runStorePurchase();
        co_await store;
        co_return;
    }
    if (m_config.isSubscription) {
        auto confirm = confirmSubscription(token);
        co_await confirm;
        co_return;
    }
    const std::optional<QString> account = beginPaymentCall();
    if (!account)
        co_return;
    auto run = callBackend<Json>(
        QStringLiteral("createPayment"), CallFailure::payment,
        [this, method, token] {
            // Read when the call is sent, after the session was prepared, so it reflects the promo
            // as it stands at that moment.
            const std::optional<QString> &code = m_promo->code();
            const bool hasPromo = code && !code->isEmpty();
            devLog(lcCheckout(),
                   kPaymentTag
                       + QStringLiteral("createPayment: orderId=%1, method=%2, hasToken=%3, hasPromo=%4")
                             .arg(*m_orderId, method, logFlag(token.has_value()), logFlag(hasPromo)));
            // The result tells what the payment carried, not what was applied after it went.
            m_paymentPromo = hasPromo ? code : std::nullopt;
            return m_flow->call().api<PaymentApi>().createPayment(*m_orderId, method, token, m_paymentPromo);
        },
        [](const JsonResponse &reply) {
            const Json data = reply.data.value_or(Json(nullptr));
            return QStringLiteral("paymentId=%1, status=%2")
                .arg(logValue(textMember(data, "id")), logValue(textMember(data, "status")));
        },
        [this](const JsonResponse &reply) {
            const Json &data = *reply.data;
            // Polling asks by this id; an order's status check sends nothing without it.
            m_paymentId = jsonInt64(data, "id");
            const QString status = textMember(data, "status").value_or(QString());
            m_redirectUrl = textMember(data, "redirect_url");
            // The member may be missing, which leaves the discount untouched. If present it has to
            // be an integer; the exception is caught in callBackend and shown as a payment error.
            if (const Json *discount = jsonMember(data, "promo_discount")) {
                if (!isJsonInt64(*discount))
                    throw TypeError("promo_discount is not an integer");
                m_promo->setDiscount(int(discount->get<std::int64_t>()));
            }
            handlePaymentReply(status);
        });
    // Counted so that closeWithCancel waits for the answer before it thinks of deleting the order.
    auto counted = countPaymentCall(std::move(run));
    co_await counted;
}

// Takes the first answer to a payment or a confirmation. Paid finishes at once, a redirect address
// leads to the QR step, and what remains is left to the status checks. m_redirectUrl must be set
// before the call.
void PaymentScreenState::handlePaymentReply(const QString &status)
{
    if (paymentStatusKind(status) == PaymentStatusKind::paid) {
        onPaymentSucceeded();
    } else if (m_redirectUrl && !m_redirectUrl->isEmpty()) {
        // A desktop shows the payment page as a QR code for the phone; polling follows it.
        setStep(Step::qrCode);
        // Follows setStep because startPolling leaves the QR step standing but turns other steps,
        // except redirecting, into polling.
        startPolling();
    } else {
        startPolling();
    }
}

// Confirms the payment intent of the subscription with the chosen method; the reply then takes the
// same way as an order's payment.
QCoro::Task<void> PaymentScreenState::confirmSubscription(std::optional<QString> token)
{
    const std::optional<QString> account = beginPaymentCall();
    if (!account)
        co_return;
    auto run = callBackend<Json>(
        QStringLiteral("confirmSubscription"), CallFailure::payment,
        [this, token]() -> QCoro::Task<JsonResponse> {
            devLog(lcCheckout(),
                   kPaymentTag
                       + QStringLiteral("confirmSubscription: subscriptionId=%1, method=%2, hasToken=%3")
                             .arg(logValue(m_subscriptionId), logValue(m_selectedMethod), logFlag(token.has_value())));
            // Thrown rather than returned, so that callBackend logs it and shows the error step
            // like any failed call.
            if (!m_paymentIntentId || !m_selectedMethod)
                throw Exception("missing payment intent or method");
            return m_flow->call().api<SubscriptionApi>().confirmSubscription(m_subscriptionId.value_or(QString()),
                                                                             *m_paymentIntentId, *m_selectedMethod, token);
        },
        &describeStatus,
        [this](const JsonResponse &reply) {
            const Json &data = *reply.data;
            const QString status = textMember(data, "status").value_or(QString());
            m_redirectUrl = textMember(data, "redirect_url");
            // Later status checks ask by this id, so a new one takes over; a missing or empty one
            // leaves the old in place.
            if (auto intent = textMember(data, "payment_intent_id"); intent && !intent->isEmpty())
                m_paymentIntentId = intent;
            handlePaymentReply(status);
        });
    auto counted = countPaymentCall(std::move(run));
    co_await counted;
}

// Keeps m_paymentCalls raised while `call` runs. The task must not throw, or the count would stay
// up and closeWithCancel would go on waiting; callBackend meets this by catching std::exception
// itself.
QCoro::Task<void> PaymentScreenState::countPaymentCall(QCoro::Task<void> call)
{
    QPointer<PaymentScreenState> self(this);
    ++m_paymentCalls;
    co_await call;
    if (!self)
        co_return;
    --m_paymentCalls;
    emit paymentCallDone();
}

// Exchanges the card for a token, then enters createPayment again with it. If no token comes back,
// createStripeToken has already shown why, unless the checkout itself has ended.
QCoro::Task<void> PaymentScreenState::payByCard()
{
    QPointer<PaymentScreenState> self(this);
    setStep(Step::processing);
    auto request = createStripeToken();
    const std::optional<QString> token = co_await request;
    if (!self || !live() || !token)
        co_return;
    auto pay = createPayment(token);
    co_await pay;
}

QCoro::Task<std::optional<QString>> PaymentScreenState::createStripeToken()
{
    QPointer<PaymentScreenState> self(this);
    // The key comes with the order's or subscription's reply; without it no card request can be
    // made.
    if (!m_publishableKey) {
        showError(texts()->paymentConfigurationError());
        co_return std::nullopt;
    }
    // Card details that cannot be put together are reported as a wrong expiry date.
    std::optional<CardDetails> card = m_card->details();
    if (!card) {
        showError(texts()->invalidExpiryDate());
        co_return std::nullopt;
    }
    const QString key = *m_publishableKey;
    devLog(lcCheckout(), kPaymentTag + QStringLiteral("createStripeToken: submitting card to Stripe"));
    try {
        auto request = requestCardToken(std::move(*card), key);
        const CardTokenOutcome outcome = co_await request;
        if (!self || !live())
            co_return std::nullopt;
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("createStripeToken response: statusCode=%1").arg(outcome.statusCode));
        // Both are required, the status 200 and a token that is not empty; everything else falls
        // through to the error below.
        if (outcome.statusCode == 200 && outcome.token && !outcome.token->isEmpty()) {
            std::optional<QString> token = outcome.token;
            co_return token;
        }
        // A reply without a token (even a 200 one) must not leave the checkout spinning.
        const QString message = outcome.processorMessage.value_or(texts()->failedToProcessCard());
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("createStripeToken error: ") + message);
        showError(message);
    } catch (const std::exception &e) {
        if (!self)
            co_return std::nullopt;
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("createStripeToken error: ") + exceptionText(e));
        showError(texts()->failedToProcessCard() + QStringLiteral(": ") + exceptionText(e));
    }
    co_return std::nullopt;
}

// Runs the store's purchase through a hook, which gets a guarded pointer to the checkout and may
// be missing. No result comes back here.
QCoro::Task<void> PaymentScreenState::runStorePurchase()
{
    StorePurchase hook = storePurchase();
    if (!hook) {
        showError(texts()->appleInAppPurchaseFailed());
        co_return;
    }
    QPointer<PaymentScreenState> self(this);
    // While the store purchase runs the order is never deleted, whatever closes the checkout.
    ++m_storePurchases;
    auto run = hook(self);
    co_await run;
    // Lowered only while the checkout exists. From here cancelOrder no longer holds the order back
    // on account of this counter.
    if (self)
        --m_storePurchases;
}

void PaymentScreenState::promoWithdrawn()
{
    // No cash-back follows, so the result does not send the shop to the wallet.
    m_promo->withdraw();
    // The carried code was noted before the purchase and is separate from the applied one, so both
    // have to go for the result to show none.
    m_paymentPromo.reset();
    emit changed();
}

// --- polling ---

void PaymentScreenState::startPolling()
{
    if (!live())
        return;
    // Each start gets the full number of checks, whatever an earlier round has used up.
    m_pollCount = 0;
    // Ends a ticker from an earlier start, so that two do not drive the checks side by side.
    m_pollTicker.cancel();
    const int seconds = int(PaymentTimings::pollInterval.count() / 1000);
    devLog(lcCheckout(),
           kPaymentTag
               + QStringLiteral("startPolling: paymentId=%1, interval=%2s")
                     .arg(m_paymentId ? QString::number(*m_paymentId) : QStringLiteral("null"))
                     .arg(seconds));
    // The next check is fixed as a point in time and the countdown is derived from it, so a late
    // tick does not push the check further away.
    m_nextPollAt = Clock::instance().now().addMillis(PaymentTimings::pollInterval.count());
    m_pollCountdown = seconds;
    QPointer<PaymentScreenState> self(this);
    m_pollTicker.start(
        PaymentTimings::tick,
        [self] {
            if (self)
                self->pollTick();
        },
        true);
    // Written directly instead of through setStep; the one signal below announces the step
    // together with the countdown.
    if (m_step != Step::qrCode && m_step != Step::redirecting)
        m_step = Step::polling;
    emit changed();
}

void PaymentScreenState::pollTick()
{
    if (!m_nextPollAt || !live())
        return;
    // Whole seconds, cut off: 2400 ms left shows 2, while 900 ms gives 0 and already starts the
    // check.
    const std::int64_t leftMs = m_nextPollAt->millisSinceEpoch() - Clock::instance().now().millisSinceEpoch();
    const int left = int(leftMs / 1000);
    if (left > 0) {
        // The tick may come more often than the shown number changes, so the view is told only of
        // a new number.
        if (left != m_pollCountdown) {
            m_pollCountdown = left;
            emit changed();
        }
        return;
    }
    // Set before the check goes out, so the rhythm does not depend on how long the server takes to
    // answer.
    m_nextPollAt = Clock::instance().now().addMillis(PaymentTimings::pollInterval.count());
    m_pollCountdown = int(PaymentTimings::pollInterval.count() / 1000);
    emit changed();
    fireAndForget(checkPaymentStatus(), kPaymentTag);
}

// The empty m_nextPollAt also serves as the mark that polling is over: pollTick stops on it, and a
// status reply still under way is ignored because of it.
void PaymentScreenState::stopPolling()
{
    m_pollTicker.cancel();
    m_nextPollAt.reset();
}

// One round of polling for either kind of purchase. It ends in success, in an error or, when the
// answer settles nothing, with the ticker left running for the next round.
QCoro::Task<void> PaymentScreenState::checkPaymentStatus()
{
    QPointer<PaymentScreenState> self(this);
    const bool subscription = m_config.isSubscription;
    if ((!subscription && !m_orderId) || (subscription && !m_paymentIntentId))
        co_return;
    m_pollCount += 1;
    // Counted before sending and compared with >=, so a limit of 60 allows 59 rounds and the 60th
    // ends in the time-out.
    if (m_pollCount >= PaymentTimings::pollLimit) {
        stopPolling();
        showError(texts()->paymentVerificationTimedOut());
        co_return;
    }
    const std::optional<QString> token = m_flow->hasProvider() ? m_flow->token() : std::nullopt;
    // Such a round sends nothing but has been counted, so it still moves towards the time-out.
    if (!token || (!subscription && !m_paymentId))
        co_return;
    // Copied for the log line, as the member can move on while the session is being prepared.
    const int count = m_pollCount;
    try {
        const AccountCall account = m_flow->call();
        auto prepare = prepareCall();
        if (!co_await prepare || !self)
            co_return;
        JsonResponse reply;
        if (subscription) {
            devLog(lcCheckout(),
                   kPaymentTag
                       + QStringLiteral("checkSubscriptionStatus: paymentIntentId=%1, pollCount=%2")
                             .arg(*m_paymentIntentId)
                             .arg(count));
            auto call = account.api<SubscriptionApi>().checkSubscriptionStatus(*m_paymentIntentId);
            reply = co_await call;
        } else {
            devLog(lcCheckout(),
                   kPaymentTag + QStringLiteral("checkPaymentStatus: paymentId=%1, pollCount=%2").arg(*m_paymentId).arg(count));
            auto call = account.api<PaymentApi>().checkPaymentStatus(*m_paymentId);
            reply = co_await call;
        }
        if (!self || !live())
            co_return;
        if (reply.scopeEnded) {
            accountGone();
            co_return;
        }
        // A refused or empty reply does not end the payment; the next round asks again. Without
        // m_nextPollAt polling was stopped during the call, and a late answer must not change the
        // step any more.
        if (!m_nextPollAt || reply.code != 0 || !reply.data)
            co_return;
        const QString status = textMember(*reply.data, "status").value_or(QString());
        devLog(lcCheckout(),
               kPaymentTag
                   + (subscription ? QStringLiteral("checkSubscriptionStatus response: status=")
                                   : QStringLiteral("checkPaymentStatus response: status="))
                   + status);
        // "completed" is paid here as everywhere else.
        const PaymentStatusKind kind = paymentStatusKind(status);
        // Paid and failed are the kinds that end the polling; with another one the ticker simply
        // goes on.
        if (kind == PaymentStatusKind::paid) {
            if (!subscription) {
                const QString order = m_orderId.value_or(QString());
                devLog(lcCheckout(), kPaymentTag + QStringLiteral("confirmOrder: orderId=") + order);
                auto confirm = OrderApi::confirmPaidOrder(account.api<OrderApi>(), order);
                const QString failure = co_await confirm;
                if (!self || !live())
                    co_return;
                // Paid all the same: the user is told so, and the order list shows the server's view.
                if (!failure.isEmpty())
                    devLog(lcCheckout(), kPaymentTag + QStringLiteral("confirmOrder failed: orderId=%1, %2").arg(order, failure));
            }
            stopPolling();
            onPaymentSucceeded();
        } else if (kind == PaymentStatusKind::failed) {
            stopPolling();
            showError(texts()->paymentDeclined());
        }
    } catch (const std::exception &e) {
        // A failed check is logged and nothing more, so one lost connection does not turn a
        // running payment into an error.
        if (self)
            devLog(lcCheckout(), kPaymentTag + QStringLiteral("checkPaymentStatus error: ") + exceptionText(e));
    }
}

// The single way into the success step, for a first reply, a status check and an order found paid
// during a cancel.
void PaymentScreenState::onPaymentSucceeded()
{
    if (!live())
        return;
    stopPolling();
    // From here the cancel paths leave the order alone, since they ask this flag before deleting.
    m_isPaid = true;
    m_step = Step::success;
    emit changed();
    // A subscription settles on the server after the fact; an order's buyer (the shop)
    // refreshes the membership itself once the checkout has closed.
    if (m_config.isSubscription) {
        if (QPointer<ApiProvider> p = accountProvider()) {
            // Three timers started together, firing 3, 6 and 10 seconds from now. They hold the
            // provider and not the checkout, which may have closed by then.
            for (int seconds : {3, 6, 10}) {
                Clock::instance().startTimer(Millis(seconds * 1000), [p] {
                    if (p)
                        fireAndForget(p->membershipHolder().refreshMembership(), kPaymentTag);
                });
            }
        }
    }
    QPointer<PaymentScreenState> self(this);
    // The result is put together when the timer fires, not now, so a promo withdrawn in between is
    // already left out of it.
    m_successClose.start(PaymentTimings::closeAfterSuccess, [self] {
        if (self)
            self->close(self->resultMap());
    });
}

// --- cancellation ---

QCoro::Task<bool> PaymentScreenState::cancelOrder(std::optional<QString> orderId)
{
    QPointer<PaymentScreenState> self(this);
    // With nothing to cancel the answer is yes, so callers can go on as after a real cancel.
    if (!orderId || orderId->isEmpty())
        co_return true;
    // Bought or being bought in the store: the order must stay so the transaction can still be
    // handed over.
    if (m_storeTransactionId || m_storePurchases > 0 || AppleIAP::instance().holdsTransaction(*orderId)
        || AppleIAP::instance().purchaseRunning(*orderId))
        co_return true;
    bool cancelled = false;
    try {
        auto cancel = m_flow->cancelOrder(*orderId);
        cancelled = co_await cancel;
    } catch (const std::exception &e) {
        // An exception leaves `cancelled` false and so counts as a refusal, which makes the caller
        // check whether the order was paid.
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("cancel order: ") + exceptionText(e));
    }
    if (!self)
        co_return cancelled;
    // The id is compared again because another order may have taken its place during the wait;
    // that one must not be forgotten.
    if (cancelled && m_orderId == orderId)
        m_orderId.reset();
    co_return cancelled;
}

// Asks after a refused cancel whether the order is listed as paid. If so it moves to the success
// step itself. A subscription, a missing order or token and a failed check all answer false.
QCoro::Task<bool> PaymentScreenState::paidMeanwhile()
{
    QPointer<PaymentScreenState> self(this);
    const std::optional<QString> order = m_config.isSubscription ? std::nullopt : m_orderId;
    if (!order || !m_flow->token())
        co_return false;
    bool paid = false;
    try {
        auto check = m_flow->listsAsPaid(*order);
        paid = co_await check;
    } catch (const std::exception &e) {
        devLog(lcCheckout(), kPaymentTag + QStringLiteral("order check: ") + exceptionText(e));
    }
    if (!self || !live() || !paid)
        co_return false;
    // The success step closes the checkout with its result.
    m_isClosing = false;
    onPaymentSucceeded();
    co_return true;
}

// Cancels and sorts the outcome for both callers. On `over` they must do nothing more: the
// checkout is gone or ended, or the success step has taken charge. `refused` means the order still
// stands and is not known to be paid.
QCoro::Task<PaymentScreenState::CancelOutcome> PaymentScreenState::cancelOrAskPaid(std::optional<QString> orderId)
{
    QPointer<PaymentScreenState> self(this);
    auto cancel = cancelOrder(std::move(orderId));
    const bool ok = co_await cancel;
    if (!self || !live())
        co_return CancelOutcome::over;
    if (ok)
        co_return CancelOutcome::cancelled;
    auto paid = paidMeanwhile();
    const bool wasPaid = co_await paid;
    // Tested again because paidMeanwhile also answers false when the checkout has ended, which
    // must not pass for a refusal.
    if (!self || !live() || wasPaid)
        co_return CancelOutcome::over;
    co_return CancelOutcome::refused;
}

// Clears away the held order and starts a fresh one. With a store transaction at hand it repeats
// the hand-over instead, as that order has to stay.
QCoro::Task<void> PaymentScreenState::cancelPendingOrder()
{
    if (m_isClosing)
        co_return;
    QPointer<PaymentScreenState> self(this);
    stopPolling();
    m_step = Step::processing;
    m_paymentError.reset();
    emit changed();
    if (m_storeTransactionId && m_orderId) {
        // The store purchase went through: hand the same transaction over again.
        auto store = runStorePurchase();
        co_await store;
        co_return;
    }
    // For a paid order no id is passed, and cancelOrder answers true without asking the server.
    auto cancel = cancelOrAskPaid(m_isPaid ? std::nullopt : m_orderId);
    const CancelOutcome outcome = co_await cancel;
    if (!self || outcome == CancelOutcome::over)
        co_return;
    if (outcome == CancelOutcome::cancelled) {
        // Reached only after the cancel went through; state left from the old order would stand in
        // the way of the new start.
        resetPaymentState();
        auto start = startOrder();
        co_await start;
        co_return;
    }
    showError(kCancelFailedText);
    if (m_context)
        QevMessenger::error(m_context.data(), kCancelFailedText);
}

// Closes the checkout and deletes its unpaid order first. It waits for creations and payments
// under way, and a refused cancel keeps the checkout open once; the second refusal closes it
// regardless.
QCoro::Task<void> PaymentScreenState::closeWithCancel()
{
    if (m_isClosing || !live())
        co_return;
    QPointer<PaymentScreenState> self(this);
    // Set before the first wait: a second call returns at the top, and a createPayment that is
    // still waiting gives up when it sees the flag.
    m_isClosing = true;
    stopPolling();
    emit changed();
    // An order being created has no id yet; closing now would leave it standing on the server with
    // nobody to cancel it.
    if (m_orderStarts > 0) {
        co_await nextEmission(this, &PaymentScreenState::orderStartDone);
        if (!self)
            co_return;
    }
    // A payment on its way may be taken: its answer decides, not a delete racing it.
    while (m_paymentCalls > 0) {
        // Tested again after each signal, since one finished call does not mean that no other is
        // running.
        co_await nextEmission(this, &PaymentScreenState::paymentCallDone);
        if (!self)
            co_return;
    }
    // Paid meanwhile: the success step closes the checkout with its result.
    if (!live() || (m_isPaid && m_step == Step::success))
        co_return;
    bool ok = true;
    // A paid order skips the cancel, and `ok` stays true, so the checkout just closes.
    if (!m_isPaid) {
        auto cancel = cancelOrAskPaid(m_orderId);
        const CancelOutcome outcome = co_await cancel;
        if (!self || outcome == CancelOutcome::over)
            co_return;
        ok = outcome == CancelOutcome::cancelled;
    }
    if (ok) {
        close();
        co_return;
    }
    m_cancelAttempts += 1;
    // First refusal: the count is 1, the error is shown and the user may try again. At 2 this
    // block is passed over and the checkout closes with the order still uncancelled.
    if (m_cancelAttempts == 1) {
        // Without this the guard at the top would swallow the user's next attempt to close.
        m_isClosing = false;
        showError(kCancelFailedText);
        if (m_context)
            QevMessenger::error(m_context.data(), kCancelFailedText);
        co_return;
    }
    close();
}

// The flag is set first so that it is already in place when close() runs.
void PaymentScreenState::closeWithMethodUnavailable()
{
    m_methodUnavailable = true;
    close();
}

} // namespace tv
