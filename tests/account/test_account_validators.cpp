// The identifier rules of the sign-in, reset and registration forms.
#include <gtest/gtest.h>

#include "account/account_validators.h"

using namespace tv;

// An identifier is either a user name of 8 to 20 ASCII letters and digits or an e-mail address,
// judged after trimming. An empty error text means accepted.
TEST(AccountValidators, SignInIdentifier)
{
    struct Case {
        const char *value;
        bool valid;
    };
    // Rows come in pairs around each limit: 7 and 8 characters, 20 and 21, and a last domain label
    // of one letter against longer ones.
    const Case cases[] = {
        {"abcd1234", true},               // 8 letters and digits
        {"A1234567890123456789", true},   // 20
        {"abc1234", false},               // 7
        {"A12345678901234567890", false}, // 21
        {"abcd_1234", false},
        {"abcd-1234", false},
        {"abcd.1234", false},
        {"abcdé1234", false},   // non-ASCII letter
        {"  abcd1234  ", true}, // trimmed first
        {"abcd1234\n", true},
        {"a.b-c@mail.example.com", true},
        {"user@mail.io", true},
        {"user@mail.c", false},    // last label of 1
        {"user@mail.store", true}, // last labels past four letters are real
        {"user@mail.online", true},
        {"user@mail.travel", true},
        {"user@mail.museum", true},
        {"member@tarnvale.example", true},
        {"us er@mail.com", false}, // blank inside
        {"user@com", false},
        {"", false},
        {"   ", false},
    };
    // Decoded as UTF-8 so that é arrives as one letter. "abcdé1234" then has 9 characters, within
    // the length limits, and is refused for the letter alone.
    for (const Case &c : cases)
        EXPECT_EQ(signInIdentifierError(QString::fromUtf8(c.value), nullptr).isEmpty(), c.valid) << c.value;
}

TEST(AccountValidators, EmptyFieldsAndPasswordRule)
{
    // A field with only blanks counts as not filled in and gets another text than one with a
    // malformed value.
    EXPECT_NE(signInIdentifierError("  ", nullptr), signInIdentifierError("abc", nullptr));
    // The sign-in password is not trimmed and has no minimum length here: one blank passes and
    // only an empty field fails.
    EXPECT_TRUE(signInPasswordError(" ", nullptr).isEmpty());
    EXPECT_FALSE(signInPasswordError("", nullptr).isEmpty());
}

TEST(AccountValidators, ResetEmail)
{
    // One sample of each kind of refusal, kept as the reference for the table. The checks below
    // make sure that the texts are there and that "invalid" differs from the other two; without
    // them the table could pass with one text for everything.
    const QString empty = resetEmailError("", nullptr);
    const QString username = resetEmailError("pilot4242", nullptr);
    const QString invalid = resetEmailError("x@", nullptr);
    EXPECT_FALSE(empty.isEmpty());
    EXPECT_FALSE(username.isEmpty());
    EXPECT_FALSE(invalid.isEmpty());
    EXPECT_NE(username, invalid);
    EXPECT_NE(empty, invalid);
    struct Case {
        const char *value;
        QString expected;
    };
    // Blank input is reported as empty, a value with the form of a user name gets its own text,
    // and what is left must match as an address exactly as typed.
    const Case cases[] = {
        {"member@tarnvale.net", QString()},
        {"member@tarnvale.travel", QString()},
        {"   ", empty},
        {"pilot4242", username},           // a user name account cannot reset
        {"pilot42", invalid},              // too short for a user name: just not an address
        {"member@tarnvale.net ", invalid}, // blanks fail here, unlike the sign-in rule
        {" member@tarnvale.net", invalid},
        {"member@tarnvale.net\n", invalid}, // the end anchor allows no final line break
    };
    for (const Case &c : cases)
        EXPECT_EQ(resetEmailError(QString::fromUtf8(c.value), nullptr), c.expected) << c.value;
}

TEST(AccountValidators, RegistrationFields)
{
    // The expected texts are taken from the functions themselves, so the test depends on which
    // rule answers and not on the wording.
    const QString required = registerUsernameError("", nullptr);
    const QString rule = registerUsernameError("abc", nullptr);
    const QString email = registerEmailError("", nullptr);
    EXPECT_NE(required, rule);
    struct Case {
        QString error;
        QString expected;
    };
    const Case cases[] = {
        {registerUsernameError("   ", nullptr), required},
        {registerUsernameError("pilot77", nullptr), rule},                   // 7
        {registerUsernameError("pilot777", nullptr), QString()},             // 8
        {registerUsernameError("P1234567890123456789", nullptr), QString()}, // 20
        {registerUsernameError("P12345678901234567890", nullptr), rule},     // 21
        {registerEmailError("new@tarnvale", nullptr), email},                // an empty field reads the same
        {registerEmailError("new@tarnvale.net", nullptr), QString()},
        {registerEmailError("new@tarnvale.museum", nullptr), QString()},
        {registerEmailError("new@tarnvale.m", nullptr), email},
        {registerEmailError("new@tarnvale.net ", nullptr), email}, // as typed
        {registerPasswordError("1234567", nullptr), registerPasswordError("", nullptr)},
        {registerPasswordError("12345678", nullptr), QString()},
        {registerPasswordError("        ", nullptr), QString()}, // blanks count
        {registerConfirmationError("12345678", "12345678", nullptr), QString()},
        {registerConfirmationError("", "", nullptr), registerConfirmationError("x", "y", nullptr)},
    };
    // The rows hold results already computed while the table was built, with no input to show, so
    // a failure is identified by its row index.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].error, cases[i].expected) << i;
    // The last row only proves that two confirmation errors are equal, which would also hold if
    // both were empty. This line shows that two empty fields really are refused.
    EXPECT_FALSE(registerConfirmationError("", "", nullptr).isEmpty());
}

// Unlike the validators, the filters change the text: they drop characters that do not belong and
// cut the rest to a maximum length.
TEST(AccountValidators, RegistrationInputFilters)
{
    struct Case {
        QString kept;
        const char *expected;
    };
    // User names keep ASCII letters and digits up to 40 characters, more than the 20 that the rule
    // allows, so a name of 21 to 40 characters stays in the field and gets the rule's error.
    // Referral codes also keep the hyphen, turn to upper case and end at 64.
    const Case cases[] = {
        {filterUsernameInput("new_pilot-7 7"), "newpilot77"},
        {filterUsernameInput(QString::fromUtf8("pïlot42é")), "plot42"},
        {filterUsernameInput(QString(45, 'a')), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, // 40
        {filterReferralInput("mara_01-x "), "MARA01-X"},
        {filterReferralInput(""), ""},
        {filterReferralInput(QString(70, 'b')), "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}, // 64
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.kept, QString::fromLatin1(c.expected));
}
