/*
 * Takes the raw text of each card field, stores its formatted form and records whether it passes
 * its check. All properties share the one changed() signal, so a setter emits it once for text,
 * brand and validity together. The number decides the brand, which in turn sets how many CVC
 * digits are kept and required.
 */
#include "checkout/payment_card_entry.h"

#include <QDateTime>
#include <QStringList>

#include "checkout/card_token_client.h"
#include "core/clock.h"

namespace tv {

void PaymentCardEntry::setNumber(const QString &text)
{
    const QString formatted = formatCardNumber(text);
    // Comparing with the raw input matters when the stored value stays the same: with "1234"
    // stored, typing "1234x" formats back to "1234", and the signal lets the field drop the "x".
    const bool textChanged = formatted != m_number || formatted != text;
    m_number = formatted;
    const QString digits = digitsOnly(formatted);
    const CardType type = detectCardType(digits);
    const bool valid = passesLuhnCheck(digits) && digits.size() > 12;
    if (textChanged || type != m_type || valid != m_numberValid) {
        m_type = type;
        m_numberValid = valid;
        emit changed();
    }
    // Formatting caps the number at 16 digits, so only a full 16 moves the focus; a 15-digit amex
    // number leaves it in place.
    if (digits.size() > 15 && m_focusedInput == QLatin1String("number"))
        setFocusedInput(QStringLiteral("expiry"));
}

void PaymentCardEntry::setExpiry(const QString &text)
{
    const QString formatted = formatCardExpiry(text);
    const bool textChanged = formatted != m_expiry || formatted != text;
    m_expiry = formatted;
    // The date is in local time, so a card runs out with the user's own month.
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().now().millisSinceEpoch()).date();
    const bool valid = isCardExpiryValid(formatted, today.year(), today.month());
    if (textChanged || valid != m_expiryValid) {
        m_expiryValid = valid;
        emit changed();
    }
    // Five characters mean "MM/YY" is full; the focus moves on even if the date failed its check.
    if (formatted.size() == 5 && m_focusedInput == QLatin1String("expiry"))
        setFocusedInput(QStringLiteral("cvc"));
}

void PaymentCardEntry::setCvc(const QString &text)
{
    // The field's length limit follows the brand; the check runs on the CVC's own changes.
    const QString formatted = digitsOnly(text).left(cvcLength(m_type));
    const bool textChanged = formatted != m_cvc || formatted != text;
    m_cvc = formatted;
    const bool valid = formatted.size() == cvcLength(m_type);
    if (textChanged || valid != m_cvcValid) {
        m_cvcValid = valid;
        emit changed();
    }
}

void PaymentCardEntry::setFocusedInput(const QString &name)
{
    if (name == m_focusedInput)
        return;
    m_focusedInput = name;
    emit changed();
}

std::optional<CardDetails> PaymentCardEntry::details() const
{
    const QStringList expiry = m_expiry.split(QLatin1Char('/'));
    if (expiry.size() != 2)
        return std::nullopt;
    CardDetails card;
    card.number = digitsOnly(m_number);
    card.expMonth = expiry[0].trimmed();
    card.expYear = expiry[1].trimmed();
    // "12/27" goes out as month "12" and year "2027". Validity is not tested here; complete()
    // answers that.
    if (card.expYear.size() == 2)
        card.expYear.prepend(QStringLiteral("20"));
    card.cvc = m_cvc.trimmed();
    return card;
}

void PaymentCardEntry::clear()
{
    m_number.clear();
    m_expiry.clear();
    m_cvc.clear();
}

} // namespace tv
