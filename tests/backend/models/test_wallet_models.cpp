// Wallet, referral, commission, review and ticket models.
#include "backend/models/commission.h"
#include "backend/models/referral.h"
#include "backend/models/review.h"
#include "backend/models/support_ticket.h"
#include "backend/models/wallet.h"
#include "model_test_support.h"

namespace tv::testing {
namespace {

using Keys = std::vector<std::string>;

// Feeds literal JSON replies to the wallet, referral, commission, review and ticket models and
// checks the decoded members, the error a bad reply ends in, and the keys that toJson() writes, in
// order. outcome turns a value or a thrown error into text, so good and bad replies can share a
// table. Server times without a zone count as UTC, which is why created_at gains a Z when it is
// written back.
class WalletModels : public ModelTest {};

// wallet_id must be a text and balance a whole number, so 1.5 is refused. An absent or null
// transactions member reads as an empty list, but a map in its place, or a list holding a number,
// fails the whole wallet.
TEST_F(WalletModels, WalletRequiresItsFigures)
{
    const Wallet w = Wallet::fromJson(J(R"({"wallet_id": "w-1", "balance": 5000, "currency": "AUD",
        "transactions": [{"id": 1, "amount": -200, "kind": "withdrawal"}, {"id": 2, "amount": 300}]})"));
    // Asserted, not expected, because the next line indexes the list.
    ASSERT_EQ(w.transactions.size(), 2u);
    // Transactions stay plain JSON maps, so their keys come out as sent and in the sent order.
    EXPECT_EQ(keysOf(w.transactions[0]), (Keys{"id", "amount", "kind"}));

    // The second part is the number of transactions as text, or the name of the error.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {R"({"wallet_id": "w", "balance": 1, "currency": "AUD"})", "0"},
        {R"({"wallet_id": "w", "balance": 1, "currency": "AUD", "transactions": null})", "0"},
        {R"({"balance": 1, "currency": "AUD"})", "TypeError"},
        {R"({"wallet_id": null, "balance": 1, "currency": "AUD"})", "TypeError"},
        {R"({"wallet_id": 7, "balance": 1, "currency": "AUD"})", "TypeError"},
        {R"({"wallet_id": "w", "balance": 1.5, "currency": "AUD"})", "TypeError"},
        {R"({"wallet_id": "w", "balance": 1, "currency": "AUD", "transactions": [5]})", "TypeError"},
        {R"({"wallet_id": "w", "balance": 1, "currency": "AUD", "transactions": {}})", "TypeError"},
    };
    for (const auto &[data, expected] : cases)
        EXPECT_EQ(outcome([&] { return std::int64_t(Wallet::fromJson(J(data)).transactions.size()); }), expected) << data;
}

// clearing_balance wins over held_balance, which is used when the first is absent or null; with
// neither, clearing is 0. available_balance falls back to the full balance, and held money is not
// taken off: 900 with 300 held gives 300/900, not 300/600. An unreadable date text gives none,
// while a number in its place fails.
TEST_F(WalletModels, BalanceFallbacks)
{
    struct Case {
        // Appended behind the common members, so it is either empty or starts with a comma.
        const char *extra;
        std::string expected; // "clearing/available next"
    };
    const std::vector<Case> cases = {
        {"", "0/900 none"},
        {R"(, "held_balance": 300)", "300/900 none"},
        {R"(, "clearing_balance": 100, "held_balance": 300)", "100/900 none"},
        {R"(, "clearing_balance": null, "held_balance": 300)", "300/900 none"},
        {R"(, "available_balance": 600)", "0/600 none"},
        {R"(, "next_available_at": "soon")", "0/900 none"},
        {R"(, "next_available_at": "2026-02-01T00:00:00Z")", "0/900 2026-02-01T00:00:00.000Z"},
        {R"(, "next_available_at": 5)", "TypeError"},
        {R"(, "held_balance": "300")", "TypeError"},
    };
    for (const auto &c : cases) {
        const std::string data =
            std::string(R"({"id": "b1", "balance": 900, "currency": "AUD", "status": "active")") + c.extra + "}";
        // Joins the three values into one QString, so that a single comparison covers them and an
        // error in decoding still comes back as its name.
        const std::string got = outcome([&] {
            const WalletBalance b = WalletBalance::fromJson(J(data.c_str()));
            return QString::fromStdString(std::to_string(b.clearing) + "/" + std::to_string(b.available) + " "
                                          + show(b.nextAvailableAt));
        });
        // outcome puts quotes around a text but not around an error name, so the quotes are added
        // for value rows only: 0/900 none is compared as '0/900 none'.
        EXPECT_EQ(got, c.expected == "TypeError" ? c.expected : "'" + c.expected + "'") << data;
    }
    // Status is the one common member missing here, so this shows that it is required.
    EXPECT_EQ(outcome([] { return WalletBalance::fromJson(J(R"({"id": "b", "balance": 1, "currency": "AUD"})")).id; }),
              "TypeError");
}

// A downline is a list of levels, each a list of referrals. A null level is kept as an empty one,
// so the levels after it hold their index: the referral here stays at index 1. Numeric user_id and
// referrer_id values are turned into texts.
TEST_F(WalletModels, DownlineLevelsAndReferrals)
{
    const Downline d = Downline::fromJson(J(R"({"levels": 2, "downline": [null, [
        {"id": 8, "code": "AB12", "user_id": 501, "referrer_id": 42, "count": 3, "commission": 450,
         "created_at": "2024-05-01T10:00:00"}]]})"));
    ASSERT_EQ(d.downline.size(), 2u);
    EXPECT_TRUE(d.downline[0].empty());
    ASSERT_EQ(d.downline[1].size(), 1u);
    const Referral &r = d.downline[1][0];
    EXPECT_EQ(r.userId, "501");
    EXPECT_EQ(r.referrerId, QString("42"));
    EXPECT_EQ(show(r.createdAt), "2024-05-01T10:00:00.000Z");

    const Json map = d.toJson();
    EXPECT_EQ(keysOf(map), (Keys{"levels", "downline"}));
    // The null level is written back as an empty list, not as null.
    EXPECT_EQ(map.at("downline")[0], Json::array());
    EXPECT_EQ(keysOf(map.at("downline")[1][0]),
              (Keys{"id", "code", "user_id", "referrer_id", "count", "commission", "status", "created_at", "updated_at"}));
    // referrer_id is the one key left out when it has no value; the others are written even when
    // the reply was an empty object.
    EXPECT_EQ(keysOf(Referral::fromJson(J("{}")).toJson()),
              (Keys{"id", "code", "user_id", "count", "commission", "status", "created_at", "updated_at"}));

    // One wrong kind for each depth: the list of levels, a level, and a referral inside a level.
    for (const char *bad : {R"({"downline": {}})", R"({"downline": [5]})", R"({"downline": [[5]]})"})
        EXPECT_EQ(outcome([&] { return Downline::fromJson(J(bad)).levels; }), "TypeError") << bad;
}

