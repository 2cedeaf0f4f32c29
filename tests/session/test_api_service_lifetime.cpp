// The account calls behind the holder when the session service is freed while they wait for the
// backend: the calls that go on to use the service's lists or kept replies end with their failure
// reply instead and touch nothing of it.
#include "test_api_service_fixture.h"

#include <functional>

#include "session/api_provider_calls.h"

using namespace tv;
using namespace tv::test;

using ApiServiceLifetime = ApiServiceTest;

TEST_F(ApiServiceLifetime, ACallWhoseServiceIsFreedMidRequestEndsWithoutIt)
{
    struct Case {
        const char *method;
        const char *path;
        std::function<QCoro::Task<Json>(ApiService &)> start;
    };
    const Case cases[] = {
        {"GET", "/affiliate", [](ApiService &s) { return ApiServiceCalls::getReferralCode(s); }},
        {"POST", "/affiliate", [](ApiService &s) { return ApiServiceCalls::fetchDownline(s, 2); }},
        {"GET", "/commission", [](ApiService &s) { return ApiServiceCalls::getCommissionStats(s, true); }},
        {"GET", "/public/rule", [](ApiService &s) { return ApiServiceCalls::fetchRule(s); }},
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
