// The authentication check, the authenticated data load and the logout.
#include "test_api_service_fixture.h"

#include "backend/endpoints/member_api.h"
#include "backend/shared_http_client.h"
#include "testkit/refusing_port.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

using ApiServiceCheck = ApiServiceTest;

// A passing failure answers from the restored copy; a 401 asks the session prompt, and until
// the user chooses there the session stays as stored, token and user.
TEST_F(ApiServiceCheck, RestoredUserAnswersOnFailureAndStaysForThePromptOn401)
{
    struct Case {
        const char *name;
        std::function<void(FakeBackend &)> knob;
        const char *message;
        bool authenticated;
        bool prompted;
    };
    // The dropped reply stands for a lost connection, where the backend has said nothing about the
    // session, so the cached user still counts as authenticated. The 401 is an answer, so it does
    // not.
    const Case cases[] = {
        {"network failure", [](FakeBackend &b) { b.overrideRoute("POST", "/user", reply(200, {}).dropped()); },
         "Using cached authentication", true, false},
        {"401", [](FakeBackend &b) { b.failRoute("POST", "/user", 401); }, "Session rejected", false, true},
    };
    int prompts = 0;
    // The hook is global and the lambda refers to a local counter, so it has to be cleared before
    // the test returns.
    sessionPromptHook() = [&prompts] { ++prompts; };
    for (const Case &c : cases) {
        prompts = 0;
        SCOPED_TRACE(c.name);
        backend.clearKnobs();
        // Token and user are stored before the service is built, as if by an earlier run, and
        // initStorage then restores them. The check on restoredFromCache confirms that the row
        // really starts from a restored session.
        awaitTask(secrets->writeToken(kToken));
        prefs->setString(prefkeys::currentUser, kUser);
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        ASSERT_TRUE(service->restoredFromCache());
        c.knob(backend);

        const Json reply = awaitTask(service->checkAuth(false));
        EXPECT_EQ(reply["code"], 0);
        EXPECT_EQ(str(reply, "message"), c.message);
        EXPECT_EQ(reply["data"]["authenticated"], c.authenticated);
        EXPECT_TRUE(service->user().has_value());
        EXPECT_TRUE(prefs->getString(prefkeys::currentUser).has_value());
        EXPECT_EQ(service->token(), kToken) << "the token stays either way";
        // A rejected session is reported to the session prompt; a passing failure is not.
        EXPECT_EQ(prompts, c.prompted ? 1 : 0);
    }
    sessionPromptHook() = nullptr;
}

// Only the backend's 401 ends a session: an error during the check, whatever its words, is no
// answer about the session, so the token, the stored token and the user all stay.
TEST_F(ApiServiceCheck, AnErrorDuringTheCheckNeverSignsOut)
{
    struct FailingSecrets : MemorySessionSecrets {
        std::string error;
        // Not a coroutine, as its body has no co_ keyword, so the exception leaves the call itself
        // and not the awaited task.
        QCoro::Task<void> writeToken(QString) override { throw Exception(error); }
    };
    // The texts carry words such as invalid, expired and 401 that a decision based on the message
    // could mistake for a rejected session.
    const char *errors[] = {"Invalid JSON: unexpected end of input", "The certificate has expired",
                            "Cannot store the session token: 401 bytes short"};
    for (const char *error : errors) {
        SCOPED_TRACE(error);
        auto failing = std::make_shared<FailingSecrets>();
        // The qualified call goes past the throwing override, which is the only way to put a token
        // into this store.
        awaitTask(failing->MemorySessionSecrets::writeToken(FakeBackend::kMemberToken));
        failing->error = error;
        prefs->setString(prefkeys::currentUser, kUser);
        service = std::make_unique<ApiService>(client());
        service->setSecrets(failing);
        initStorage();
        const Json reply = awaitTask(service->checkAuth(false));
        EXPECT_EQ(reply["code"], 0);
        // The backend accepts the session, and a token that cannot be written again does not
        // change that answer.
        EXPECT_EQ(reply["data"]["authenticated"], true);
        EXPECT_EQ(service->token(), QString::fromLatin1(FakeBackend::kMemberToken));
        EXPECT_TRUE(service->user().has_value());
        EXPECT_TRUE(prefs->getString(prefkeys::currentUser).has_value());
        EXPECT_EQ(awaitTask(failing->readToken()), QString::fromLatin1(FakeBackend::kMemberToken)) << "the stored session stays";
    }
}

