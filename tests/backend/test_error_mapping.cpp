// From errors and failed envelopes to the texts the user sees.
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "backend/error_mapping.h"
#include "core/errors.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace tv {
namespace {

// English where the wording is fixed, markers for the roles whose wording is the locale's.
class TestTexts : public ErrorTexts {
public:
    QString requestTimedOut() const override { return QStringLiteral("Request timed out"); }
    QString unableToConnectToServer() const override { return QStringLiteral("Unable to connect to server"); }
    QString secureConnectionFailed() const override { return QStringLiteral("Secure connection failed"); }
    QString serverReturnedEmptyResponse() const override { return QStringLiteral("Server returned empty response"); }
    QString invalidResponseFromServer() const override { return QStringLiteral("Invalid response from server"); }
    QString networkProblem() const override { return QStringLiteral("<network problem>"); }
    QString serverMayBeUnavailable() const override
    {
        return QStringLiteral("Server may be unavailable. Please try again later.");
    }
    QString connectionFailure() const override { return QStringLiteral("<connection failure>"); }
    QString genericFailure() const override { return QStringLiteral("<generic failure>"); }
    QString promoWithBalance() const override { return QStringLiteral("Promo codes can't be combined with balance payments."); }
    QString insufficientBalance() const override { return QStringLiteral("Insufficient balance"); }
    QString invalidPromoCode() const override { return QStringLiteral("This promo code isn't valid or is no longer available."); }
};

// It has no data members, so all the tests can share it. Expected values are either written out as
// literals or read back from this object, and in both cases the comparison shows which role was
// picked.
const TestTexts texts;

// One row of a table: the text handed to the function under test and the text it must give back.
// Three parameterized suites share it, so it holds nothing that belongs to just one of them.
struct TextCase {
    QString input;
    QString expected;
};

// Also names the CTest entries, so long inputs are cut.
void PrintTo(const TextCase &c, std::ostream *os)
{
    // An input of 101 letters is shown as its first 12 followed by "...(101 chars)". Keeping the
    // length in the name is what tells the 100 and 101 character rows apart.
    const QString shown = c.input.size() > 40 ? c.input.left(12) + QStringLiteral("...(%1 chars)").arg(c.input.size()) : c.input;
    *os << '"' << shown.toStdString() << '"';
}

// The friendly texts are spelled out here instead of being taken from an ErrorTexts, because
// friendlyErrorMessage receives no such object. A change of wording in the code under test
// therefore has to be repeated here.
const QString kNetwork = QStringLiteral("Network connection error. Please check your internet connection.");
const QString kTimedOut = QStringLiteral("Request timed out. Please try again.");
const QString kFormat = QStringLiteral("Invalid data format received from server.");
const QString kAuth = QStringLiteral("Authentication failed. Please login again.");
const QString kForbidden = QStringLiteral("You do not have permission to perform this action.");
const QString kNotFound = QStringLiteral("The requested resource was not found.");
const QString kServer = QStringLiteral("Server error occurred. Please try again later.");
const QString kBalance = QStringLiteral("Insufficient balance to complete this transaction.");
const QString kGeneric = QStringLiteral("An error occurred. Please try again.");

// Empty on purpose: it only ties the suite name to the parameter type. TEST_P and
// INSTANTIATE_TEST_SUITE_P find each other through this name, so renaming it means changing all
// three places.
class FriendlyErrorMessage : public ::testing::TestWithParam<TextCase> {};

TEST_P(FriendlyErrorMessage, FirstMatchingRowDecides) { EXPECT_EQ(friendlyErrorMessage(GetParam().input), GetParam().expected); }

// Several inputs match more than one rule, which pins the order: a SocketException that mentions
// 401 is still a network problem, and a FormatException that mentions 404 is still a format
// problem. Case matters for "Unauthorized" and "Not Found", so "Wallet not found" is passed on.
// Without a match, each "Exception:" is cut out and the ends are trimmed, which leaves the double
// spaces in "TypeError:  a  b". A text of 100 characters is kept and one of 101 becomes the
// generic text; 100 accented letters, 200 bytes in UTF-8, show that characters are counted.
INSTANTIATE_TEST_SUITE_P(Rows, FriendlyErrorMessage,
                         ::testing::Values(TextCase{"SocketException: Connection refused (HTTP 401)", kNetwork},
                                           TextCase{"TimeoutException: Future not completed", kTimedOut},
                                           TextCase{"SocketException after TimeoutException", kNetwork},
                                           TextCase{"FormatException: Unexpected character at 404", kFormat},
                                           TextCase{"HTTP 401", kAuth}, TextCase{"Unauthorized access", kAuth},
                                           TextCase{"unauthorized access", "unauthorized access"},
                                           TextCase{"403 on 404", kForbidden}, TextCase{"Forbidden", kForbidden},
                                           TextCase{"Resource Not Found", kNotFound}, TextCase{"status 500", kServer},
                                           TextCase{"Internal Server Error", kServer},
                                           TextCase{"Exception: insufficient balance", kBalance},
                                           TextCase{"Exception: Wallet not found", "Wallet not found"},
                                           TextCase{"TypeError: Exception: a Exception: b ", "TypeError:  a  b"},
                                           TextCase{"exception: lower case", "exception: lower case"},
                                           TextCase{QString(100, QLatin1Char('x')), QString(100, QLatin1Char('x'))},
                                           TextCase{QString(101, QLatin1Char('x')), kGeneric},
                                           TextCase{QString(100, QChar(0x00E9)), QString(100, QChar(0x00E9))}));

// The overload for error objects must look at the error's text form, not only at its message:
// "Connection reset by peer" contains none of the words that the table above maps to the network
// text.
TEST(FriendlyErrorMessageOfErrors, ReadsTheTextForm)
{
    EXPECT_EQ(friendlyErrorMessage(SocketException("Connection reset by peer")), kNetwork);
    // No message is given here, so the match has to come from the text that the error type
    // supplies itself.
    EXPECT_EQ(friendlyErrorMessage(TimeoutException()), kTimedOut);
    EXPECT_EQ(friendlyErrorMessage(FormatException("Invalid date format")), kFormat);
    EXPECT_EQ(friendlyErrorMessage(Exception(std::string("Wallet not found"))), QStringLiteral("Wallet not found"));
    // A standard exception outside the project's own hierarchy works as well; its message matches
    // no rule and is short enough to be shown unchanged.
    EXPECT_EQ(friendlyErrorMessage(std::runtime_error("plain failure")), QStringLiteral("plain failure"));
}

class TechnicalErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TechnicalErrorText, FirstMatchingRowDecides)
{
    EXPECT_EQ(technicalErrorText(texts, GetParam().input), GetParam().expected);
}

