/*
 * Puts the state of a running checkout into the words and amounts its view shows. The getters keep
 * no copy of what they read, so a string is right at the moment of the call and a bound view has
 * to read it again on the changed signal. Words come from texts(), looked up through the view's
 * item, and amounts held in cents go through formatAudCents. The step picks titles and button
 * labels; the promo, the chosen method and the poll countdown fill in the rest.
 */
#include "checkout/payment_labels.h"

#include <cmath>

#include <QQuickItem>

#include "checkout/payment_methods.h"
#include "checkout/payment_promo.h"
#include "checkout/payment_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/region/money_format.h"

namespace tv {

using Step = PaymentScreenState::Step;

PaymentLabels::PaymentLabels(const PaymentScreenState &checkout, QQuickItem *context, QObject *parent)
    : QObject(parent), m_checkout(checkout), m_context(context)
{
}

// Once the view's item is destroyed the QPointer yields null, and checkoutTexts falls back to the
// app's texts.
const AppLocalizations *PaymentLabels::texts() const { return checkoutTexts(m_context.data()); }

QString PaymentLabels::stepTitle() const
{
    const AppLocalizations *t = texts();
    switch (m_checkout.step()) {
    case Step::selectMethod:
        return t->selectPaymentMethod();
    case Step::processing:
        return t->processing();
    case Step::cardInput:
        return t->enterCardDetails();
    case Step::qrCode:
        return t->scanToPay();
    case Step::redirecting:
        return t->redirecting();
    case Step::polling:
        return t->confirmingPaymentTitle();
    case Step::success:
        return t->paymentSuccessful();
    case Step::error:
        return t->paymentFailed();
    }
    // Reached only by a step that no case names; the switch has no default, so compilers that
    // check enum switches can point out a newly added step.
    return {};
}

QString PaymentLabels::amountLabel() const { return texts()->amount() + QLatin1Char(':'); }

QString PaymentLabels::priceText() const
{
    // A lesser promo is charged in full and paid back as cash-back afterwards.
    if (m_checkout.promo().coversPrice())
        return formatAudCents(0.0);
    // Once a method is chosen, what it will charge: the store prices its own product, the
    // backend's methods charge what the order was created at.
    const std::optional<QString> &method = m_checkout.selectedMethod();
    // Before a method is chosen there is nothing to ask for a charge, so the configured price
    // stands in.
    if (!method)
        return formatAudCents(m_checkout.config().price);
    // The store's own price text wins once its product query has answered; until then, or if it
    // brings none, the configured price is shown.
    if (*method == QLatin1String("apple"))
        return m_checkout.storePrice().value_or(formatAudCents(m_checkout.config().price));
    return formatAudCents(m_checkout.backendCharge());
}

QString PaymentLabels::primaryLabel() const
{
    const AppLocalizations *t = texts();
    switch (m_checkout.step()) {
    case Step::selectMethod:
        return t->continueLabel();
    case Step::cardInput:
        return t->payNow();
    case Step::qrCode:
    case Step::redirecting:
    case Step::polling:
        // The three waiting steps count down the seconds to the next status check, not to the end
        // of the wait.
        return t->pleaseWaitSeconds(m_checkout.pollCountdown());
    case Step::error:
        return t->tryAgain();
    case Step::processing:
    case Step::success:
        break;
    }
    return t->pleaseWait();
}

QString PaymentLabels::secondaryLabel() const { return m_checkout.step() == Step::error ? texts()->close() : texts()->cancel(); }

QString PaymentLabels::redirectUrl() const { return m_checkout.redirectUrl().value_or(QString()); }

QString PaymentLabels::qrHint() const
{
    // An empty optional compares unequal to the string, so having no method leads to the general
    // phone hint.
    return m_checkout.selectedMethod() == QStringLiteral("wechat_pay") ? texts()->openWeChatToScan() : texts()->scanWithPhone();
}

QString PaymentLabels::qrCashbackText() const
{
    // Worked out on the full backend charge: 1999 cents at 15 percent is 299.85, which rounds to
    // 300 cents.
    const std::optional<int> percent = m_checkout.promo().cashbackPercent();
    if (!percent)
        return {};
    // Whole cents, halves away from zero.
    const double cents = std::round(m_checkout.backendCharge() * double(*percent) / 100.0);
    return texts()->cashbackAmountAfterPayment(formatAudCents(cents));
}

QString PaymentLabels::waitingTitle() const
{
    return m_checkout.step() == Step::redirecting ? texts()->completePaymentInBrowser() : texts()->confirmingYourPayment();
}

QString PaymentLabels::nextCheckText() const { return texts()->nextCheckIn(m_checkout.pollCountdown()); }

QString PaymentLabels::errorText() const { return m_checkout.paymentError().value_or(texts()->somethingWentWrong()); }

} // namespace tv