// The stored session could not be read for a moment (the secret store's file out of reach): no
// guest account takes its place, and once it reads again the stored session is the one used.
TEST_F(ApiServiceCheck, AStoredSessionThatCouldNotBeReadIsNotReplacedByAGuest)
{
    // Only reading fails, and only while the flag is set; the token written beforehand stays in
    // the store throughout. This separates a session that cannot be read from one that is not
    // there.
    struct FlakySecrets : MemorySessionSecrets {
        bool failing = true;
        QCoro::Task<std::optional<QString>> readToken() override
        {
            if (failing)
                throw Exception(std::string("Cannot read the session token: Too many open files"));
            return MemorySessionSecrets::readToken();
        }
    };
    auto flaky = std::make_shared<FlakySecrets>();
    awaitTask(flaky->writeToken(FakeBackend::kMemberToken));
    service = std::make_unique<ApiService>(client());
    service->setSecrets(flaky);
    initStorage();
    const Json guest = awaitTask(service->createGuestAccount());
    EXPECT_NE(guest["code"], 0);
    // Not a single registration was sent, so the refusal came before the network: as long as the
    // store cannot be read, a session has to be assumed.
    EXPECT_EQ(backend.requestCount("/auth/register"), 0);
    // Read through the base class, because the override still throws at this point.
    EXPECT_EQ(awaitTask(flaky->MemorySessionSecrets::readToken()), QString::fromLatin1(FakeBackend::kMemberToken));

    flaky->failing = false;
    // The same service instance is asked again, so a failed read must not be remembered as final;
    // the store is read anew and the session found there guards against the guest.
    const Json again = awaitTask(service->createGuestAccount());
    EXPECT_EQ(again["guarded"], true) << "the stored session is there";
    EXPECT_EQ(backend.requestCount("/auth/register"), 0);
}

// While a login is under way, neither the check nor the guest registration may act on a session
// that is about to change. Both end early, and the request counts show that neither reached the
// backend.
TEST_F(ApiServiceCheck, SignInFlowInProgressBlocksTheCheckAndTheGuestAccount)
{
    initStorage();
    // The 300 ms keep the login open long enough for the check and the guest call to run inside
    // it.
    backend.delayRoute("POST", "/auth/login", 300);
    auto login = service->login(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword);
    // The depth is already 1 when login returns its task, before any reply, so no gap is left in
    // which another call could slip through.
    ASSERT_EQ(service->authFlowDepth(), 1);

    auto check = service->checkAuth(false);
    // Ready without the event loop having run, which means that the check looks at the depth
    // before it does anything that waits.
    ASSERT_TRUE(check.isReady());
    const Json checked = awaitTask(std::move(check));
    EXPECT_EQ(str(checked, "message"), "Auth flow in progress");
    const Json guest = awaitTask(service->createGuestAccount());
    EXPECT_EQ(guest["guarded"], true);

    EXPECT_EQ(awaitTask(std::move(login))["code"], 0);
    EXPECT_EQ(service->authFlowDepth(), 0);
    EXPECT_EQ(backend.requestCount("/auth/register"), 0);
    EXPECT_EQ(backend.requestCount("POST", "/user"), 1) << "only the login's own profile call";
}

using ApiServiceAuthData = ApiServiceTest;

// A 429 on the membership is handled in two ways. With nothing kept the load still reports success
// and simply leaves the membership empty; once a copy exists, the load answers 429 and hands out
// the kept copies.
TEST_F(ApiServiceAuthData, RateLimitFallsBackToTheKeptCopiesOnlyWhenThereAreAny)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    // With no reuse period, the loads that follow each other here go to the backend again and so
    // meet the reply set up for them.
    service->timings().fetchReuse = Millis(0);

    // No copy yet: the load goes on and reports as usual.
    backend.failRoute("GET", "/member", 429, Json{{"code", 429}, {"message", "Too many"}});
    Json reply = awaitTask(service->loadAuthData(false));
    EXPECT_EQ(reply, (Json{{"code", 0}, {"message", "Authenticated data loaded"}}));
    EXPECT_FALSE(service->membershipReply().has_value());

    backend.clearKnobs();
    awaitTask(service->loadAuthData(false));
    ASSERT_TRUE(service->membershipReply().has_value());
    // Taken by value, so the last expectation can tell whether the limited load has overwritten
    // the kept reply.
    const Json kept = *service->membershipReply();

    backend.failRoute("GET", "/member", 429, Json{{"code", 429}, {"message", "Too many"}});
    reply = awaitTask(service->loadAuthData(false));
    EXPECT_EQ(reply["code"], 429);
    EXPECT_EQ(str(reply, "message"), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(reply["data"]["membership"], kept);
    EXPECT_EQ(reply["data"]["bonusStatus"]["data"]["bonuses"].is_array(), true);
    EXPECT_EQ(*service->membershipReply(), kept);
}