// An absent member and a null one end in the same error, which names the member. A member that is
// there but of the wrong kind ends in a plain TypeError without a name.
TEST_F(WalletModels, ReferralCodeNamesTheFirstMissingMember)
{
    const char *full = R"({"id": 4, "code": "MIA42", "tier": 2, "total_count": 5, "total_commission": 1200,
                           "status": "active", "created_at": "2024-05-01T10:00:00"})";
    const ReferralCode code = ReferralCode::fromJson(J(full));
    EXPECT_EQ(keysOf(code.toJson()), (Keys{"id", "code", "tier", "total_count", "total_commission", "status", "created_at"}));
    EXPECT_EQ(code.toJson().at("created_at"), "2024-05-01T10:00:00.000Z");

    // Parses the full reply anew on each call, so an edit cannot carry over into the next check.
    // The tier is returned just to give outcome a value; the rows below expect errors.
    const auto decode = [&](const std::function<void(Json &)> &edit) {
        Json data = J(full);
        edit(data);
        return outcome([&] { return ReferralCode::fromJson(data).tier; });
    };
    EXPECT_EQ(decode([](Json &j) { j.erase("tier"); }), "Exception: API missing required field: tier");
    EXPECT_EQ(decode([](Json &j) { j["tier"] = nullptr; }), "Exception: API missing required field: tier");
    // Presence is checked for every member before any kind.
    EXPECT_EQ(decode([](Json &j) {
                  j["id"] = "4";
                  j.erase("status");
              }),
              "Exception: API missing required field: status");
    // created_at is erased first, yet code is the one named: the order of the model's check
    // decides, not the order of the edits.
    EXPECT_EQ(decode([](Json &j) {
                  j.erase("created_at");
                  j.erase("code");
              }),
              "Exception: API missing required field: code");
    EXPECT_EQ(decode([](Json &j) { j["tier"] = "gold"; }), "TypeError");
    // A number is the wrong kind. The text in the next check is the right kind but carries an
    // offset, which a server time does not accept, so the error differs.
    EXPECT_EQ(decode([](Json &j) { j["created_at"] = 1714557600; }), "TypeError");
    EXPECT_EQ(decode([](Json &j) { j["created_at"] = "2024-05-01T10:00:00+08:00"; }), "FormatException");
}

