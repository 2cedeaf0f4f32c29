// Sign-in and registration, the tunnel stop before them, and the device descriptor.
#include "test_api_service_fixture.h"

#include <QDir>

#include "backend/shared_http_client.h"
#include "session/device_descriptor.h"
#include "session/tunnel_control.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

using ApiServiceSignIn = ApiServiceTest;

// The spaces around each identifier are part of the case: " pilot42" must arrive as the bare
// username, and the address must lose the blanks on both sides and arrive as the email.
TEST_F(ApiServiceSignIn, LoginSendsTheTrimmedIdentifierUnderItsKind)
{
    struct Case {
        const char *identifier;
        const char *password;
        const char *sentKey;
        const char *otherKey;
        const char *sentValue;
    };
    const Case cases[] = {
        {"  member@tarnvale.example ", FakeBackend::kMemberPassword, "email", "username", FakeBackend::kMemberEmail},
        {" pilot42", FakeBackend::kUsernamePassword, "username", "email", FakeBackend::kUsername},
    };
    initStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        // Ends the session of the case before, so the second login does not start out signed in.
        awaitTask(service->logout(true));
        const Json reply = awaitTask(service->login(c.identifier, c.password));
        EXPECT_EQ(str(reply, "message"), "Login successful");
        // Reads the body the backend received, so the check covers what was sent rather than what
        // the service reports.
        const Json body = backend.lastRequest("/auth/login")->json();
        EXPECT_EQ(str(body, c.sentKey), c.sentValue);
        // The identifier goes under one key only; the other key must be absent, not just empty.
        EXPECT_FALSE(body.contains(c.otherKey));
        // The device's name, serial and system travel with the password; only their presence is
        // checked here.
        for (const char *key : {"password", "name", "serial", "system"})
            EXPECT_TRUE(body.contains(key)) << key;
    }
}

TEST_F(ApiServiceSignIn, TokenGoesToTheSecretStoreOnlyNeverToPreferencesOrLog)
{
    initStorage();
    const Json reply = signInMember();
    ASSERT_EQ(reply["code"], 0);
    const QString token = str(reply["data"], "token");
    // An empty string is found in any byte array, so the searches at the end would mean nothing
    // without a real token.
    ASSERT_FALSE(token.isEmpty());
    // The check and the logout run while the first token is known, which gives both a chance to
    // store or log it.
    awaitTask(service->checkAuth(false));
    awaitTask(service->logout(false));
    // Sign in again so the file holds a live session when it is read.
    const QString second = str(signInMember()["data"], "token");

    EXPECT_EQ(secrets->token(), second);
    EXPECT_TRUE(prefs->getInt(prefkeys::authTokenTimestamp).has_value());
    EXPECT_TRUE(prefs->getString(prefkeys::currentUser).has_value());
    EXPECT_FALSE(prefs->containsKey(prefkeys::authToken));
    const QByteArray file = prefsFile();
    // An empty file would pass the searches below without proving anything.
    ASSERT_FALSE(file.isEmpty());
    // The signed-out token is searched for as well as the live one: neither may leave a trace.
    for (const QString &t : {token, second}) {
        EXPECT_FALSE(file.contains(t.toUtf8()));
        EXPECT_FALSE(logMentions(t));
    }
}

// A restart reads the stored session back: the secret store keeps its token however often it is
// read, so a second process (a new service on the same stores) signs in as the same account.
TEST_F(ApiServiceSignIn, ARestartRestoresTheStoredAccount)
{
    initStorage();
    const Json reply = signInMember();
    ASSERT_EQ(reply["code"], 0);
    const QString token = str(reply["data"], "token");
    EXPECT_EQ(awaitTask(secrets->readToken()), token);
    EXPECT_EQ(awaitTask(secrets->readToken()), token);

    // The service was built on the client, so it is destroyed before the client instance is reset.
    service.reset();
    ApiClient::resetInstance();
    service = std::make_unique<ApiService>(client());
    // The same store must be in place before the storage is initialised, because the token is
    // restored from it.
    service->setSecrets(secrets);
    initStorage();
    EXPECT_EQ(service->token(), token);
    ASSERT_TRUE(service->user());
    // The expected id comes from the backend's own account record, so the restored scope is not
    // compared with itself.
    EXPECT_EQ(service->scope().accountId, accountIdOf(backend.account(FakeBackend::kMemberEmail)->at("user")));
    EXPECT_FALSE(service->isGuest());
}

