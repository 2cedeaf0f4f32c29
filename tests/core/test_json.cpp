/*
 * Pins down how the core JSON helpers read, write and convert values. Text goes through parseJson,
 * which checks syntax, nesting and UTF-8 before any member is read; the typed getters then tell
 * absent members from members of the wrong kind. Further tests cover writing, display text and the
 * trip through Qt's variants. Each test builds its own values, so they share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QVariantList>
#include <QVariantMap>

#include "core/errors.h"
#include "core/json.h"

using namespace tv;

namespace {

// Gives exactly `depth` levels of empty arrays: nested(3) is "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(JsonRead, RejectsMalformedTooDeepAndInvalidUtf8)
{
    struct Case {
        const char *name;
        std::string text;
    };
    // The default limit is 64 levels and an object counts as one. So 65 arrays fail, and so do 64
    // arrays inside an object, which make 65 levels as well.
    const std::vector<Case> bad = {
        {"empty", ""},
        {"syntax", "{\"a\":}"},
        {"trailing garbage", "{} x"},
        {"deeper than the limit", nested(65)},
        {"brackets nested in an object", "{\"a\":" + nested(64) + "}"},
        {"lone continuation byte", "\"\x80\""},
        {"overlong slash", "\"\xC0\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"truncated sequence", "\"\xE2\x82\""},
        {"escaped lone surrogate", "\"\\ud800\""},
    };
    for (const Case &c : bad)
        EXPECT_THROW(parseJson(c.text), FormatException) << c.name;

    // The accepting side of the boundary: exactly 64 levels still parse.
    EXPECT_NO_THROW(parseJson(nested(64)));
    // The second argument replaces the default limit, so three levels fail against two.
    EXPECT_THROW(parseJson(nested(3), 2), FormatException);
    // Brackets inside strings are text, not nesting; valid multi-byte text passes.
    const Json text = parseJson("{\"s\":\"" + std::string(100, '[') + "\\\"[\",\"e\":\"\xE2\x82\xAC \xF0\x9F\x87\xAF\"}", 2);
    // The text above holds over a hundred brackets yet is only one level deep, so it passes a
    // limit of 2. The value read back mixes a three-byte and a four-byte sequence, which must come
    // out byte for byte.
    EXPECT_EQ(text["e"], "\xE2\x82\xAC \xF0\x9F\x87\xAF");
    try {
        parseJson("{\"a\":1,}");
        // Reached only if the trailing comma was accepted.
        ADD_FAILURE();
    } catch (const FormatException &e) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("FormatException: ", 0), 0u);
    }
}

TEST(JsonRead, KeepsKeyOrderAndTellsIntegersFromReals)
{
    // "big" is the largest int64. "huge" is the largest uint64, so it parses as an integer but
    // does not fit a signed one.
    const Json j = parseJson(R"({"z":1,"a":2.0,"m":-3,"big":9223372036854775807,"huge":18446744073709551615})");
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // Sorted keys would give a, big, huge, m, z, so this fails if the order of the text is lost.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "huge"}));
    EXPECT_EQ(writeJson(j), R"({"z":1,"a":2.0,"m":-3,"big":9223372036854775807,"huge":18446744073709551615})");
    EXPECT_EQ(jsonInt64(j, "big"), INT64_MAX);
    EXPECT_THROW(jsonInt64(j, "huge"), TypeError) << "beyond int64 is not an integer here";
    // The same member is readable as a double, rounded to the nearest one, as the literal here is
    // too.
    EXPECT_EQ(jsonDouble(j, "huge"), 18446744073709551615.0);
}

TEST(JsonWrite, ReplacesInvalidUtf8InsteadOfThrowing)
{
    Json j = Json::object();
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one escape.
    j["bad"] = std::string("a\xFF"
                           "b");
    j["list"] = Json::array({1, "x", nullptr, true});
    // The byte FF can't occur in UTF-8. It becomes U+FFFD, bytes EF BF BD, and the text around it
    // stays.
    EXPECT_EQ(writeJson(j),
              "{\"bad\":\"a\xEF\xBF\xBD"
              "b\",\"list\":[1,\"x\",null,true]}");
    EXPECT_EQ(writeJsonBytes(Json("é")), QByteArray("\"\xC3\xA9\""));
}

TEST(JsonKinds, AbsentOrNullIsNoneAndAnotherKindNamesKeyAndKind)
{
    const Json obj = parseJson(R"({"s":"x","i":7,"neg":-2,"r":1.5,"whole":2.0,"b":false,
                                  "o":{"k":1},"a":[1],"n":null})");
    EXPECT_EQ(jsonString(obj, "s"), "x");
    EXPECT_EQ(jsonInt64(obj, "i"), 7);
    EXPECT_EQ(jsonInt64(obj, "neg"), -2);
    // An integer may be read as a double, but not the reverse: "whole" is 2.0 and fails as an
    // integer below.
    EXPECT_EQ(jsonDouble(obj, "i"), 7.0);
    EXPECT_EQ(jsonDouble(obj, "r"), 1.5);
    // Compared with false rather than tested by EXPECT_FALSE, which an empty result would pass
    // too.
    EXPECT_EQ(jsonBool(obj, "b"), false);
    EXPECT_EQ(jsonObject(obj, "o"), parseJson(R"({"k":1})"));
    EXPECT_EQ(jsonArray(obj, "a"), parseJson("[1]"));
    EXPECT_EQ(jsonMember(obj, "n"), nullptr);

    for (const char *key : {"missing", "n"}) {
        EXPECT_FALSE(jsonString(obj, key)) << key;
        EXPECT_FALSE(jsonInt64(obj, key)) << key;
        EXPECT_FALSE(jsonDouble(obj, key)) << key;
        EXPECT_FALSE(jsonBool(obj, key)) << key;
        EXPECT_FALSE(jsonObject(obj, key)) << key;
        EXPECT_FALSE(jsonArray(obj, key)) << key;
    }

    // One read of the wrong kind: the member's key, the call that must throw, and the kind word
    // its message must contain.
    struct Wrong {
        const char *key;
        std::function<void()> read;
        const char *expected;
    };
    const std::vector<Wrong> wrong = {
        {"i", [&] { jsonString(obj, "i"); }, "string"},         {"s", [&] { jsonInt64(obj, "s"); }, "integer"},
        {"whole", [&] { jsonInt64(obj, "whole"); }, "integer"}, {"s", [&] { jsonDouble(obj, "s"); }, "number"},
        {"s", [&] { jsonBool(obj, "s"); }, "boolean"},          {"a", [&] { jsonObject(obj, "a"); }, "object"},
        {"o", [&] { jsonArray(obj, "o"); }, "array"},
    };
    for (const Wrong &w : wrong) {
        try {
            w.read();
            ADD_FAILURE() << w.key << " as " << w.expected;
        } catch (const TypeError &e) {
            const std::string text = e.what();
            // The key is looked for with its quotes; a bare "i" would already be found inside
            // "integer".
            EXPECT_NE(text.find(std::string("\"") + w.key + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(w.expected), std::string::npos) << text;
        }
    }
    EXPECT_THROW(jsonString(parseJson("[]"), "s"), TypeError) << "reading a member of a list";
}

TEST(JsonText, TextFormsFollowTheDisplayRules)
{
    // Strings appear without quotes, and a real keeps a fraction, so 2.0 differs from the integer
    // 2. Plain digits are used up to 1e20 and an exponent from 1e21; at the small end 0.000001 is
    // still plain and 1.5e-7 is not.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("as is"), "as is"},
        {Json(""), ""},
        {Json(7), "7"},
        {Json(-12), "-12"},
        {parseJson("18446744073709551615"), "18446744073709551615"},
        {Json(1.5), "1.5"},
        {Json(2.0), "2.0"},
        {Json(-0.0), "-0.0"},
        {Json(0.1), "0.1"},
        {Json(100.0), "100.0"},
        {Json(123.456), "123.456"},
        {Json(1e20), "100000000000000000000.0"},
        {Json(1e21), "1e+21"},
        {Json(1.5e300), "1.5e+300"},
        {Json(0.000001), "0.000001"},
        {Json(1.5e-7), "1.5e-7"},
        {Json(1.5e11), "150000000000.0"},
        {Json(true), "true"},
        {Json(false), "false"},
        {Json(nullptr), "null"},
        {parseJson(R"({"b":1,"a":[1,"x"]})"), R"({"b":1,"a":[1,"x"]})"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(textForm(value), text) << value.dump();
}

TEST(JsonQt, StringsAndVariantsConvertBothWays)
{
    // The flag lies outside the basic plane, so it takes surrogate pairs in QString and four-byte
    // sequences in UTF-8.
    const QString text = QStringLiteral("Grüße 🇯🇵");
    EXPECT_EQ(toQString(fromQString(text)), text);

    const Json j = parseJson(R"({"n":null,"b":true,"i":-5,"r":2.5,"whole":3.0,"s":"ü","a":[1,{"x":"y"}]})");
    const QVariant v = toVariant(j);
    const QVariantMap m = v.toMap();
    EXPECT_TRUE(m.value("n").isNull());
    EXPECT_EQ(m.value("b").metaType().id(), QMetaType::Bool);
    // The variant has to hold a 64-bit integer type, or the way back could not tell -5 from a
    // real.
    EXPECT_EQ(m.value("i").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(m.value("r").toDouble(), 2.5);
    EXPECT_EQ(m.value("s").toString(), QStringLiteral("ü"));
    EXPECT_EQ(m.value("a").toList().size(), 2);

    // Back again: the same values (key order is sorted by QVariantMap), integers stay integers.
    const Json back = fromVariant(v);
    EXPECT_EQ(back, parseJson(R"({"a":[1,{"x":"y"}],"b":true,"i":-5,"n":null,"r":2.5,"s":"ü","whole":3.0})"));
    // Json compares 3 and 3.0 as equal, so the equality above would not notice a changed number
    // kind; it is checked separately.
    EXPECT_TRUE(back["i"].is_number_integer());
    EXPECT_TRUE(back["whole"].is_number_float());

    // An invalid variant has no value to convert and becomes null.
    EXPECT_EQ(fromVariant(QVariant()), Json(nullptr));
    EXPECT_EQ(fromVariant(QVariant(QStringList{"a", "b"})), parseJson(R"(["a","b"])"));
    EXPECT_EQ(fromVariant(QVariant(42)), Json(42));
}