// Entries of a history may be nearly empty, as {"id": 2} shows, but a map in place of the list
// fails. by_distance maps a distance, written as a text key, to the amount earned there.
TEST_F(WalletModels, CommissionHistoryAndStats)
{
    const CommissionHistory h = CommissionHistory::fromJson(J(R"({"total": 2, "commissions": [
        {"id": 1, "aff_id": 4, "src_id": 501, "amount": 150, "distance": 1, "created_at": "2024-05-01T10:00:00"},
        {"id": 2}]})"));
    ASSERT_EQ(h.commissions.size(), 2u);
    EXPECT_EQ(keysOf(h.toJson()), (Keys{"total", "commissions"}));
    EXPECT_EQ(keysOf(h.toJson().at("commissions")[0]), (Keys{"id", "aff_id", "src_id", "amount", "distance", "created_at"}));
    EXPECT_EQ(outcome([] { return CommissionHistory::fromJson(J(R"({"commissions": {}})")).total; }), "TypeError");

    const CommissionStats s =
        CommissionStats::fromJson(J(R"({"total_earned": 900, "this_month": 100, "total_count": 3, "total_commission": 900,
              "by_distance": {"2": null, "1": 500}})"));
    EXPECT_EQ(s.earnedAtDistance(1), std::optional<std::int64_t>(500));
    // Sent as null, this distance reads as a present 0 and not as an empty optional.
    EXPECT_EQ(s.earnedAtDistance(2), std::optional<std::int64_t>(0));
    const Json map = s.toJson();
    EXPECT_EQ(keysOf(map), (Keys{"total_earned", "this_month", "total_count", "total_commission", "by_distance"}));
    // The keys keep the order of the reply, 2 before 1; they are not sorted by number.
    EXPECT_EQ(map.at("by_distance").dump(), R"({"2":0,"1":500})");

    // A key has to read as a whole number. A bad key is a FormatException, while a bad amount or a
    // list in place of the map, in the next loop, is a TypeError.
    for (const char *bad : {R"({"by_distance": {"x": 1}})", R"({"by_distance": {"1.5": 1}})", R"({"by_distance": {"": 1}})"})
        EXPECT_EQ(outcome([&] { return CommissionStats::fromJson(J(bad)).totalEarned; }), "FormatException") << bad;
    for (const char *bad : {R"({"by_distance": {"1": 1.5}})", R"({"by_distance": [1]})"})
        EXPECT_EQ(outcome([&] { return CommissionStats::fromJson(J(bad)).totalEarned; }), "TypeError") << bad;
}