// A reply with code 0 is not enough: without both a token and a user the result is 500, and
// nothing of the half-made session may stay behind in the service, the client, the secret store or
// the preferences.
TEST_F(ApiServiceSignIn, RegistrationThatLeavesNoSessionIsAFailure)
{
    struct Case {
        const char *name;
        Json registerReply;
        std::optional<Json> userReply;
        std::int64_t code;
    };
    const Case cases[] = {
        {"token but a profile without a user",
         Json{{"code", 0}, {"message", "ok"}, {"data", {{"id", "x"}, {"token", "tok-new-1"}}}},
         Json{{"code", 0}, {"message", "ok"}, {"data", nullptr}}, 500},
        {"code 0 without a token", Json{{"code", 0}, {"message", "ok"}, {"data", nullptr}}, std::nullopt, 500},
        {"a code request the server asks to verify",
         Json{{"code", 401}, {"message", "Email Verification Required"}, {"data", nullptr}}, std::nullopt, 0},
    };
    initStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case overrides the profile route, so that override must not carry over
        // into the later ones.
        backend.clearKnobs();
        backend.overrideRoute("POST", "/auth/register", reply(200, c.registerReply));
        if (c.userReply)
            backend.overrideRoute("POST", "/user", reply(200, *c.userReply));
        // An expected code of 0 also selects how the call is made: that case registers without a
        // verification code, and the server's 401 asking for one counts as success. The other two
        // send a code and expect 500.
        const bool codeRequest = c.code == 0;
        const Json result =
            awaitTask(service->registerAccount(QStringLiteral("new@tarnvale.example"), QStringLiteral("New-pass1"),
                                               codeRequest ? std::nullopt : std::optional<QString>(FakeBackend::kRegisterCode)));
        EXPECT_EQ(result["code"], c.code);
        if (codeRequest) {
            EXPECT_EQ(str(result, "message"), "Verification code sent");
        }
        // In the first case the token "tok-new-1" did arrive, so these checks show that it was
        // dropped again once the profile came back without a user.
        EXPECT_FALSE(service->token() || service->user());
        EXPECT_FALSE(client().token().has_value());
        EXPECT_FALSE(secrets->token().has_value());
        EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
        // A failed flow must still bring the depth count back to zero.
        EXPECT_EQ(service->authFlowDepth(), 0);
        if (codeRequest)
            continue;
        // The guest account fails the same way.
        const Json guest = awaitTask(service->createGuestAccount());
        EXPECT_EQ(guest["code"], 500);
        // A call that stands down answers with "guarded", so its absence shows that this one
        // really tried and failed.
        EXPECT_FALSE(guest.contains("guarded"));
        EXPECT_FALSE(service->token() || service->user() || client().token() || secrets->token());
        EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
    }
}

TEST_F(ApiServiceSignIn, GuestAccountSignsInOnceAndThenStandsDown)
{
    initStorage();
    // The serial is set before the account is made, so it can be recognised in the registration
    // body below.
    service->setDeviceDescriptor(Json{{"name", "Box"}, {"serial", "SER-NEW-9"}, {"system", "macos 12.0"}});
    const Json created = awaitTask(service->createGuestAccount());
    EXPECT_EQ(str(created, "message"), "Guest account created");
    EXPECT_TRUE(service->user().has_value());
    EXPECT_EQ(secrets->token(), service->token());
    EXPECT_EQ(str(backend.lastRequest("/auth/register")->json(), "serial"), "SER-NEW-9");

    const Json again = awaitTask(service->createGuestAccount());
    EXPECT_EQ(again["guarded"], true);
    // The count is still 1, so the second call was answered without a request.
    EXPECT_EQ(backend.requestCount("/auth/register"), 1);
}

namespace {

// A tunnel whose toggle finishes at once. It moves the state to "STOPPING", not "STOPPED", so a
// case that ends without waiting shows that leaving "STARTED" is enough. With stopsOnToggle false
// the state stays put and the caller has to wait out its limit.
class FakeTunnel : public TunnelControl {
public:
    QString state;
    bool stopsOnToggle = true;
    int toggles = 0;
    apphost::TunnelStatus status() const override { return apphost::tunnelStatusOf(state); }
    QCoro::Task<void> toggle() override
    {
        ++toggles;
        if (stopsOnToggle)
            state = QStringLiteral("STOPPING");
        co_return;
    }
};

} // namespace

