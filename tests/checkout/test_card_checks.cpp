// The checkout's pure rules, as tables: brands, Luhn, expiry around the current month, the
// input formatters, the promo format, the method-unavailable test, keys and status words.
#include <gtest/gtest.h>

#include "checkout/card_checks.h"

using namespace tv;

// Spaces do not count, and a brand is settled as soon as enough digits are there: "34" and "65" at
// two, "645" at three, "3528" at four. More digits can still change the answer, as "6200" is
// unionpay while 622126 is discover.
TEST(CardChecks, BrandsFollowTheTableOrderAndItsRanges)
{
    const struct {
        const char *number;
        CardType type;
    } cases[] = {
        {"4242 4242", CardType::visa},
        {"5105105105105100", CardType::mastercard},
        {"2221", CardType::mastercard},      // range start
        {"2720 9999", CardType::mastercard}, // range end
        {"2220", CardType::unknown},         // just below the range
        {"2721", CardType::unknown},
        {"222", CardType::unknown}, // too few digits for a four-digit range
        {"378282246310005", CardType::amex},
        {"34", CardType::amex},
        {"6011 0000", CardType::discover},
        {"622126", CardType::discover}, // inside 622126-622925, before plain "62"
        {"622925", CardType::discover},
        {"622927", CardType::unionpay}, // outside the range: the later "62" entry
        {"6200", CardType::unionpay},
        {"645", CardType::discover},
        {"65", CardType::discover},
        {"3528", CardType::jcb},
        {"3589 1234", CardType::jcb},
        {"3590", CardType::unknown},
        {"", CardType::unknown},
        {"abc", CardType::unknown},
        {"9", CardType::unknown},
    };
    // EXPECT lets the loop go on after a failed row, so the streamed number is what tells which
    // row it was.
    for (const auto &c : cases)
        EXPECT_EQ(detectCardType(QString::fromLatin1(c.number)), c.type) << c.number;
}

// Every second digit from the right is doubled, digit sums are added up and the total must divide
// by ten. 4242424242424242 gives eight 8s and eight 2s, 80; with a final 1 it is 79 and fails.
// Thirteen zeros sum to 0 and pass, so the check says nothing about whether a card exists.
TEST(CardChecks, LuhnNeedsThirteenToNineteenDigits)
{
    const struct {
        const char *number;
        bool valid;
    } cases[] = {
        {"4242424242424242", true},
        {"4242 4242 4242 4242", true}, // separators are ignored
        {"4242424242424241", false},   // one digit off
        {"378282246310005", true},     // amex, 15 digits
        {"4222222222222", true},       // 13 digits
        {"422222222222", false},       // 12 digits, though the sum fits
        {"6011111111111117", true},
        {"0000000000000", true},
        {"00000000000000000000", false}, // 20 digits
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(passesLuhnCheck(QString::fromLatin1(c.number)), c.valid) << c.number;
}

// Year and month are passed in, so the table holds whatever the machine's date is. Text must be
// exactly MM/YY with a month from 01 to 12. In the last check 2100 counts as 00, so "01/00" is the
// current month and passes.
TEST(CardChecks, ExpiryIsValidUpToTheCurrentMonth)
{
    // Today: June 2026.
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"06/26", true},  // expires this month
        {"05/26", false}, // last month
        {"07/26", true},  {"01/27", true},  {"12/25", false},
        {"13/30", false}, {"00/30", false}, {"6/26", false}, // not five characters
        {"06-26", false},                                    // no "/"
        {"ab/cd", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isCardExpiryValid(QString::fromLatin1(c.text), 2026, 6), c.valid) << c.text;
    // The year compares by its last two digits.
    EXPECT_TRUE(isCardExpiryValid(QStringLiteral("01/00"), 2100, 1));
}