// The holders keep these models and store their maps: a map a model made reads back as itself.
TEST_F(WalletModels, TheirMapsReadBackUnchanged)
{
    struct Case {
        const char *data;
        // A plain function pointer is enough because the lambdas below capture nothing.
        Json (*again)(const Json &);
    };
    const auto downline = [](const Json &j) { return Downline::fromJson(j).toJson(); };
    const auto history = [](const Json &j) { return CommissionHistory::fromJson(j).toJson(); };
    const auto stats = [](const Json &j) { return CommissionStats::fromJson(j).toJson(); };
    const auto code = [](const Json &j) { return ReferralCode::fromJson(j).toJson(); };
    // The input is chosen so that the first decoding changes it: a null level, missing members,
    // numeric ids, times without a zone, and distance keys such as 01 and 1 that spell the same
    // number.
    const Case cases[] = {
        {R"({"levels": 2, "downline": [null, [{"id": 8, "code": "AB12", "user_id": 501, "referrer_id": 42, "count": 3,
            "commission": 450, "created_at": "2024-05-01T10:00:00.123456"}, {"id": 9, "status": "inactive"}]]})",
         downline},
        {R"({"downline": []})", downline},
        {R"({"total": 2, "commissions": [{"id": 1, "aff_id": 4, "src_id": 501, "amount": 150, "distance": 1,
            "created_at": "2024-05-01T10:00:00Z"}, {"id": 2}]})",
         history},
        {R"({"total_earned": 900, "by_distance": {"01": 5, "+2": 3, "1": 7, "3": null}})", stats},
        {R"({"id": 4, "code": "MIA42", "tier": 2, "total_count": 5, "total_commission": 1200, "status": "active",
            "created_at": "2024-05-01T10:00:00"})",
         code},
    };
    for (const Case &c : cases) {
        // The first pass may normalize the data, so its result, and not the input, is the
        // reference. The second pass has to give the same dump, key order included.
        const Json made = c.again(J(c.data));
        EXPECT_EQ(c.again(made).dump(), made.dump()) << c.data;
    }
}

// 4.5 stars are cut to 4. An update time that cannot be parsed counts as missing, and missing
// members are left out, so an empty reply is written as {}. A time that is not a text still fails.
TEST_F(WalletModels, ReviewTruncatesStarsAndOmitsNone)
{
    const Review r = Review::fromJson(J(R"({"stars": 4.5, "created_at": "2024-05-01T10:00:00Z", "updated_at": "bad"})"));
    EXPECT_EQ(r.stars, std::optional<std::int64_t>(4));
    EXPECT_EQ(keysOf(r.toJson()), (Keys{"stars", "created_at"}));
    EXPECT_EQ(Review::fromJson(J("{}")).toJson(), Json::object());
    EXPECT_EQ(outcome([] { return Review::fromJson(J(R"({"created_at": 5})")).stars; }), "TypeError");
}

