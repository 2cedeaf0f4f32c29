// Decoding, map form and derived tests of the reply envelope.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backend/api_response.h"
#include "core/errors.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace tv {
namespace {

struct DecodeCase {
    const char *reply;
    std::optional<std::int64_t> code; // none: decoding fails with TypeError
    QString message;
};

// GoogleTest finds this overload through the argument's namespace and shows the JSON text of a
// failing case instead of the raw bytes of the struct.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.reply; }

class ApiResponseDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ApiResponseDecoding, TakesOnlyTheRightKinds)
{
    const DecodeCase &c = GetParam();
    const Json reply = Json::parse(c.reply);
    int parserCalls = 0;
    const auto parse = [&](const Json &) {
        ++parserCalls;
        return Json("parsed");
    };
    // A case without a code expects a throw, so there is no response to compare and the test ends
    // here.
    if (!c.code) {
        EXPECT_THROW(JsonResponse::fromJson(reply, parse), TypeError);
        return;
    }
    const auto response = JsonResponse::fromJson(reply, parse);
    EXPECT_EQ(response.code, *c.code);
    EXPECT_EQ(response.message, c.message);
    // None of these replies carries data, so the parser is never asked.
    EXPECT_FALSE(response.data.has_value());
    EXPECT_EQ(parserCalls, 0);
}

// A missing or null code reads as 0 and a missing or null message as empty text, while unknown
// members are ignored. Other kinds are refused and not converted: "0", 0.0 and true are no
// integers here. INT64_MAX still fits, but 18446744073709551615 does not; a plain cast would turn
// it into -1, the code of a network error. The reply itself must be an object.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ApiResponseDecoding,
    ::testing::Values(DecodeCase{R"({"code": 0})", 0, ""}, DecodeCase{R"({"code": 0, "message": null, "data": null})", 0, ""},
                      DecodeCase{R"({})", 0, ""}, DecodeCase{R"({"code": null, "message": "ok", "extra": [1]})", 0, "ok"},
                      DecodeCase{R"({"code": -1, "message": "Network error: x"})", -1, "Network error: x"},
                      DecodeCase{R"({"code": 9223372036854775807})", INT64_MAX, ""},
                      DecodeCase{R"({"code": "0"})", std::nullopt, ""}, DecodeCase{R"({"code": 0.0})", std::nullopt, ""},
                      DecodeCase{R"({"code": true})", std::nullopt, ""},
                      DecodeCase{R"({"code": 18446744073709551615})", std::nullopt, ""},
                      DecodeCase{R"({"code": 0, "message": 5})", std::nullopt, ""},
                      DecodeCase{R"({"code": 0, "message": ["a"]})", std::nullopt, ""},
                      DecodeCase{R"([{"code": 0}])", std::nullopt, ""}, DecodeCase{R"("text")", std::nullopt, ""}));

// The parser doubles the 7, so 14 proves that its result is stored and not the raw member.
TEST(ApiResponse, DataGoesThroughTheParserAndItsFailuresPassUnchanged)
{
    const Json reply = Json::parse(R"({"code": 0, "message": "", "data": {"n": 7}})");
    const auto response = ApiResponse<int>::fromJson(reply, [](const Json &d) { return d.at("n").get<int>() * 2; });
    ASSERT_TRUE(response.data.has_value());
    EXPECT_EQ(*response.data, 14);

    // A model's own error kind must reach the request core as it is (it picks the envelope).
    EXPECT_THROW(ApiResponse<int>::fromJson(reply, [](const Json &) -> int { throw FormatException("bad date"); }),
                 FormatException);
}

// Without a parser nothing is converted: the number 5 is no text and "hello" is no integer, so
// both throw. The replies leave out the code, which is allowed and does not affect the data.
TEST(ApiResponse, DataWithoutParserMustAlreadyBeOfTheType)
{
    const Json object = Json::parse(R"({"data": {"a": [1, 2]}})");
    EXPECT_EQ(JsonResponse::fromJson(object).data, object["data"]);

    const Json text = Json::parse(R"({"data": "hello"})");
    EXPECT_EQ(ApiResponse<QString>::fromJson(text).data, QStringLiteral("hello"));
    EXPECT_EQ(ApiResponse<std::int64_t>::fromJson(Json::parse(R"({"data": 12})")).data, 12);

    EXPECT_THROW(ApiResponse<QString>::fromJson(Json::parse(R"({"data": 5})")), TypeError);
    EXPECT_THROW(ApiResponse<std::int64_t>::fromJson(text), TypeError);
}

