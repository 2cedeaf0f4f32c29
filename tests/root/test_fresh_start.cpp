// A fresh install against the fake backend: the start-up checklist makes the silent guest
// account once, after the start-up batch, and the session then runs on its token.
#include "testkit/root_view_fixture.h"

#include "root/landing_screen.h"

using namespace tv;
using namespace tv::test;

namespace {

// Gives the first place at or after `from` where both method and path match, or -1. Starting one
// past an earlier hit asks for a later request.
int indexOf(const std::vector<TestRequest> &requests, const QByteArray &method, const QString &path, int from = 0)
{
    for (int i = from; i < int(requests.size()); ++i)
        if (requests[i].method == method && requests[i].path == path)
            return i;
    return -1;
}

TEST_F(RootViewTest, FreshStartMakesOneGuestAccountAfterTheBatch)
{
    startService();
    // With no token at the start, the one awaited below must come from this run.
    ASSERT_FALSE(service->token().has_value());
    showRoot(1440, 900);
    ASSERT_TRUE(test::waitUntil([] { return appRouter().path() == "/dashboard"; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return service->token().has_value(); }, 5000));

    const std::vector<TestRequest> &requests = backend.server().requests();
    int registrations = 0;
    for (const TestRequest &r : requests)
        registrations += r.path == "/v1/auth/register" ? 1 : 0;
    EXPECT_EQ(registrations, 1);
    const int batch = indexOf(requests, "POST", "/v1/bootstrap");
    const int guest = indexOf(requests, "POST", "/v1/auth/register");
    ASSERT_GE(batch, 0);
    // This also catches a missing registration: with the batch at 2, a guest of -1 is not greater.
    ASSERT_GT(guest, batch);
    // A user request sent before the registration is passed over. If none follows, -1 fails the
    // next check before it can be used as an index.
    const int user = indexOf(requests, "POST", "/v1/user", guest + 1);
    ASSERT_GT(user, guest);
    EXPECT_EQ(FakeBackend::bearerOf(requests[user]), *service->token());
    EXPECT_NE(*service->token(), QString::fromLatin1(FakeBackend::kMemberToken));
    EXPECT_TRUE(root->apiProvider()->isAuthenticated());
}

} // namespace
