// Request bodies: exact keys in order, optional keys left out, always-written keys as null.
#include "backend/models/requests.h"
#include "model_test_support.h"

namespace tv::testing {
namespace {

// Pairs a request body with the exact compact text it must dump to. Comparing dumps instead of
// Json values makes the key order part of the check, and tells a key that is left out from one
// written as null.
struct BodyCase {
    const char *record;
    Json body;
    const char *expected; // compact JSON, key order significant
};

// Empty optionals follow two rules. Email, username, code and referrer vanish, as does the
// password of RegisterRequest, but LoginRequest writes a missing password as null. Plain texts are
// written even when empty, so the second login row still sends name, serial and system as "".
TEST(RequestBodies, KeysInOrder)
{
    const std::optional<QString> none;
    // Values are given by position and many neighbours share a type, so swapping two members of a
    // request could still compile and would show up here as a value under the wrong key.
    // LoginRequest, for one, takes email, username and password, then name, serial and system.
    const std::vector<BodyCase> cases = {
        {"login by email", LoginRequest{QString("a@b.c"), none, QString("pw"), "MacBookPro18,3", "GUID-1", "macos 14.4"}.toJson(),
         R"({"email":"a@b.c","password":"pw","name":"MacBookPro18,3","serial":"GUID-1","system":"macos 14.4"})"},
        {"login by username without password", LoginRequest{none, QString("mia"), none, "", "", ""}.toJson(),
         R"({"username":"mia","password":null,"name":"","serial":"","system":""})"},
        {"register, everything set",
         RegisterRequest{QString("a@b.c"), QString("mia"), QString("pw"), "n", "s", "y", QString("123456"), QString("MIA42")}
             .toJson(),
         R"({"email":"a@b.c","username":"mia","password":"pw","name":"n","serial":"s","system":"y","code":"123456","referrer":"MIA42"})"},
        {"register, nothing optional", RegisterRequest{none, none, none, "n", "s", "y", none, none}.toJson(),
         R"({"name":"n","serial":"s","system":"y"})"},
        {"password reset request", PasswordResetRequest{QString("a@b.c"), QString("new"), "n", "s", "y", none}.toJson(),
         R"({"email":"a@b.c","password":"new","name":"n","serial":"s","system":"y"})"},
        {"password reset with code",
         PasswordResetRequest{QString("a@b.c"), QString("new"), "n", "s", "y", QString("654321")}.toJson(),
         R"({"email":"a@b.c","password":"new","name":"n","serial":"s","system":"y","code":"654321"})"},
        {"delete account", DeleteAccountRequest{none, QString("mia"), QString("pw"), "n", "s", "y", none}.toJson(),
         R"({"username":"mia","password":"pw","name":"n","serial":"s","system":"y"})"},
        {"confirm deletion",
         DeleteAccountRequest{QString("a@b.c"), none, QString("pw"), "n", "s", "y", QString("111111")}.toJson(),
         R"({"email":"a@b.c","password":"pw","name":"n","serial":"s","system":"y","code":"111111"})"},
        {"bonus claim", BonusClaimRequest{"first_login"}.toJson(), R"({"name":"first_login"})"},
        {"order", OrderRequest{"3", 2}.toJson(), R"({"product_id":"3","amount":2})"},
        {"withdrawal", WithdrawalRequest{"Mia", "123", "1 Main St", "Perth", "6000", "AUD"}.toJson(),
         R"({"name":"Mia","account":"123","address":"1 Main St","city":"Perth","post":"6000","target_currency":"AUD"})"},
        {"downline with depth", DownlineRequest{3}.toJson(), R"({"depth":3})"},
        {"downline without depth", DownlineRequest{}.toJson(), R"({})"},
        {"review", ReviewRequest{5}.toJson(), R"({"stars":5})"},
        {"ticket", TicketCreateRequest{"Cannot connect", "Stuck"}.toJson(), R"({"subject":"Cannot connect","content":"Stuck"})"},
        {"ticket reply", TicketReplyRequest{"Thanks"}.toJson(), R"({"response":"Thanks"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.body.dump(), c.expected) << c.record;
}

// Reads the text back from the Json value and compares bytes, which checks the conversion from
// QString to UTF-8: ö takes two bytes and ✓ three, and a Latin-1 conversion would break both.
TEST(RequestBodies, TextsKeepNonAsciiCharacters)
{
    EXPECT_EQ(TicketReplyRequest{QString::fromUtf8("Danke schön ✓")}.toJson().at("response").get<std::string>(), "Danke schön ✓");
}

} // namespace
} // namespace tv::testing