// Only "STARTED" is toggled, and only once; "STOPPED" and "STARTING" are left alone and keep the
// shared HTTP client. After a toggle the client is replaced even when the tunnel refuses to stop.
TEST(StopTunnelForAuth, WaitsAtMostTwoSecondsForARunningTunnel)
{
    struct Case {
        const char *state;
        bool stops;
        int toggles;
        Millis waited;
        bool retired;
    };
    const Case cases[] = {
        {"STOPPED", true, 0, 0ms, false},
        {"STARTING", true, 0, 0ms, false},
        {"STARTED", true, 1, 0ms, true},
        {"STARTED", false, 1, 2000ms, true},
    };
    // The wait runs on this clock, so the two seconds pass only when the test advances it.
    VirtualClock clock;
    Clock::setInstance(&clock);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.stops ? " stops" : " stays"));
        auto tunnel = std::make_shared<FakeTunnel>();
        tunnel->state = c.state;
        tunnel->stopsOnToggle = c.stops;
        const auto before = sharedHttpClient();
        // A QCoro task starts running at the call, so the cases without a wait are already
        // finished when it returns.
        auto task = stopTunnelForAuth(tunnel);
        if (c.waited > 0ms) {
            // Pins the limit to the millisecond: still waiting at 1999 ms, done at 2000 ms.
            clock.advance(c.waited - 1ms);
            EXPECT_FALSE(task.isReady());
            clock.advance(1ms);
        }
        EXPECT_TRUE(task.isReady());
        EXPECT_EQ(tunnel->toggles, c.toggles);
        EXPECT_EQ(sharedHttpClient() != before, c.retired);
    }
    // The clock is a local variable, so the global pointer to it must be cleared before it goes
    // out of scope.
    Clock::setInstance(nullptr);
}

// The system text keeps two version parts: "12" becomes 12.0 and "12.5.1" becomes 12.5. An
// "unknown" product falls back to the kernel, so 6.1.0-18-amd64 gives 6.1; when neither holds a
// version, as with "rolling" and "x", the result is "unknown".
TEST(DeviceDescriptor, MachineFactsWithTheirFallbacks)
{
    QTemporaryDir dir;
    // The file closes as the lambda returns, so its text is on disk before anything reads the
    // path.
    const auto write = [&](const char *name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.filePath(name);
    };
    const QString model = write("model", "ThinkPad X1 Carbon\n");
    const QString machineId = write("machine-id", "0123456789abcdef\n");
    // A file that exists but is blank must give the same fallbacks as one that is missing.
    const QString empty = write("empty", "");
    const QString missing = dir.filePath("missing");
    struct Case {
        QString modelFile, idFile, product, kernel;
        Json expected;
    };
    const QString derived = QStringLiteral("3cfdd95baca640e2a0bed2813f1edb29"); // of "0123456789abcdef"
    const Case cases[] = {
        {model,
         machineId,
         "12",
         "6.1.0-18-amd64",
         {{"name", "ThinkPad X1 Carbon"}, {"serial", derived.toStdString()}, {"system", "macos 12.0"}}},
        {missing, missing, "12.5.1", "x", {{"name", "Unknown Device"}, {"serial", "unknown"}, {"system", "macos 12.5"}}},
        {empty, empty, "unknown", "6.1.0-18-amd64", {{"name", "Unknown Device"}, {"serial", "unknown"}, {"system", "macos 6.1"}}},
        {model,
         machineId,
         "rolling",
         "x",
         {{"name", "ThinkPad X1 Carbon"}, {"serial", derived.toStdString()}, {"system", "unknown"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(collectDeviceDescriptor({c.modelFile, c.idFile, c.product, c.kernel, QStringLiteral("com.brenmoor.tarnvale")}),
                  c.expected)
            << c.product.toStdString();
}

TEST(DeviceDescriptor, SerialIsAnAppSpecificIdNeverTheMachineId)
{
    const QString machine = QStringLiteral("5f3c9a0e7b6d4e21a8c3f0b9d2e1a4c7");
    const QString app = QStringLiteral("com.brenmoor.tarnvale");
    const QString id = appSpecificMachineId(machine, app);
    // Pinned: the backend knows devices by it, so it must not change between versions.
    EXPECT_EQ(id, QStringLiteral("b6628c8108d04d798b1368765835452c"));
    // The id file ends in a newline, which must not change the result.
    EXPECT_EQ(appSpecificMachineId(machine + QLatin1Char('\n'), app), id);
    EXPECT_EQ(appSpecificMachineId(machine.toUpper(), app), id); // the same 16 bytes
    // Another application on the same machine gets a different id, so the two cannot be matched by
    // it.
    EXPECT_NE(appSpecificMachineId(machine, QStringLiteral("com.example.other")), id);
    // Only the first digit differs, 6 instead of 5, and that alone must give another id.
    EXPECT_NE(appSpecificMachineId(QStringLiteral("6f3c9a0e7b6d4e21a8c3f0b9d2e1a4c7"), app), id);
    EXPECT_FALSE(id.contains(machine));
}
