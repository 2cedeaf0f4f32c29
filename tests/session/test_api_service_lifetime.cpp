// The account calls behind the holder when the session service is freed while they wait for the
// backend: the calls that go on to use the service's lists or kept replies end with their failure
// reply instead and touch nothing of it.
#include "test_api_service_fixture.h"

#include <functional>

#include "session/catalogue_calls.h"
#include "wallet_reply_map.h"

using namespace tv;
using namespace tv::test;

using ApiServiceLifetime = ApiServiceTest;

namespace {
// The catalogue's typed rule read, as the reply map the table checks.
QCoro::Task<Json> ruleAsReplyMap(ApiService &s)
{
    auto call = CatalogueCalls::fetchRule(s);
    const ApiResponse<Json> reply = co_await call;
    co_return replyMap(reply.code, reply.message);
}
} // namespace

TEST_F(ApiServiceLifetime, ACallWhoseServiceIsFreedMidRequestEndsWithoutIt)
{
    struct Case {
        const char *method;
        const char *path;
        std::function<QCoro::Task<Json>(ApiService &)> start;
    };
    const auto keep = std::make_shared<WalletKept>();
    const Case cases[] = {
        {"GET", "/affiliate", [keep](ApiService &s) { return replyMapAfter(WalletCalls::getReferralCode(s, keep)); }},
        {"POST", "/affiliate", [keep](ApiService &s) { return replyMapAfter(WalletCalls::fetchDownline(s, keep, 2)); }},
        {"GET", "/commission", [keep](ApiService &s) { return replyMapAfter(WalletCalls::getCommissionStats(s, keep, true)); }},
        {"GET", "/public/rule", ruleAsReplyMap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        backend.clearKnobs();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        ASSERT_EQ(signInMember()["code"], 0);

        backend.holdRoute(c.method, QString::fromLatin1(c.path));
        auto call = c.start(*service);
        ASSERT_TRUE(backend.server().waitForHeld(1));
        service.reset();
        backend.server().releaseAll();
        const Json reply = awaitTask(std::move(call));
        EXPECT_NE(reply.value("code", 0), 0);
        EXPECT_TRUE(str(reply, "message").endsWith(QLatin1String("service gone"))) << reply.dump();
    }
}