// Both formatters get the same typed text. The number is grouped in fours and cut at 16 digits,
// the expiry keeps the first four digits.
TEST(CardChecks, FormattersKeepDigitsAndPlaceSeparators)
{
    const struct {
        const char *typed;
        const char *number;
        const char *expiry;
    } cases[] = {
        {"1111-2222 3333 4444 55", "1111 2222 3333 4444", "11/11"},
        {"1", "1", "1"},
        {"12", "12", "12"},
        {"123", "123", "12/3"},
        {"12345", "1234 5", "12/34"},
        {"", "", ""},
        {"ab", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatCardNumber(QString::fromLatin1(c.typed)), QString::fromLatin1(c.number)) << c.typed;
        // The slash comes only with the third digit: "12" stays "12" and "123" turns into "12/3".
        EXPECT_EQ(formatCardExpiry(QString::fromLatin1(c.typed)), QString::fromLatin1(c.expiry)) << c.typed;
    }
    // An unrecognized brand takes three CVC digits like visa; amex alone of these takes four.
    EXPECT_EQ(cvcLength(CardType::amex), 4);
    EXPECT_EQ(cvcLength(CardType::visa), 3);
    EXPECT_EQ(cvcLength(CardType::unknown), 3);
}

TEST(CardChecks, PromoCodesAreEightUpperCaseCharactersOrTheSample)
{
    EXPECT_TRUE(isWellFormedPromoCode(QStringLiteral("SAVE2026")));
    // The sample has seven characters, so it passes only as an exception: "SAVE202" is just as
    // long and is refused.
    EXPECT_TRUE(isWellFormedPromoCode(QString::fromLatin1(kSamplePromoCode)));
    EXPECT_EQ(QString::fromLatin1(kSamplePromoCode).size(), 7);
    for (const char *bad : {"SAVE202", "save2026", "SAVE-026", "SAVE20266", ""})
        EXPECT_FALSE(isWellFormedPromoCode(QString::fromLatin1(bad))) << bad;
    // Dash and space are dropped and letters raised, giving SAVE20X2Y6, which is then cut to its
    // first eight characters.
    EXPECT_EQ(formatPromoInput(QStringLiteral("sa-ve 20x2y6")), QStringLiteral("SAVE20X2"));
}

// The server's wording decides. "Method amount below min" counts but "min amount" does not, so a
// plain amount complaint stays an ordinary payment error.
TEST(CardChecks, MethodUnavailableMessages)
{
    for (const char *yes : {"Invalid payment_method: zip", "payment_method_data missing", "method must be one of card",
                            "Validation Error", "Method amount below min"})
        EXPECT_TRUE(isPaymentMethodUnavailableError(QString::fromLatin1(yes))) << yes;
    for (const char *no : {"Insufficient balance", "Order is not pending", "min amount", ""})
        EXPECT_FALSE(isPaymentMethodUnavailableError(QString::fromLatin1(no))) << no;
}

TEST(CardChecks, KeysStatusWordsAndCashback)
{
    EXPECT_EQ(decodePublishableKey(QStringLiteral("cGtfdGVzdF9hYmM=")), QStringLiteral("pk_test_abc"));
    // This key decodes without the pk_ prefix and gets it put in front; the one above already has
    // it and is not given a second.
    EXPECT_EQ(decodePublishableKey(QStringLiteral("dGVzdF9hYmM=")), QStringLiteral("pk_test_abc"));
    // A broken key gives no value at all, not an empty key, so a caller can tell that there is
    // nothing to send.
    for (const char *broken : {"not base64!", "", "===="})
        EXPECT_FALSE(decodePublishableKey(QString::fromLatin1(broken))) << broken;
    EXPECT_EQ(paymentStatusKind(QStringLiteral("succeeded")), PaymentStatusKind::paid);
    EXPECT_EQ(paymentStatusKind(QStringLiteral("completed")), PaymentStatusKind::paid);
    for (const char *failed : {"failed", "canceled", "cancelled"})
        EXPECT_EQ(paymentStatusKind(QString::fromLatin1(failed)), PaymentStatusKind::failed) << failed;
    // The comparison minds case, and a word it does not know counts as pending: polling goes on
    // instead of declaring a result.
    for (const char *pending : {"pending", "", "Succeeded", "processing"})
        EXPECT_EQ(paymentStatusKind(QString::fromLatin1(pending)), PaymentStatusKind::pending) << pending;
    EXPECT_FALSE(isCashbackDiscount(0));
    EXPECT_TRUE(isCashbackDiscount(1));
    EXPECT_TRUE(isCashbackDiscount(99));
    // A discount of 100 leaves nothing paid, so there is no amount to give a share of back.
    EXPECT_FALSE(isCashbackDiscount(100));
}