// The thread comes as a list or as a text holding one, and the two are read with different
// strictness. In a list the stray 3 is skipped and the message kept; in a text it empties the
// thread. An object that does not decode, such as {"txt": 7}, empties it in both forms. An empty
// text, a number, a map and false give none.
TEST_F(WalletModels, TicketThreadShapes)
{
    // The first part is raw JSON for the member. A row that starts with a quote is a JSON text
    // whose content is JSON again, hence the escaped quotes.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {R"(null)", "0"},
        {R"("[{\"from\": \"support\", \"time\": \"2024-05-01T10:00:00Z\", \"txt\": \"Hi\"}]")", "1"},
        {R"("{\"from\": \"support\"}")", "0"},
        {R"("not json")", "0"},
        {R"("[{\"from\": 5}]")", "0"},
        {R"("[{\"txt\": \"a\"}, 3]")", "0"},
        {R"("")", "none"},
        {R"([{"txt": "a"}, 3])", "1"},
        {R"([{"txt": "a"}, {"txt": 7}])", "0"},
        {R"(5)", "none"},
        {R"({"txt": "a"})", "none"},
        {R"(false)", "none"},
    };
    for (const auto &[responses, expected] : cases) {
        const std::string data = std::string(R"({"id": 9, "responses": )") + responses + "}";
        const SupportTicket t = SupportTicket::fromJson(J(data.c_str()));
        EXPECT_EQ(t.responses ? std::to_string(t.responses->size()) : "none", expected) << responses;
        // Even when the model holds none, a list is written, so the stored map has one form.
        EXPECT_TRUE(t.toJson().at("responses").is_array()) << responses;
    }
    // An absent member is an empty thread, not none.
    EXPECT_EQ(SupportTicket::fromJson(J("{}")).responses->size(), 0u);
}

// One reading of the thread serves the model and the screens, which keep tickets as stored maps:
// the screens trim a text thread and keep every map as sent, in either form.
TEST_F(WalletModels, TicketThreadFormsForTheModelAndTheScreens)
{
    // A message that both readers accept, so the result of a row depends on what surrounds it.
    const Json hi = {{"from", "support"}, {"time", "2024-05-01T10:00:00Z"}, {"txt", "Hi"}};
    const Json odd = {{"txt", 7}}; // no message the model decodes
    struct Case {
        const char *name;
        std::optional<Json> responses; // none: no member
        // The number of messages as text, or none when the model holds no thread at all.
        const char *model;
        // What ticketResponses() must return: the maps as sent, not decoded, which is why odd
        // appears here although the model refuses it.
        Json screens;
    };
    // In the row with odd spaces, a no-break space and a vertical tab surround valid JSON. Neither
    // is JSON whitespace, so the model cannot parse the text and ends with 0 messages, while the
    // screens trim it first and find the message.
    const Case cases[] = {
        {"absent", std::nullopt, "0", Json::array()},
        {"null", nullptr, "0", Json::array()},
        {"list", Json::array({hi, 3, odd}), "0", Json::array({hi, odd})},
        {"list of messages", Json::array({hi, 3}), "1", Json::array({hi})},
        {"text", Json::array({hi}).dump(), "1", Json::array({hi})},
        {"text with a number", Json::array({hi, 3}).dump(), "0", Json::array({hi})},
        {"text in odd spaces", "\u00a0" + Json::array({hi}).dump() + "\v", "0", Json::array({hi})},
        {"empty text", "", "none", Json::array()},
        {"blank text", "  ", "0", Json::array()},
        {"text of a map", hi.dump(), "0", Json::array()},
        {"no JSON", "[{", "0", Json::array()},
        {"a number", 5, "none", Json::array()},
        {"a map", hi, "none", Json::array()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json ticket = {{"id", 9}};
        // Keeps "absent" apart from "null": nullopt adds no member, while the null row writes a
        // JSON null.
        if (c.responses)
            ticket["responses"] = *c.responses;
        const SupportTicket t = SupportTicket::fromJson(ticket);
        EXPECT_EQ(t.responses ? std::to_string(t.responses->size()) : "none", c.model);
        EXPECT_EQ(ticketResponses(ticket), c.screens);
    }
    // A ticket that is itself a list gives an empty thread, not an error.
    EXPECT_EQ(ticketResponses(Json::array({hi})), Json::array());
}

// The second message has no sender and an unreadable time, so it falls back to "user" and the
// current time instead of spoiling the thread. The first has nine fraction digits, which are cut
// to six.
TEST_F(WalletModels, TicketDecodesFromRealisticReply)
{
    const SupportTicket t = SupportTicket::fromJson(J(R"({"id": 31, "user_id": 1042, "subject": "Cannot connect",
        "content": "Stuck on connecting", "status": "answered",
        "responses": [{"from": "support", "time": "2024-05-01T10:00:00.123456789Z", "txt": "Try again"},
                      {"time": "yesterday", "txt": "Still stuck"}],
        "created_at": "2024-05-01T09:00:00", "updated_at": "2024-05-01T10:00:00"})"));
    EXPECT_EQ(t.userId, "1042");
    ASSERT_EQ(t.responses->size(), 2u);
    EXPECT_EQ(show((*t.responses)[0].time), "2024-05-01T10:00:00.123456Z");
    EXPECT_EQ((*t.responses)[1].from, "user");
    EXPECT_EQ(show((*t.responses)[1].time), nowUtc());
    const Json map = t.toJson();
    EXPECT_EQ(keysOf(map), (Keys{"id", "user_id", "subject", "content", "status", "responses", "created_at", "updated_at"}));
    EXPECT_EQ(keysOf(map.at("responses")[0]), (Keys{"from", "time", "txt"}));
    EXPECT_EQ(map.at("created_at"), "2024-05-01T09:00:00.000Z");
    // The ticket's own id must be a number, although user_id takes a number and turns it into
    // text.
    EXPECT_EQ(outcome([] { return SupportTicket::fromJson(J(R"({"id": "31"})")).id; }), "TypeError");
}

} // namespace
} // namespace tv::testing