// The second call does not wait for the first or share its result; it ends with its own message. A
// caller that needs the data has to await the load that was started first.
TEST_F(ApiServiceAuthData, OverlappingLoadsShareOnePairOfRequests)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    // The delay of 100 ms keeps the first load open when the second begins.
    backend.delayRoute("GET", "/member", 100);
    auto first = service->loadAuthData(false);
    auto second = service->loadAuthData(false);
    EXPECT_EQ(str(awaitTask(std::move(second)), "message"), "Already loading");
    EXPECT_EQ(str(awaitTask(std::move(first)), "message"), "Authenticated data loaded");
    EXPECT_EQ(backend.requestCount("GET", "/member"), 1);
    EXPECT_EQ(backend.requestCount("GET", "/bonus"), 1);
}

using ApiServiceLogout = ApiServiceTest;

// Signing out on this machine must succeed whether the backend revokes the device, refuses, stays
// silent or is not asked. Only the message differs; the code is 0 and the same state is cleared in
// all four rows.
TEST_F(ApiServiceLogout, EndsSignedOutWhateverTheRevocationGives)
{
    struct Case {
        const char *name;
        bool localOnly;
        std::function<void(FakeBackend &)> knob;
        bool hangs;
        const char *message;
    };
    const QString path = QStringLiteral("/device/") + FakeBackend::kMemberDeviceSerial;
    // The refusal carries only blanks as its message, which counts as no message, so the default
    // text is used. Replies are compared exactly, and the texts for a refusal and for a timeout
    // differ in the letter case of one word.
    const Case cases[] = {
        {"local only", true, [](FakeBackend &) {}, false, "Logout successful"},
        {"revoked", false, [](FakeBackend &) {}, false, "Logout successful"},
        {"refused with a blank message", false,
         [&](FakeBackend &b) {
             b.failRoute("DELETE", path, 403, Json{{"code", 403}, {"message", "  "}});
         },
         false, "Logged out locally; server session could not be revoked"},
        {"hanging", false, [&](FakeBackend &b) { b.hangRoute("DELETE", path); }, true,
         "Logged out locally; Server session could not be revoked"},
    };
    useVirtualClock();
    initStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearKnobs();
        ASSERT_EQ(signInMember()["code"], 0);
        // The revocation goes to the path made of this serial, so it has to be the one that the
        // knobs and the request count look for.
        service->setDeviceDescriptor(Json{{"name", "x"}, {"serial", FakeBackend::kMemberDeviceSerial}, {"system", "y"}});
        // Fills the membership and bonus copies first, so that finding them empty after the logout
        // means something.
        awaitTask(service->loadAuthData(false));
        ASSERT_TRUE(service->membershipReply().has_value());
        c.knob(backend);
        const int deletes = backend.requestCount("DELETE", path);

        auto logout = service->logout(c.localOnly);
        if (c.hangs) {
            // The clock may move only once the request is under way, so that the time limit is
            // measured from a revocation that has really begun.
            ASSERT_TRUE(waitUntil([&] { return backend.requestCount("DELETE", path) > deletes; }));
            // The revocation gets 5 s: at 4900 ms the logout must still be waiting, and the
            // further 100 ms reach 5000 ms and end it.
            clock.advance(4900ms);
            EXPECT_FALSE(logout.isReady());
            clock.advance(100ms);
        }
        const Json reply = awaitTask(std::move(logout));
        EXPECT_EQ(reply, (Json{{"code", 0}, {"message", c.message}, {"data", nullptr}}));
        EXPECT_EQ(backend.requestCount("DELETE", path) > deletes, !c.localOnly);
        if (c.hangs) {
            // The revocation nobody waits for any more ends within the test: a connection still
            // open at exit is closed on the network thread while the application object goes.
            sharedHttpClient()->close();
            EXPECT_TRUE(waitUntil([] { return liveHttpRequests() == 0; }));
        }

        EXPECT_FALSE(service->token() || service->user() || service->deviceId() || service->restoredUser());
        EXPECT_FALSE(service->membershipReply() || service->bonusStatus());
        EXPECT_FALSE(client().token().has_value());
        EXPECT_FALSE(secrets->token().has_value());
        for (const QString &key : {prefkeys::currentUser, prefkeys::currentDeviceId, prefkeys::authTokenTimestamp,
                                   prefkeys::userDevices, prefkeys::userBonusStatus, prefkeys::authToken})
            EXPECT_FALSE(prefs->containsKey(key)) << key.toStdString();
    }
}

