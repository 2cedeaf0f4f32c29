/*
 * Turns typed text into a promo code and discount held for the checkout. Input is formatted on
 * each edit, checked locally by apply() and sent through the flow's API; the reply leaves either a
 * code with its discount or an error text. Displayed texts are computed from that state on each
 * read, so the setters emit changed to have bindings read again.
 */
#include "checkout/payment_promo.h"

#include "backend/endpoints/promo_api.h"
#include "backend/error_mapping.h"
#include "checkout/card_checks.h"
#include "checkout/checkout_flow.h"
#include "checkout/payment_methods.h"
#include "core/async.h"
#include "core/json.h"
#include "l10n/app_localizations.h"
#include "shell/kit/haptics.h"

namespace tv {

PaymentPromo::PaymentPromo(CheckoutFlow *flow, QQuickItem *context, bool shown, QObject *parent)
    : QObject(parent), m_flow(flow), m_context(context), m_shown(shown)
{
}

const AppLocalizations *PaymentPromo::texts() const { return checkoutTexts(m_context.data()); }

std::optional<int> PaymentPromo::cashbackPercent() const
{
    // A discount alone yields none, since setDiscount() stores one without touching the code. With
    // a code, 20 gives 20, while 100 gives none.
    if (!m_code || !isCashbackDiscount(m_discount.value_or(0)))
        return std::nullopt;
    return m_discount;
}

QString PaymentPromo::hint() const { return QString::fromLatin1(kSamplePromoCode); }

QString PaymentPromo::appliedText() const
{
    if (!m_code)
        return {};
    return texts()->promoCodeApplied(*m_code, m_discount.value_or(0));
}

QString PaymentPromo::cashbackText() const
{
    const std::optional<int> percent = cashbackPercent();
    return percent ? texts()->cashbackPercentAfterPayment(*percent) : QString();
}

void PaymentPromo::setInput(const QString &text)
{
    const QString formatted = formatPromoInput(text);
    // When formatting altered the text, changed goes out even if the stored input is the same, so
    // the field drops the raw characters.
    if (formatted == m_input && formatted == text)
        return;
    m_input = formatted;
    emit changed();
}

void PaymentPromo::applyTapped()
{
    if (!m_applying)
        fireAndForget(apply(), QStringLiteral("[Payment] "));
}

void PaymentPromo::remove()
{
    selectionFeedback();
    m_code.reset();
    m_discount.reset();
    m_input.clear();
    m_error.reset();
    // Code and discount are already empty here, so the checkout's handler weighs the balance
    // against the undiscounted price.
    emit removed();
    emit changed();
}

void PaymentPromo::setDiscount(int percent)
{
    m_discount = percent;
    emit changed();
}

void PaymentPromo::withdraw()
{
    m_code.reset();
    m_discount.reset();
    emit changed();
}

void PaymentPromo::clear()
{
    m_code.reset();
    m_discount.reset();
    m_error.reset();
    m_input.clear();
    emit changed();
}

void PaymentPromo::end()
{
    // Life ends first, so an apply() still waiting finds live() false and leaves the form alone.
    endLife();
    m_input.clear();
}

QCoro::Task<void> PaymentPromo::apply()
{
    QPointer<PaymentPromo> self(this);
    const QString code = m_input.trimmed().toUpper();
    if (!isWellFormedPromoCode(code)) {
        m_error = texts()->promoCodeFormat();
        emit changed();
        co_return;
    }
    if (m_applying)
        co_return;
    selectionFeedback();
    m_applying = true;
    m_error.reset();
    emit changed();
    try {
        auto call = m_flow->call().api<PromoApi>().applyPromoCode(code);
        JsonResponse reply = co_await call;
        // The form may be destroyed or ended during the wait; self comes first because live()
        // needs the object.
        if (!self || !live())
            co_return;
        if (reply.scopeEnded) {
            m_applying = false;
            emit accountGone();
            // A handler of accountGone may have destroyed the form.
            if (self)
                emit settled();
            co_return;
        }
        if (reply.code != 0 || !reply.data) {
            m_code.reset();
            m_discount.reset();
            m_error = promoRefusalText(texts(), reply.code, reply.message);
        } else {
            std::optional<int> discount;
            if (const Json *d = jsonMember(*reply.data, "discount")) {
                // The throw lands in the catch below and clears the code. A missing discount is
                // accepted, and appliedText() then shows 0.
                if (!isJsonInt64(*d))
                    throw TypeError("discount is not an integer");
                discount = int(d->get<std::int64_t>());
            }
            m_discount = discount;
            m_code = code;
            m_error.reset();
        }
    } catch (const std::exception &e) {
        if (!self || !live())
            co_return;
        m_code.reset();
        m_discount.reset();
        m_error = apiErrorText(texts()->errorTexts(), e);
    }
    m_applying = false;
    emit changed();
    emit settled();
}

} // namespace tv
