// The identifier rules of the sign-in and reset forms.
#include <gtest/gtest.h>

#include "account/account_validators.h"

using namespace tv;

TEST(AccountValidators, SignInIdentifier)
{
    struct Case {
        const char *value;
        bool valid;
    };
    const Case cases[] = {
        {"abcd1234", true},                       // 8 letters and digits
        {"A1234567890123456789", true},           // 20
        {"abc1234", false},                       // 7
        {"A12345678901234567890", false},         // 21
        {"abcd_1234", false},
        {"abcd-1234", false},
        {"abcd.1234", false},
        {"abcdé1234", false},                     // non-ASCII letter
        {"  abcd1234  ", true},                   // trimmed first
        {"abcd1234\n", true},
        {"a.b-c@mail.example.com", true},
        {"user@mail.io", true},
        {"user@mail.c", false},                   // last label of 1
        {"user@mail.store", false},               // last label of 5
        {"us er@mail.com", false},                // blank inside
        {"user@com", false},
        {"", false},
        {"   ", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(signInIdentifierError(QString::fromUtf8(c.value), nullptr).isEmpty(), c.valid) << c.value;
}

TEST(AccountValidators, EmptyFieldsAndPasswordRule)
{
    EXPECT_NE(signInIdentifierError("  ", nullptr), signInIdentifierError("abc", nullptr));
    EXPECT_TRUE(signInPasswordError(" ", nullptr).isEmpty());
    EXPECT_FALSE(signInPasswordError("", nullptr).isEmpty());
}

TEST(AccountValidators, ResetEmail)
{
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
    const Case cases[] = {
        {"member@tarnvale.net", QString()},
        {"   ", empty},
        {"pilot4242", username},       // a user name account cannot reset
        {"pilot42", invalid},          // too short for a user name: just not an address
        {"member@tarnvale.net ", invalid},  // blanks fail here, unlike the sign-in rule
        {" member@tarnvale.net", invalid},
        {"member@tarnvale.net\n", invalid},  // the end anchor allows no final line break
    };
    for (const Case &c : cases)
        EXPECT_EQ(resetEmailError(QString::fromUtf8(c.value), nullptr), c.expected) << c.value;
}