// Matching ignores case here, unlike the friendly table. Specific rows must come before general
// ones: "Secure connection broke" and "connection refused" would otherwise end as the network
// problem, as "Connection timed out" does. "Server" alone is enough for the unavailable text,
// while "Service unavailable" matches nothing and falls through to the connection failure, as does
// an empty text.
INSTANTIATE_TEST_SUITE_P(Rows, TechnicalErrorText,
                         ::testing::Values(TextCase{"Read TIMEOUT after connection refused", "Request timed out"},
                                           TextCase{"Connection timed out", "<network problem>"}, // "timed out" is not "timeout"
                                           TextCase{"Unable to connect", "Unable to connect to server"},
                                           TextCase{"connection refused", "Unable to connect to server"},
                                           TextCase{"Secure connection broke", "Secure connection failed"},
                                           TextCase{"Handshake failed", "Secure connection failed"},
                                           TextCase{"SSL error", "Secure connection failed"},
                                           TextCase{"TLS alert", "Secure connection failed"},
                                           TextCase{"Empty response", "Server returned empty response"},
                                           TextCase{"Invalid response", "Invalid response from server"},
                                           TextCase{"bad format", "Invalid response from server"},
                                           TextCase{"Network is unreachable", "<network problem>"},
                                           TextCase{"Server may be down", "Server may be unavailable. Please try again later."},
                                           TextCase{"Server unavailable", "Server may be unavailable. Please try again later."},
                                           TextCase{"Service unavailable", "<connection failure>"},
                                           TextCase{"", "<connection failure>"}));

// This predicate is narrower than the table above. "bad format" and "Server may be down" have rows
// there but are not technical here, and "server" counts only together with "unavailable". The two
// must not be merged: apiFailureText would then show technical texts for messages that now get the
// generic one.
TEST(IsTechnicalError, DiffersFromTheTextTable)
{
    struct Case {
        const char *text;
        bool technical;
    };
    const Case cases[] = {
        {"Service Unavailable", false},
        {"Server unavailable", true},
        {"bad format", false},
        {"Server may be down", false},
        {"Connection reset", true},
        {"NETWORK down", true},
        {"TLS alert", true},
        {"Empty response", true},
        {"Invalid response", true},
        {"Read timeout", true},
        {"Unable to connect", true},
        {"Promo code expired", false},
        {"", false},
    };
    // EXPECT lets the loop go on after a mismatch, so the text is streamed out to tell which row
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(isTechnicalError(QString::fromUtf8(c.text)), c.technical) << c.text;
}