// Requests that outlive their session must not raise the session prompt for the next one. The
// first part lets a revocation run out of time between two repeats, the second lets a 401 arrive
// after a logout, and the third shows the same 401 prompting while its session lasts.
TEST_F(ApiServiceLogout, NothingOfTheOldSessionReachesTheUnauthorizedCallback)
{
    int prompts = 0;
    sessionPromptHook() = [&prompts] { ++prompts; };
    useVirtualClock();
    initStorage();
    client().timings().retryStep = 2s; // the repeats outlast the logout's 5 s
    int attempts = 0;
    // Counts the attempts on the device path, repeats included, and returns body and headers as
    // they came, so the requests themselves are not altered.
    client().requestInterceptors.push_back(
        [&attempts](const QString &, const QString &path, const std::optional<Json> &body, const HttpHeaders &headers) {
            if (path.startsWith(QLatin1String("/device/")))
                ++attempts;
            Json kept = {{"body", body ? *body : Json(nullptr)}, {"headers", Json::object()}};
            for (const auto &h : headers)
                kept["headers"][h.first.toStdString()] = h.second.toStdString();
            return kept;
        });

    // The revocation cannot reach the backend: a refused connection may be repeated even for a
    // write, and its repeats come after the logout has ended the session.
    ASSERT_EQ(signInMember()["code"], 0);
    service->setDeviceDescriptor(Json{{"name", "x"}, {"serial", FakeBackend::kMemberDeviceSerial}, {"system", "y"}});
    RefusingPort closed;
    const quint16 port = closed.port();
    client().networkManager().setBaseUrlForTesting(QStringLiteral("https://127.0.0.1:%1/v1").arg(port));
    auto logout = service->logout(false);
    // Two attempts and no live request mean that the immediate second try has failed too and the
    // next repeat is waiting on the clock. Moving the clock earlier would race with a request
    // still running.
    ASSERT_TRUE(waitUntil([&] { return attempts == 2 && liveHttpRequests() == 0; })); // with the fast re-send
    clock.advance(5s);
    EXPECT_EQ(str(awaitTask(std::move(logout)), "message"), "Logged out locally; Server session could not be revoked");
    const int atLogout = attempts;
    // The condition is never true, so false is the expected result; the call serves to let virtual
    // time pass in which a leftover repeat would have fired.
    EXPECT_FALSE(runOnVirtualTime(
        clock, [] { return false; }, 2s, 20))
        << "nothing left to wait for";
    EXPECT_EQ(attempts, atLogout) << "no repeat of the old session's request is sent";
    EXPECT_EQ(prompts, 0);

    // A configuration reply that refuses a session which has ended meanwhile says nothing
    // about the present one either.
    client().networkManager().setBaseUrlForTesting(backend.baseUrl());
    ASSERT_EQ(signInMember()["code"], 0);
    backend.holdRoute("POST", "/member");
    backend.failRoute("POST", "/member", 401, Json{{"code", 401}, {"message", "Unauthorized"}});
    backend.holdRoute("POST", "/member");
    auto config = MemberApi(client()).fetchConfig();
    ASSERT_TRUE(backend.server().waitForHeld(1));
    // The logout ends the session while the configuration request, sent with the old token, is
    // still held.
    awaitTask(service->logout(true));
    backend.server().releaseAll();
    // The caller still gets its 401; only the prompt is held back, because the session that was
    // refused is gone.
    EXPECT_EQ(awaitTask(std::move(config)).code, 401);
    EXPECT_EQ(prompts, 0);

    // While the session lasts, the same reply does prompt.
    ASSERT_EQ(signInMember()["code"], 0);
    // The hold and the 401 on this route are still in place, so the only difference from the part
    // before is that nobody signs out in between.
    auto current = MemberApi(client()).fetchConfig();
    ASSERT_TRUE(backend.server().waitForHeld(1));
    backend.server().releaseAll();
    EXPECT_EQ(awaitTask(std::move(current)).code, 401);
    EXPECT_EQ(prompts, 1);
    sessionPromptHook() = nullptr;
}