// The key z stands before a on purpose: a map that sorts its keys would write a first, and data
// before message. The umlaut checks that text outside ASCII is written as it is, not as an escape,
// and survives the way back.
TEST(ApiResponse, MapFormKeepsMemberOrderAndRoundTrips)
{
    JsonResponse response;
    response.code = 3;
    response.message = QStringLiteral("Gültig");
    response.data = Json::parse(R"({"z": 1, "a": 2})");
    EXPECT_EQ(response.toJson().dump(), R"({"code":3,"message":"Gültig","data":{"z":1,"a":2}})");

    const auto back = JsonResponse::fromJson(response.toJson());
    EXPECT_EQ(back.code, 3);
    EXPECT_EQ(back.message, response.message);
    EXPECT_EQ(back.data, response.data);

    // The converter is asked also when there is no data.
    ApiResponse<int> empty = ApiResponse<int>::requestTimeout();
    bool sawNone = false;
    const Json map = empty.toJson([&](const std::optional<int> &d) {
        sawNone = !d.has_value();
        return Json(nullptr);
    });
    EXPECT_TRUE(sawNone);
    EXPECT_EQ(map.dump(), R"({"code":408,"message":"Request timeout","data":null})");
}

TEST(ApiResponse, TextForm)
{
    EXPECT_EQ(JsonResponse::authenticationRequired().toString(),
              QStringLiteral("ApiResponse(code: 401, message: Authentication required, data: null)"));
    // The code is left unset to show that a new envelope starts at 0.
    ApiResponse<int> withData;
    withData.message = QStringLiteral("ok");
    withData.data = 5;
    EXPECT_EQ(withData.toString(), QStringLiteral("ApiResponse(code: 0, message: ok, data: 5)"));
}

// Envelopes made on the client's side carry no data. Network errors and unexpected ones put a
// fixed prefix before the given detail, and the network error has the negative code -1.
TEST(ApiResponse, LocalEnvelopes)
{
    struct Case {
        JsonResponse response;
        std::int64_t code;
        const char *message;
    };
    const Case cases[] = {
        {JsonResponse::authenticationRequired(), 401, "Authentication required"},
        {JsonResponse::requestTimeout(), 408, "Request timeout"},
        {JsonResponse::networkError(QStringLiteral("Connection refused")), -1, "Network error: Connection refused"},
        {JsonResponse::invalidFormat(), 500, "Invalid response format from server"},
        {JsonResponse::unexpected(QStringLiteral("TypeError: x")), 500, "Unexpected error: TypeError: x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.response.code, c.code);
        EXPECT_EQ(c.response.message, QString::fromUtf8(c.message));
        EXPECT_FALSE(c.response.data.has_value());
    }
}

// Two separate signs mark a rate limit. Code 429 is enough even with an empty message, and the
// words "Rate Limit" count under code 400, where isTooManyRequests() stays false. "ratelimit"
// without the space does not match, nor does a 503 that merely says busy.
TEST(ApiResponse, DerivedTests)
{
    struct Case {
        std::int64_t code;
        const char *message;
        bool unauthorized, tooMany, rateLimited;
    };
    const Case cases[] = {
        {400, "Rate Limit exceeded, retry later", false, false, true},
        {429, "", false, true, true},
        {503, "Service busy", false, false, false},
        {400, "ratelimit", false, false, false},
        {401, "Authentication required", true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        JsonResponse r;
        r.code = c.code;
        r.message = QString::fromUtf8(c.message);
        EXPECT_EQ(r.isUnauthorized(), c.unauthorized);
        EXPECT_EQ(r.isTooManyRequests(), c.tooMany);
        EXPECT_EQ(r.isRateLimited(), c.rateLimited);
    }
}

} // namespace
} // namespace tv
