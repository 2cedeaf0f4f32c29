// The fake backend's own behaviour that other tests rely on: the token check, the sign-in state,
// the start-up batch and the knobs.
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/network_manager.h"
#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "testkit/fake_backend.h"
#include "testkit/test_async.h"
#include "fake_backend_client_fixture.h"

using namespace tv;
using namespace tv::test;

namespace {

using FakeBackendTest = FakeBackendClientTest;

// The request goes straight to the backend's answer function, without the client, so that the
// header is exactly what the test puts there.
TEST_F(FakeBackendTest, UnknownTokenIsRefusedWithStatus401)
{
    for (const char *token : {"tok-nobody", ""}) {
        SCOPED_TRACE(token);
        TestRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/v1/user");
        // The empty token stands for a request with no Authorization header at all, not for an
        // empty bearer value. Both must be refused alike.
        if (*token)
            request.headers.append({"Authorization", QByteArray("Bearer ") + token});
        const TestReply answer = backend.answer(request);
        // The refusal shows twice, as the HTTP status and as the code inside the envelope.
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(parseJson(answer.body)["code"], 401);
    }
}

TEST_F(FakeBackendTest, RegistrationWithCodeSignsInAndRemovingTheDeviceSignsOut)
{
    const Json device = {{"name", "Box"}, {"serial", "SER-NEW"}, {"system", "linux 6.1"}};
    // The first attempt carries no code. It gets the same 401 as an unknown token, so the message
    // is the only thing that tells the two apart.
    const auto asked =
        awaitTask(AuthApi(*client).registerAccount(device, QStringLiteral("fresh@tarnvale.example"), QStringLiteral("Pw-1")));
    EXPECT_EQ(asked.code, 401);
    EXPECT_TRUE(asked.message.toLower().contains(QLatin1String("verification required")));

    const auto registered =
        awaitTask(AuthApi(*client).registerAccount(device, QStringLiteral("fresh@tarnvale.example"), QStringLiteral("Pw-1"),
                                                   std::nullopt, QString::fromLatin1(FakeBackend::kRegisterCode)));
    ASSERT_EQ(registered.code, 0);
    // The token has to be in the client before fetchUser, which then must report the new account
    // and the device registered with it.
    client->setToken(registered.data->token);
    const auto user = awaitTask(UserApi(*client).fetchUser());
    ASSERT_EQ(user.code, 0);
    EXPECT_EQ(user.data->email, QStringLiteral("fresh@tarnvale.example"));
    ASSERT_TRUE(user.data->device);
    EXPECT_EQ(user.data->device->serial, QStringLiteral("SER-NEW"));

    // The client keeps its token after the removal. The 401 that follows therefore shows that the
    // backend ended the session, not that the client forgot it.
    EXPECT_EQ(awaitTask(DeviceApi(*client).removeDevice(QStringLiteral("SER-NEW"))).code, 0);
    EXPECT_EQ(awaitTask(UserApi(*client).fetchUser()).code, 401);
}

TEST_F(FakeBackendTest, BatchAnswersEachSectionAsItsRouteWouldKnobsIncluded)
{
    client->setToken(QString::fromLatin1(FakeBackend::kMemberToken));
    // Set before the batch is sent, since the failure must show up inside the batch answer: the
    // envelope still has code 0 and only the member section reports 503.
    backend.failRoute("GET", "/member", 503);
    RequestOptions options;
    options.body = Json{{"sections", {"ed25519_pub", "user", "member", "bonus", "notices_unread", "product", "server"}},
                        {"product", Json::object()}};
    options.sendToken = true;
    options.background = true;
    const auto batch = awaitTask(client->requestJson(QStringLiteral("/bootstrap"), QStringLiteral("POST"), options));
    ASSERT_EQ(batch.code, 0);
    const Json &sections = (*batch.data)["sections"];
    // A failed section is still present, so all seven that were asked for are counted.
    EXPECT_EQ(sections.size(), 7u);
    EXPECT_EQ(sections["member"]["status"], 503);
    EXPECT_EQ(sections["notices_unread"]["body"]["data"]["unread_count"], 2);
    EXPECT_EQ(sections["ed25519_pub"]["body"]["message"], "");
    EXPECT_TRUE(sections["ed25519_pub"]["body"]["data"].contains("key"));
    EXPECT_EQ(User::fromJson(sections["user"]["body"]["data"]).email, QString::fromLatin1(FakeBackend::kMemberEmail));
    // The sections are not requests of their own.
    EXPECT_EQ(backend.requestCount("/member"), 0);
    EXPECT_EQ(backend.requestCount("POST", "/bootstrap"), 1);
}

} // namespace
