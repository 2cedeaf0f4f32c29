/*
 * Turns raw checkout text into checked or formatted values without keeping any state beyond a
 * constant brand table. Card input is first reduced to its digits, so spaces and dashes never
 * affect detection, the checksum or the grouping. The brand table drives both detection and
 * colour, and the order of its rows decides overlaps. The expiry check differs from the
 * card-number functions: it expects text already shaped by formatCardExpiry, slash included.
 */
#include "checkout/card_checks.h"

#include <QByteArray>

namespace tv {

const std::vector<CardBrand> &cardBrandTable()
{
    // The first matching row wins, so discover must stand before unionpay, whose plain "62" also
    // covers discover's six-digit range. While only "6221" is typed the result is unionpay; at
    // "622126" it becomes discover.
    static const std::vector<CardBrand> table = {
        {CardType::visa, {QStringLiteral("4")}, QColor(0xFF1A1F71)},
        {CardType::mastercard,
         {QStringLiteral("51"), QStringLiteral("52"), QStringLiteral("53"), QStringLiteral("54"), QStringLiteral("55"),
          QStringLiteral("2221-2720")},
         QColor(0xFFEB001B)},
        {CardType::amex, {QStringLiteral("34"), QStringLiteral("37")}, QColor(0xFF006FCF)},
        {CardType::discover,
         {QStringLiteral("6011"), QStringLiteral("622126-622925"), QStringLiteral("644-649"), QStringLiteral("65")},
         QColor(0xFFFF6000)},
        {CardType::jcb, {QStringLiteral("3528-3589")}, QColor(0xFF0E4C96)},
        {CardType::unionpay, {QStringLiteral("62")}, QColor(0xFF003B6F)},
    };
    return table;
}

QColor cardBrandColor(CardType type)
{
    for (const CardBrand &brand : cardBrandTable())
        if (brand.type == type)
            return brand.color;
    // CardType::unknown has no row, so it gets a default QColor, for which isValid() is false.
    return {};
}

QString cardTypeName(CardType type)
{
    switch (type) {
    case CardType::visa:
        return QStringLiteral("visa");
    case CardType::mastercard:
        return QStringLiteral("mastercard");
    case CardType::amex:
        return QStringLiteral("amex");
    case CardType::discover:
        return QStringLiteral("discover");
    case CardType::jcb:
        return QStringLiteral("jcb");
    case CardType::unionpay:
        return QStringLiteral("unionpay");
    case CardType::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Compares against ASCII '0' to '9', so digits of other scripts are dropped too. The number
// parsing and the checksum below rely on that.
QString digitsOnly(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

namespace {

bool cardPrefixMatches(const QString &digits, const QString &prefix)
{
    const qsizetype dash = prefix.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return digits.startsWith(prefix);
    const QString low = prefix.left(dash);
    const QString high = prefix.mid(dash + 1);
    // A range compares as many leading digits as its lower end has, and shorter input cannot match
    // yet. For "2221-2720", "222" fails here, while "27201" gives lead 2720 and matches. Both ends
    // must therefore have the same number of digits.
    if (digits.size() < low.size())
        return false;
    const qlonglong lead = digits.left(low.size()).toLongLong();
    return lead >= low.toLongLong() && lead <= high.toLongLong();
}

} // namespace

CardType detectCardType(const QString &text)
{
    const QString digits = digitsOnly(text);
    if (digits.isEmpty())
        return CardType::unknown;
    for (const CardBrand &brand : cardBrandTable())
        for (const QString &prefix : brand.prefixes)
            if (cardPrefixMatches(digits, prefix))
                return brand.type;
    return CardType::unknown;
}

bool passesLuhnCheck(const QString &text)
{
    const QString digits = digitsOnly(text);
    if (digits.size() < 13 || digits.size() > 19)
        return false;
    int sum = 0;
    bool doubled = false;
    // Walks from the right because the last digit is the check digit and stays undoubled; every
    // second digit before it is doubled. Starting from the left would double the wrong digits for
    // numbers of odd length.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i].digitValue();
        if (doubled) {
            d *= 2;
            // Subtracting 9 equals adding the two digits of the product: 8 doubles to 16, and both
            // 16 - 9 and 1 + 6 give 7.
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    // For 4242 4242 4242 4242 each pair adds 2 + 8 = 10, so eight pairs make 80 and the number
    // passes.
    return sum % 10 == 0;
}

QString formatCardNumber(const QString &text)
{
    const QString digits = digitsOnly(text).left(16);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The space goes in before the next group's first digit, never after a full group: "1234"
        // stays as it is and "12345" becomes "1234 5".
        if (i > 0 && i % 4 == 0)
            out.append(QLatin1Char(' '));
        out.append(digits[i]);
    }
    return out;
}

QString formatCardExpiry(const QString &text)
{
    const QString digits = digitsOnly(text).left(4);
    // The slash appears only with the third digit: "123" gives "12/3". Deleting back to "12/"
    // therefore yields "12", and the slash does not block further deleting.
    if (digits.size() <= 2)
        return digits;
    return digits.left(2) + QLatin1Char('/') + digits.mid(2);
}

bool isCardExpiryValid(const QString &text, int currentYear, int currentMonth)
{
    if (text.size() != 5 || !text.contains(QLatin1Char('/')))
        return false;
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    bool ok = false;
    // Text that is no number becomes month 0, which the range check below refuses.
    int month = parts[0].toInt(&ok);
    if (!ok)
        month = 0;
    int year = parts[1].toInt(&ok);
    if (!ok)
        year = 0;
    if (month < 1 || month > 12)
        return false;
    // Only the last two digits of the years are compared. A card stays valid through its printed
    // month: in June 2025 "06/25" passes, "05/25" fails and "01/26" passes whatever the month.
    const int shortYear = currentYear % 100;
    if (year < shortYear)
        return false;
    return year != shortYear || month >= currentMonth;
}

int cvcLength(CardType type) { return type == CardType::amex ? 4 : 3; }

bool isWellFormedPromoCode(const QString &code)
{
    // The sample has seven characters, so it must be accepted before the length rule refuses it.
    if (code == QLatin1String(kSamplePromoCode))
        return true;
    if (code.size() != 8)
        return false;
    for (const QChar c : code)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    return true;
}

QString formatPromoInput(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (letter || digit)
            out.append(c.toUpper());
        // Counts the characters kept, not those read, so separators use up no places: "ab-12
        // cd34ef" gives "AB12CD34".
        if (out.size() == 8)
            break;
    }
    return out;
}

bool isPaymentMethodUnavailableError(const QString &message)
{
    const QString m = message.toLower();
    // The phrases are matched anywhere in the lower-cased message. "method" and "min" count only
    // when both occur, in either order.
    return m.contains(QLatin1String("invalid payment_method")) || m.contains(QLatin1String("payment_method_data"))
        || m.contains(QLatin1String("must be one of")) || m.contains(QLatin1String("validation error"))
        || (m.contains(QLatin1String("method")) && m.contains(QLatin1String("min")));
}

std::optional<QString> decodePublishableKey(const QString &encoded)
{
    // Aborting on errors makes a stray character fail the decoding; Qt's default would skip it and
    // return a different key.
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    // No key at all rather than a bare prefix: the card must not go out with "Bearer pk_".
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    const QString key = QString::fromUtf8(*decoded);
    return key.startsWith(QLatin1String(kPublishableKeyPrefix)) ? key : QLatin1String(kPublishableKeyPrefix) + key;
}

PaymentStatusKind paymentStatusKind(const QString &status)
{
    if (status == QLatin1String("succeeded") || status == QLatin1String("completed"))
        return PaymentStatusKind::paid;
    if (status == QLatin1String("failed") || status == QLatin1String("canceled") || status == QLatin1String("cancelled"))
        return PaymentStatusKind::failed;
    // The comparisons above are case-sensitive, so "Succeeded" lands here as well. An unfamiliar
    // word neither confirms nor fails a payment.
    return PaymentStatusKind::pending;
}

bool isCashbackDiscount(int percent) { return percent >= 1 && percent <= 99; }

} // namespace tv