class StripErrorPrefix : public ::testing::TestWithParam<TextCase> {};

TEST_P(StripErrorPrefix, RemovesAtMostOnePrefix) { EXPECT_EQ(stripErrorPrefix(GetParam().input), GetParam().expected); }

// The ends are trimmed and the prefix is matched without regard to case. Just one prefix goes, so
// "Forbidden:NotFound: x" keeps "NotFound: x", and a prefix with nothing behind it gives an empty
// text. "Bad Request:" with a space is not a known prefix and stays. For "InternalServerError" the
// colon is left in the result.
INSTANTIATE_TEST_SUITE_P(Prefixes, StripErrorPrefix,
                         ::testing::Values(TextCase{"  badrequest: Promo code expired ", "Promo code expired"},
                                           TextCase{"InternalServerError: boom", ": boom"},
                                           TextCase{"Forbidden:NotFound: x", "NotFound: x"},
                                           TextCase{"UNAUTHORIZED:   token gone", "token gone"}, TextCase{"TooManyRequests:", ""},
                                           TextCase{"ServiceUnavailable: later", "later"},
                                           TextCase{"Bad Request: kept", "Bad Request: kept"}, TextCase{"  plain  ", "plain"}));

TEST(BusinessErrorText, PicksPromoAndFundsTexts)
{
    struct Case {
        std::int64_t code;
        const char *message;
        // No value means that the message is not a business error, which leaves the choice of text
        // to the caller.
        std::optional<QString> expected;
    };
    // The first three rows carry promo or wallet wording but a code other than 400, and get no
    // text. Under 400 the combination of promo and balance must be tested before either one alone,
    // or "Promo code cannot be used with wallet balance" would be reported as a lack of funds or a
    // bad code. "Insufficient funds" and "Wallet locked" show that a single keyword is not enough.
    const Case cases[] = {
        {429, "promo code invalid", std::nullopt},
        {401, "Insufficient balance", std::nullopt},
        {403, "No wallet available", std::nullopt},
        {400, "BadRequest: Insufficient wallet balance", texts.insufficientBalance()},
        {400, "Promo code cannot be used with wallet balance", texts.promoWithBalance()},
        {400, "No wallet available", texts.insufficientBalance()},
        {400, "Invalid promo", texts.invalidPromoCode()},
        {400, "Insufficient funds", std::nullopt},
        {400, "Wallet locked", std::nullopt},
        {400, "", std::nullopt},
        {400, "  BadRequest:  ", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(businessErrorText(texts, c.code, QString::fromUtf8(c.message)), c.expected) << c.message;
}

TEST(ApiFailureText, BusinessThenTechnicalThenGeneric)
{
    struct Case {
        std::int64_t code;
        const char *message;
        QString expected;
    };
    // Each row stops at a different stage. "promo code invalid" with 429 fails the business stage
    // because of its code, then the technical stage because of its words, and ends generic. An
    // empty message also ends generic, although technicalErrorText alone would give the connection
    // failure for it: the predicate is asked first.
    const Case cases[] = {
        {400, "Connection refused by upstream", "Unable to connect to server"},
        {400, "Something odd", "<generic failure>"},
        {400, "", "<generic failure>"},
        {400, "BadRequest: Insufficient wallet balance", texts.insufficientBalance()},
        {429, "promo code invalid", "<generic failure>"},
        {429, "Rate limit: network busy", "<network problem>"},
        // The technical tests read the message as it came: here the prefix supplies "unavailable".
        {503, "ServiceUnavailable: Server", "Server may be unavailable. Please try again later."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(apiFailureText(texts, c.code, QString::fromUtf8(c.message)), c.expected) << c.message;
}

// There is no response code here, so the business stage has no part. "Wallet not found" becomes
// the generic failure, whereas friendlyErrorMessage would show that message itself.
TEST(ApiErrorText, TechnicalOrGeneric)
{
    EXPECT_EQ(apiErrorText(texts, SocketException("Connection refused")), texts.unableToConnectToServer());
    EXPECT_EQ(apiErrorText(texts, TimeoutException()), texts.requestTimedOut());
    EXPECT_EQ(apiErrorText(texts, Exception(std::string("Wallet not found"))), texts.genericFailure());
    EXPECT_EQ(apiErrorText(texts, QStringLiteral("ssl")), texts.secureConnectionFailed());
}

} // namespace
} // namespace tv
