#pragma once
// The checkout's pure rules: card brands, the Luhn and expiry checks, the input formatters,
// promo-code format, the method-unavailable test, the publishable key and payment status words.
#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tv {

enum class CardType { visa, mastercard, amex, discover, jcb, unionpay, unknown };

struct CardBrand {
    CardType type;
    QStringList prefixes; // plain prefixes and ranges "a-b"
    QColor color;
};

// In detection order.
const std::vector<CardBrand> &cardBrandTable();
QColor cardBrandColor(CardType type);
// "visa", "mastercard", ... "unknown".
QString cardTypeName(CardType type);

QString digitsOnly(const QString &text);
CardType detectCardType(const QString &text);
bool passesLuhnCheck(const QString &text);
// Digits grouped by four, at most 16 digits.
QString formatCardNumber(const QString &text);
// "M", "MM", "MM/Y", "MM/YY" from the first four digits; empty without digits.
QString formatCardExpiry(const QString &text);
// `currentYear` is the full year, `currentMonth` 1-12 (local time).
bool isCardExpiryValid(const QString &text, int currentYear, int currentMonth);
int cvcLength(CardType type);

// The sample code shown as the promo field's hint; the format rule accepts it.
inline constexpr const char *kSamplePromoCode = "WELCOME";
// The sample code, or 8 characters A-Z / 0-9 (case-sensitive).
bool isWellFormedPromoCode(const QString &code);
// Only A-Z, a-z, 0-9, upper-cased, at most 8 characters.
QString formatPromoInput(const QString &text);

bool isPaymentMethodUnavailableError(const QString &message);

// The processor's publishable-key prefix, put in front of a decoded key that lacks it.
inline constexpr const char *kPublishableKeyPrefix = "pk_";
// Base64 of the key text; the prefix added when missing. None when the text is not base64 or
// decodes to nothing.
std::optional<QString> decodePublishableKey(const QString &encoded);

enum class PaymentStatusKind { paid, failed, pending };
// "succeeded"/"completed" paid, "failed"/"canceled"/"cancelled" failed, anything else pending.
PaymentStatusKind paymentStatusKind(const QString &status);

// Cash-back is credited for a discount of 1-99 %: none and 0 % give nothing, 100 % is free.
bool isCashbackDiscount(int percent);

} // namespace tv
