/*
 * Holds the state of one checkout and gates what the user can do in it. The constructor feeds
 * promo and card changes into the checkout's own changed signal, which in turn refreshes the
 * labels. The current step decides which buttons work and which coroutine a tap starts. Steps move
 * through setStep() and showError(), which do nothing once close() has ended the object's life;
 * close() also stops the timers, empties both forms and stores the result before asking the view
 * to close.
 */
#include "checkout/payment_screen.h"

#include <QQuickItem>

#include "backend/error_mapping.h"
#include "checkout/payment_methods.h"
#include "core/async.h"
#include "core/distribution.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"

namespace tv {
namespace {

// The QPointer turns null by itself when the checkout is destroyed, so current() never returns a
// dangling pointer.
QPointer<PaymentScreenState> &openCheckoutSlot()
{
    static QPointer<PaymentScreenState> open;
    return open;
}

PaymentScreenState::StorePurchase &storePurchaseSlot()
{
    static PaymentScreenState::StorePurchase hook;
    return hook;
}

} // namespace

void PaymentScreenState::setStorePurchase(StorePurchase hook) { storePurchaseSlot() = std::move(hook); }

// Returns a copy, so replacing the hook later does not affect a caller already holding one. The
// copy is empty when no hook was set.
PaymentScreenState::StorePurchase PaymentScreenState::storePurchase() { return storePurchaseSlot(); }

PaymentScreenState::PaymentScreenState(PaymentScreenConfig config, QQuickItem *context, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_context(context)
{
    m_flow = new CheckoutFlow(context ? qobject_cast<ApiProvider *>(lookupApiProvider(context)) : nullptr, this);
    connect(m_flow, &CheckoutFlow::ended, this, [this] { accountGone(); });
    m_promo = new PaymentPromo(m_flow, context, !m_config.isSubscription, this);
    m_card = new PaymentCardEntry(this);
    // Made after the flow, promo and card, because it receives this checkout and those objects are
    // reachable through it.
    m_labels = new PaymentLabels(*this, context, this);
    // The price, the balance tile and the cash-back lines follow the promo; the action bar the card.
    connect(m_promo, &PaymentPromo::changed, this, &PaymentScreenState::changed);
    connect(m_promo, &PaymentPromo::accountGone, this, [this] { accountGone(); });
    connect(m_promo, &PaymentPromo::removed, this, [this] {
        // Without the discount the balance may no longer cover the price.
        if (m_selectedMethod == QLatin1String("balance") && !balanceSufficient())
            m_selectedMethod.reset();
    });
    connect(m_card, &PaymentCardEntry::changed, this, &PaymentScreenState::changed);
    connect(this, &PaymentScreenState::changed, m_labels, &PaymentLabels::changed);
    openCheckoutSlot() = this;
}

PaymentScreenState::~PaymentScreenState()
{
    m_pollTicker.cancel();
    m_successClose.cancel();
}

PaymentScreenState *PaymentScreenState::current() { return openCheckoutSlot().data(); }

QString PaymentScreenState::stepName() const
{
    switch (m_step) {
    case Step::selectMethod:
        return QStringLiteral("selectMethod");
    case Step::processing:
        return QStringLiteral("processing");
    case Step::cardInput:
        return QStringLiteral("cardInput");
    case Step::qrCode:
        return QStringLiteral("qrCode");
    case Step::redirecting:
        return QStringLiteral("redirecting");
    case Step::polling:
        return QStringLiteral("polling");
    case Step::success:
        return QStringLiteral("success");
    case Step::error:
        return QStringLiteral("error");
    }
    return {};
}

const AppLocalizations *PaymentScreenState::texts() const { return checkoutTexts(m_context.data()); }

void PaymentScreenState::accountGone()
{
    if (!live())
        return;
    // A flow that ended, or whose token no longer belongs to the current session, closes the
    // checkout without a result. Otherwise, for example when there never was a token, the dialog
    // stays open and shows the expired session.
    if (m_flow->hasEnded() || (m_flow->token() && !m_flow->isCurrent())) {
        // Another account's session is no place for this one's checkout: what it bought in the
        // store stays held for its buyer.
        close();
        return;
    }
    showError(texts()->sessionExpired());
}

void PaymentScreenState::setStep(Step step)
{
    if (!live())
        return;
    m_step = step;
    emit changed();
}

void PaymentScreenState::showError(const QString &text)
{
    if (!live())
        return;
    // Step and text are both set before the single signal, so the view never shows the error step
    // with an old text.
    m_step = Step::error;
    m_paymentError = text;
    emit changed();
}

void PaymentScreenState::setProcessing() { setStep(Step::processing); }

void PaymentScreenState::setStoreTransactionId(std::optional<QString> id)
{
    // There is no live() check here, unlike in setStep(): an id that arrives after close() is
    // still recorded.
    m_storeTransactionId = std::move(id);
    emit changed();
}

QString PaymentScreenState::failureText(std::int64_t code, const QString &message) const
{
    return apiFailureText(texts()->errorTexts(), code, message);
}

QString PaymentScreenState::errorTextOf(const std::exception &error) const { return apiErrorText(texts()->errorTexts(), error); }

// --- the action bar and the method step ---

bool PaymentScreenState::primaryEnabled() const
{
    // In the error step the button stays usable until closing starts, because it then runs
    // cancelPendingOrder(). Steps that wait for an answer fall to the default and disable it.
    switch (m_step) {
    case Step::selectMethod:
        return m_selectedMethod && !m_selectedMethod->isEmpty();
    case Step::cardInput:
        return m_card->complete();
    case Step::error:
        return !m_isClosing;
    default:
        return false;
    }
}

bool PaymentScreenState::secondaryEnabled() const { return !m_isClosing && m_step != Step::success; }

bool PaymentScreenState::balanceSufficient() const
{
    // Example: a charge of 1000 cents with a 25 % discount needs 1000 * 0.75 = 750, so a wallet of
    // 750 passes and 749 does not. At 100 % the need is 0, and even a missing wallet balance,
    // counted as 0, passes.
    const double discount = m_promo->discount().value_or(0);
    return m_config.walletBalance.value_or(0) >= backendCharge() * (1.0 - discount / 100.0);
}

QVariantList PaymentScreenState::methodTiles() const
{
    return paymentMethodTiles(texts(), m_availableMethods, balanceSufficient(), m_config.walletBalance.value_or(0));
}

// --- actions ---

void PaymentScreenState::selectMethod(const QString &id)
{
    if (m_step != Step::selectMethod)
        return;
    bool enabled = false;
    for (const QVariant &tile : methodTiles()) {
        const QVariantMap map = tile.toMap();
        // The tiles are built afresh, so a tap is judged by the present balance and discount. An
        // id without a tile leaves enabled false and is ignored.
        if (map.value(QStringLiteral("id")).toString() == id)
            enabled = map.value(QStringLiteral("enabled")).toBool();
    }
    if (!enabled)
        return;
    selectionFeedback();
    m_selectedMethod = id;
    emit changed();
}

void PaymentScreenState::primaryTapped()
{
    if (!primaryEnabled())
        return;
    const QString tag = QStringLiteral("[Payment] ");
    switch (m_step) {
    case Step::selectMethod:
        tapFeedback();
        fireAndForget(createPayment(), tag);
        break;
    case Step::cardInput:
        tapFeedback();
        fireAndForget(payByCard(), tag);
        break;
    case Step::error:
        fireAndForget(cancelPendingOrder(), tag);
        break;
    default:
        break;
    }
}

void PaymentScreenState::secondaryTapped()
{
    if (secondaryEnabled())
        fireAndForget(closeWithCancel(), QStringLiteral("[Payment] "));
}

void PaymentScreenState::resetPaymentState()
{
    m_selectedMethod.reset();
    m_subscriptionId.reset();
    m_paymentIntentId.reset();
    m_publishableKey.reset();
    m_paymentId.reset();
    m_redirectUrl.reset();
    m_paymentError.reset();
    // Clearing the promo emits its changed, which the constructor forwards, so listeners already
    // run here, before the remaining fields are reset. The order id and its charge are not part of
    // this reset.
    m_promo->clear();
    m_paymentPromo.reset();
    m_nextPollAt.reset();
    m_availableMethods.clear();
    m_storeTransactionId.reset();
    m_pollCount = 0;
    m_pollCountdown = 0;
    m_cancelAttempts = 0;
    m_isPaid = false;
    emit changed();
}

Json PaymentScreenState::resultMap() const
{
    if (m_config.isSubscription)
        return Json{{"success", true},
                    {"subscription", true},
                    {"subscription_id", m_subscriptionId ? Json(fromQString(*m_subscriptionId)) : Json(nullptr)}};
    // What the payment carried: a promo applied after it went out credits nothing.
    const bool cashback = m_paymentPromo.has_value() && isCashbackDiscount(m_promo->discount().value_or(0));
    return Json{{"success", true},
                {"order_id", m_orderId ? Json(fromQString(*m_orderId)) : Json(nullptr)},
                {"payment_id", m_paymentId ? Json(*m_paymentId) : Json(nullptr)},
                {"payment_method", m_selectedMethod ? Json(fromQString(*m_selectedMethod)) : Json(nullptr)},
                {"cashback_credited", cashback}};
}

void PaymentScreenState::close(std::optional<Json> result)
{
    if (!live())
        return;
    stopPolling();
    m_successClose.cancel();
    // From here live() is false, so a second close() returns early and late calls to setStep() or
    // showError() change nothing.
    endLife();
    // A newer checkout may have taken the slot meanwhile; its entry must stay.
    if (openCheckoutSlot() == this)
        openCheckoutSlot() = nullptr;
    // The card details leave memory with the dialog.
    m_card->clear();
    m_promo->end();
    // Stored before the signal, so a handler can already read closeResult().
    m_closeResult = std::move(result);
    emit closeRequested();
}

} // namespace tv
