// The shared decoding rules and date rules: absent/null take the default, other kinds fail.
#include "backend/models/decoding.h"
#include "model_test_support.h"

namespace tv::testing {
namespace {

using Reader = std::function<std::string(const Json &)>;

// Drives one table-based check of the decoding rules: a row names a rule, gives it one JSON object
// and states the text its result must render as. The rule is looked up in readers(), run through
// outcome and compared as a string, so values of different types and failures can share a table. A
// returned text shows in single quotes ('a'), an empty optional as none, and a failed read by its
// error name, such as TypeError.
struct RuleCase {
    // Has to be a key of readers(): the loop uses at(), so a misspelled name throws instead of
    // passing unnoticed.
    const char *rule;
    const char *object; // JSON object holding member "v"
    // NOW and NOW local are placeholders that the test swaps for the current time; other texts are
    // compared as they stand.
    std::string expected;
};

// Brings a typed field read into the common Reader shape. f may return a text, a number, an
// optional or a time; outcome turns the value or the thrown error into one string, which lets
// rules with different return types sit in the same map.
template <typename F>
Reader reader(F f)
{
    // f is captured by value because the Reader outlives this call and stays in a static table.
    // The inner lambda can use references, as it is used up within the call.
    return [f](const Json &obj) { return outcome([&] { return f(obj); }); };
}

// Maps the rule names of kRuleCases to calls that read member "v". The defaults given here are
// what the rows expect for an absent or null member: dflt for texts, 5 for integers, 0.5 for reals
// and true for boolean. Changing one means changing those rows as well.
const std::map<std::string, Reader> &readers()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::map<std::string, Reader> table = {
        {"text", reader([](const Json &o) { return field::text(o, "v", "dflt"); })},
        {"textOrNone", reader([](const Json &o) { return field::textOrNone(o, "v"); })},
        {"textForm", reader([](const Json &o) { return field::textForm(o, "v", "dflt"); })},
        {"integer", reader([](const Json &o) { return field::integer(o, "v", 5); })},
        {"numberToInteger", reader([](const Json &o) { return field::numberToInteger(o, "v", 5); })},
        {"numberToReal", reader([](const Json &o) { return field::numberToReal(o, "v", 0.5); })},
        {"boolean", reader([](const Json &o) { return field::boolean(o, "v", true); })},
        {"booleanOrNone", reader([](const Json &o) { return field::booleanOrNone(o, "v"); })},
        {"textFormList", reader([](const Json &o) { return field::textFormList(o, "v"); })},
        {"serverTime", reader([](const Json &o) { return field::serverTime(o, "v"); })},
        {"serverTimeOrNone", reader([](const Json &o) { return field::serverTimeOrNone(o, "v"); })},
        {"timeOrNone", reader([](const Json &o) { return field::timeOrNone(o, "v"); })},
        {"localTime", reader([](const Json &o) { return field::localTime(o, "v"); })},
    };
    return table;
}

// Times are compared as exact text, so the local zone has to be UTC+05:30 and the current time
// must not move between the read and the call to nowUtc() or nowLocal().
class DecodingRules : public ModelTest {};

// Asia/Kolkata is UTC+05:30: local 10:00 is 04:30 UTC.
const std::vector<RuleCase> kRuleCases = {
    RuleCase{"text", "{}", "'dflt'"},
    RuleCase{"text", R"({"v": null})", "'dflt'"},
    RuleCase{"text", R"({"v": "a"})", "'a'"},
    RuleCase{"text", R"({"v": 7})", "TypeError"},
    RuleCase{"textOrNone", "{}", "none"},
    RuleCase{"textOrNone", R"({"v": ""})", "''"},
    RuleCase{"textOrNone", R"({"v": [1]})", "TypeError"},
    RuleCase{"textForm", "{}", "'dflt'"},
    RuleCase{"textForm", R"({"v": null})", "'dflt'"},
    RuleCase{"textForm", R"({"v": 7})", "'7'"},
    RuleCase{"textForm", R"({"v": 1.5})", "'1.5'"},
    RuleCase{"textForm", R"({"v": true})", "'true'"},
    RuleCase{"textForm", R"({"v": "x"})", "'x'"},
    RuleCase{"integer", "{}", "5"},
    RuleCase{"integer", R"({"v": null})", "5"},
    RuleCase{"integer", R"({"v": -7})", "-7"},
    RuleCase{"integer", R"({"v": 7.0})", "TypeError"},
    RuleCase{"integer", R"({"v": "7"})", "TypeError"},
    RuleCase{"numberToInteger", "{}", "5"},
    RuleCase{"numberToInteger", R"({"v": null})", "5"},
    RuleCase{"numberToInteger", R"({"v": 7.9})", "7"},
    RuleCase{"numberToInteger", R"({"v": -7.9})", "-7"},
    RuleCase{"numberToInteger", R"({"v": 1.5e11})", "150000000000"},
    // Integers must not pass through a real on the way.
    RuleCase{"numberToInteger", R"({"v": 9007199254740993})", "9007199254740993"},
    RuleCase{"numberToInteger", R"({"v": 1e300})", "FormatException"},
    RuleCase{"numberToInteger", R"({"v": "7"})", "TypeError"},
    RuleCase{"numberToReal", "{}", "0.5"},
    RuleCase{"numberToReal", R"({"v": 3})", "3.0"},
    RuleCase{"numberToReal", R"({"v": 2.25})", "2.25"},
    RuleCase{"numberToReal", R"({"v": "2"})", "TypeError"},
    RuleCase{"boolean", "{}", "true"},
    RuleCase{"boolean", R"({"v": null})", "true"},
    RuleCase{"boolean", R"({"v": false})", "false"},
    RuleCase{"boolean", R"({"v": "false"})", "TypeError"},
    RuleCase{"boolean", R"({"v": 0})", "TypeError"},
    RuleCase{"booleanOrNone", "{}", "none"},
    RuleCase{"booleanOrNone", R"({"v": true})", "true"},
    RuleCase{"textFormList", "{}", "[]"},
    RuleCase{"textFormList", R"({"v": "card"})", "[]"},
    RuleCase{"textFormList", R"({"v": {"a": 1}})", "[]"},
    RuleCase{"textFormList", R"({"v": ["card", 7, true]})", "[card,7,true]"},
    RuleCase{"serverTime", "{}", "NOW"},
    RuleCase{"serverTime", R"({"v": null})", "NOW"},
    RuleCase{"serverTime", R"({"v": ""})", "NOW"},
    RuleCase{"serverTime", R"({"v": "2024-05-01T10:00:00"})", "2024-05-01T10:00:00.000Z"},
    RuleCase{"serverTime", R"({"v": "2024-05-01T10:00:00Z"})", "2024-05-01T10:00:00.000Z"},
    RuleCase{"serverTime", R"({"v": "2024-05-01T10:00:00+08:00"})", "FormatException"},
    RuleCase{"serverTime", R"({"v": "2024-05-01"})", "FormatException"},
    RuleCase{"serverTime", R"({"v": "2024-05-01 10:00:00.1234567"})", "2024-05-01T10:00:00.123456Z"},
    RuleCase{"serverTime", R"({"v": "not a date"})", "FormatException"},
    RuleCase{"serverTimeOrNone", "{}", "none"},
    RuleCase{"serverTimeOrNone", R"({"v": ""})", "none"},
    RuleCase{"serverTimeOrNone", R"({"v": "not a date"})", "none"},
    RuleCase{"serverTimeOrNone", R"({"v": "2024-05-01T10:00:00+08:00"})", "none"},
    RuleCase{"serverTimeOrNone", R"({"v": "2024-05-01T10:00:00"})", "2024-05-01T10:00:00.000Z"},
    RuleCase{"timeOrNone", "{}", "none"},
    RuleCase{"timeOrNone", R"({"v": null})", "none"},
    RuleCase{"timeOrNone", R"({"v": "soon"})", "none"},
    RuleCase{"timeOrNone", R"({"v": "2024-05-01T10:00:00+08:00"})", "2024-05-01T02:00:00.000Z"},
    RuleCase{"timeOrNone", R"({"v": "2024-05-01T10:00:00"})", "2024-05-01T04:30:00.000Z local"},
    RuleCase{"timeOrNone", R"({"v": 5})", "TypeError"},
    RuleCase{"localTime", "{}", "NOW local"},
    RuleCase{"localTime", R"({"v": null})", "NOW local"},
    RuleCase{"localTime", R"({"v": "2024-05-01T10:00:00"})", "2024-05-01T04:30:00.000Z local"},
    RuleCase{"localTime", R"({"v": "2024-05-01T10:00:00Z"})", "2024-05-01T10:00:00.000Z"},
    RuleCase{"localTime", R"({"v": "garbage"})", "FormatException"},
    RuleCase{"localTime", R"({"v": 5})", "TypeError"},
};

// The rows show how the rules part on the same input. numberToInteger cuts 7.9 to 7 and -7.9 to
// -7, while integer refuses even 7.0. Text that is no date fails in serverTime but gives none in
// serverTimeOrNone. 2024-05-01T10:00:00 is 10:00 UTC for serverTime, but local for localTime, so
// it becomes 04:30 UTC.
TEST_F(DecodingRules, EachRuleOnAbsentNullRightAndWrongKind)
{
    for (const RuleCase &c : kRuleCases) {
        std::string expected = c.expected;
        // The rows are built during static initialization, before a fixture exists, so the current
        // time cannot be stored in them and is asked for here.
        if (expected == "NOW")
            expected = nowUtc();
        else if (expected == "NOW local")
            expected = nowLocal();
        EXPECT_EQ(readers().at(c.rule)(J(c.object)), expected) << c.rule << " of " << c.object;
    }
}

// Has the same needs for zone and clock as DecodingRules, but calls the parsers and the encoder
// directly instead of reading a member of an object.
class DateParsers : public ModelTest {};

// A JSON null gives the current time, as an absent member does. The number 20240501 becomes the
// text "20240501" and fails as a date, with FormatException, not as a wrong kind with TypeError.
TEST_F(DateParsers, ServerTimeFromNonTextValueUsesItsTextForm)
{
    EXPECT_EQ(outcome([] { return parseServerTime(Json(nullptr)); }), nowUtc());
    EXPECT_EQ(outcome([] { return parseServerTime(Json(20240501)); }), "FormatException");
}

// No text, an empty text and a text that is no date fall back to the current time. Long fractions
// are cut, not rounded: .123456789 becomes .123456, where rounding would give .123457. A short one
// is padded, so .5 shows as .500.
TEST_F(DateParsers, TicketTimeCutsLongFractionsAndNeverFails)
{
    // Built inside the test body, so that nowUtc() is called while the fixture is in place.
    const std::vector<std::pair<std::optional<QString>, std::string>> cases = {
        {std::nullopt, nowUtc()},
        {QString(), nowUtc()},
        {QStringLiteral("yesterday"), nowUtc()},
        {QStringLiteral("2024-05-01T10:00:00.123456789Z"), "2024-05-01T10:00:00.123456Z"},
        {QStringLiteral("2024-05-01T10:00:00.5Z"), "2024-05-01T10:00:00.500Z"},
        // No "Z" is added: a zone-less ticket time is local.
        {QStringLiteral("2024-05-01T10:00:00"), "2024-05-01T04:30:00.000Z local"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(show(parseTicketTime(text)), expected) << show(text);
}

// An Instant remembers whether it was read as UTC or as local. The local 10:00:00 is written with
// its own digits and no suffix, not moved to 04:30 UTC. Whole seconds get three fraction digits,
// microseconds get six, and an empty optional becomes JSON null.
TEST_F(DateParsers, EncodersWriteUtcWithZAndLocalWithout)
{
    const Instant utc = Instant::parseIso8601(std::string_view("2024-05-01T10:00:00.123456Z"));
    EXPECT_EQ(timeJson(utc), Json("2024-05-01T10:00:00.123456Z"));
    const Instant local = Instant::parseIso8601(std::string_view("2024-05-01T10:00:00"));
    EXPECT_EQ(timeJson(local), Json("2024-05-01T10:00:00.000"));
    EXPECT_EQ(timeJson(std::optional<Instant>()), Json(nullptr));
}

} // namespace
} // namespace tv::testing
