// The password reset, the verification mappings, the account deletions, a sign-in that completes
// while the guest account is being made, and the remaining branches of the authentication check.
#include "test_api_service_fixture.h"

#include <functional>

#include <QCoreApplication>

using namespace tv;
using namespace tv::test;

namespace {
// Runs the session service against a fake backend and checks that four places agree on who is
// signed in: the service's memory, the client's token, the secret store and the preferences. The
// tests are mostly tables whose rows share one backend and one set of stores, so a row clears the
// leftovers of the one before, usually with clearKnobs and a local logout. Overlaps are made
// repeatable by holding a reply: start a call, wait until its request is held, act on the session,
// release, then await the first call and see who owns the session.
const Json kDescriptor = {{"name", "Box"}, {"serial", "SER-FLOW-1"}, {"system", "macos 12.0"}};
}

using ApiServiceFlows = ApiServiceTest;

// A sign-in is a call that yields a token followed by a profile read on POST /user, and the
// session may switch only when both have succeeded. Three sign-ins run against two bad profiles,
// so six rounds, each beginning with a fresh guest whose session has to survive the failed
// attempt.
TEST_F(ApiServiceFlows, ASignInWhoseProfileReadFailsLeavesThePreviousSessionWhole)
{
    struct SignIn {
        const char *name;
        std::function<Json(ApiService &)> run;
    };
    // These lambdas await inside and hand back the finished reply, because nothing has to happen
    // while the sign-in runs. The later tables return the task itself so that the test can step in
    // between.
    const SignIn signIns[] = {
        {"login",
         [](ApiService &s) {
             return awaitTask(
                 s.login(QString::fromLatin1(FakeBackend::kMemberEmail), QString::fromLatin1(FakeBackend::kMemberPassword)));
         }},
        {"password reset",
         [](ApiService &s) {
             return awaitTask(s.resetPassword(kDescriptor, QString::fromLatin1(FakeBackend::kMemberEmail),
                                              QStringLiteral("New-pass2"), QString::fromLatin1(FakeBackend::kResetCode)));
         }},
        {"registration",
         [](ApiService &s) {
             return awaitTask(s.registerAccount(QStringLiteral("fresh@tarnvale.example"), QStringLiteral("Fresh-pass1"),
                                                QString::fromLatin1(FakeBackend::kRegisterCode)));
         }},
    };
    struct Profile {
        const char *name;
        std::function<void(FakeBackend &)> set;
    };
    // The second profile is an HTTP 200 with code 0 but null data. It shows that a success code
    // alone is not enough to take over the session: there must be a user in the reply.
    const Profile profiles[] = {
        {"refused", [](FakeBackend &b) { b.failRoute("POST", "/user", 503); }},
        {"without a user",
         [](FakeBackend &b) {
             b.overrideRoute("POST", "/user", reply(200, Json{{"code", 0}, {"message", "ok"}, {"data", nullptr}}));
         }},
    };
    initStorage();
    for (const SignIn &signIn : signIns) {
        for (const Profile &profile : profiles) {
            SCOPED_TRACE(std::string(signIn.name) + ", profile " + profile.name);
            // The knob on /user from the round before has to go first, or it would still be in
            // force while this round sets up its guest.
            backend.clearKnobs();
            // The argument true keeps the logout local, so no device revocation is sent. The
            // logout must come before the guest is made, because createGuestAccount does not
            // register over a standing session.
            awaitTask(service->logout(true));
            ASSERT_EQ(awaitTask(service->createGuestAccount())["code"], 0);
            // Plain auto drops any reference, so this and the next three values are copies from
            // before the sign-in, and a later change in the service or the stores shows up as a
            // difference.
            const auto token = service->token();
            const auto user = service->user();
            const auto device = service->deviceId();
            const auto storedUser = prefs->getString(prefkeys::currentUser);
            // Without this check a guest that was never set up would give empty optionals before
            // and after, and the equality checks below would pass without proving anything.
            ASSERT_TRUE(token && user && storedUser);

            profile.set(backend);
            const Json reply = signIn.run(*service);
            EXPECT_NE(reply["code"], 0);
            EXPECT_FALSE(str(reply, "message").isEmpty());
            // The guest is still the session, in memory, at the client and in storage.
            EXPECT_EQ(service->token(), token);
            EXPECT_EQ(client().token(), token);
            EXPECT_EQ(secrets->token(), token);
            EXPECT_EQ(service->user(), user);
            EXPECT_EQ(service->deviceId(), device);
            EXPECT_EQ(prefs->getString(prefkeys::currentUser), storedUser);
            // The depth counts sign-in flows in progress and must return to 0 on the failure path
            // too. A count left behind would keep later authentication checks and guest
            // registrations blocked.
            EXPECT_EQ(service->authFlowDepth(), 0);
        }
    }

    // With the profile to be had, the reset signs in as the member and stores it.
    backend.clearKnobs();
    // The last round left its guest signed in, so this reset replaces a live session rather than
    // starting from a signed-out service.
    const Json done =
        awaitTask(service->resetPassword(kDescriptor, QString::fromLatin1(FakeBackend::kMemberEmail), QStringLiteral("New-pass3"),
                                         QString::fromLatin1(FakeBackend::kResetCode)));
    ASSERT_EQ(done["code"], 0);
    EXPECT_EQ(str(done, "message"), "Password reset successful");
    EXPECT_EQ(str(*service->user(), "email"), FakeBackend::kMemberEmail);
    EXPECT_EQ(secrets->token(), service->token());
    // The user is stored as text, so a search for the address is enough here. The value_or makes a
    // missing entry fail the check instead of dereferencing an empty optional.
    EXPECT_TRUE(
        prefs->getString(prefkeys::currentUser).value_or(QString()).contains(QString::fromLatin1(FakeBackend::kMemberEmail)));
    // The token belongs in the secret store alone; a copy under this key would leave it in the
    // plain preferences.
    EXPECT_FALSE(prefs->containsKey(prefkeys::authToken));

    // A wrong code changes nothing.
    awaitTask(service->logout(true));
    const Json refused = awaitTask(service->resetPassword(kDescriptor, QString::fromLatin1(FakeBackend::kMemberEmail),
                                                          QStringLiteral("Other-pass3"), QStringLiteral("000000")));
    EXPECT_EQ(refused["code"], 400);
    // Each || asks an optional only whether it holds a value, so a single expectation covers
    // memory, device and secret store. When it fails, the message does not tell which of the three
    // was set.
    EXPECT_FALSE(service->token() || service->deviceId() || secrets->token());
    EXPECT_FALSE(prefs->containsKey(prefkeys::currentDeviceId));
}

// A request for a code is answered by the backend with a demand for verification, which the
// service turns into code 0 with verification_required set. The first two rows pin that mapping,
// the last two pin that other failures are not dressed up as a sent code.
TEST_F(ApiServiceFlows, VerificationRequiredBecomesCodeSent)
{
    initStorage();
    const QString email = QString::fromLatin1(FakeBackend::kMemberEmail);
    const QString password = QString::fromLatin1(FakeBackend::kMemberPassword);
    struct Case {
        const char *name;
        std::function<QCoro::Task<Json>(ApiService &)> call;
        Json expected;
    };
    // The whole reply is compared, so the wording, the code and the data must all match, and an
    // additional key in the data would fail the row as well.
    const Json sent = replyMap(0, QStringLiteral("Verification code sent to your email"), Json{{"verification_required", true}});
    // The lambdas capture email and password by reference, which works because both are declared
    // before the table and live until the loop below has awaited its last call.
    const Case cases[] = {
        {"reset asks for its code",
         [&](ApiService &s) { return s.sendPasswordResetCode(kDescriptor, email, QStringLiteral("New-pass2")); }, sent},
        {"deletion asks for its code", [&](ApiService &s) { return s.sendAccountDeletionCode(kDescriptor, email, password); },
         sent},
        // A 401 that is not about a code stays what it is.
        {"deletion with a wrong password",
         [&](ApiService &s) { return s.sendAccountDeletionCode(kDescriptor, email, QStringLiteral("wrong")); },
         replyMap(401, QStringLiteral("Invalid credentials"))},
        {"reset of an unknown account",
         [&](ApiService &s) {
             return s.sendPasswordResetCode(kDescriptor, QStringLiteral("nobody@tarnvale.example"), QStringLiteral("x"));
         },
         Json()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json reply = awaitTask(c.call(*service));
        // A null expectation means that any failure will do: the code must differ from 0 and the
        // data must not be an object, so verification_required cannot be in it. The exact code and
        // text for an unknown account are left open.
        if (c.expected.is_null()) {
            EXPECT_NE(reply["code"], 0);
            EXPECT_FALSE(reply["data"].is_object());
        } else {
            EXPECT_EQ(reply, c.expected);
        }
    }
}

// Each row signs in, fails a deletion, then succeeds with one. The rows use different accounts
// because the backend really drops the account, which the last login of the row confirms.
TEST_F(ApiServiceFlows, AccountDeletionEndsInTheLocalLogout)
{
    struct Case {
        const char *name;
        const char *identifier;
        const char *password;
        // The code doubles as a switch for the username row: a null pointer there selects the
        // password "wrong", any other value the right password. The e-mail row passes the code on
        // and must not get null.
        std::function<QCoro::Task<Json>(ApiService &, const char *code)> remove;
    };
    const Case cases[] = {
        {"by e-mail with its code", FakeBackend::kMemberEmail, FakeBackend::kMemberPassword,
         [](ApiService &s, const char *code) {
             return s.deleteAccount(kDescriptor, QString::fromLatin1(FakeBackend::kMemberEmail),
                                    QString::fromLatin1(FakeBackend::kMemberPassword), QString::fromLatin1(code));
         }},
        {"by username", FakeBackend::kUsername, FakeBackend::kUsernamePassword,
         [](ApiService &s, const char *code) {
             // A username account has no code to give; a wrong password stands for the failure.
             return s.deleteUsernameAccount(kDescriptor, QString::fromLatin1(code ? FakeBackend::kUsernamePassword : "wrong"),
                                            QString::fromLatin1(FakeBackend::kUsername));
         }},
    };
    initStorage();
    std::vector<Json> users;
    // The service is not replaced between the rows, so one connection serves both. The list
    // therefore keeps growing and has to be emptied before the event of interest.
    QObject::connect(service.get(), &ApiService::userEvent, [&users](const Json &user) { users.push_back(user); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(awaitTask(service->login(QString::fromLatin1(c.identifier), QString::fromLatin1(c.password)))["code"], 0);
        const std::optional<QString> token = service->token();

        // A failed deletion leaves the session as it was.
        const Json failed = awaitTask(c.remove(*service, std::string(c.name).starts_with("by e-mail") ? "000000" : nullptr));
        EXPECT_NE(failed["code"], 0);
        EXPECT_EQ(service->token(), token);
        EXPECT_EQ(secrets->token(), token);

        // User events arrive through the event queue, so the login's may still be waiting. Were
        // the list cleared without delivering it first, that event would arrive afterwards and be
        // mixed up with the deletion's.
        QCoreApplication::sendPostedEvents(); // the login's own announcement
        users.clear();
        // Both rows get the delete code, but for the username account only the fact that it is not
        // null counts.
        const Json deleted = awaitTask(c.remove(*service, FakeBackend::kDeleteCode));
        EXPECT_EQ(deleted["code"], 0);
        EXPECT_EQ(str(deleted, "message"), "Account deleted successfully");
        EXPECT_FALSE(service->token() || service->user() || service->deviceId());
        EXPECT_FALSE(client().token().has_value());
        EXPECT_FALSE(secrets->token().has_value());
        for (const QString &key : {prefkeys::currentUser, prefkeys::currentDeviceId, prefkeys::authTokenTimestamp})
            EXPECT_FALSE(prefs->containsKey(key)) << key.toStdString();
        // The announcement may come after the deletion's reply, so the test waits for it. The last
        // event must be null, which is how listeners learn that nobody is signed in.
        ASSERT_TRUE(waitUntil([&] { return !users.empty(); }));
        EXPECT_TRUE(users.back().is_null());
        // Local only: the session's device is not revoked on a server that has no account left.
        EXPECT_EQ(backend.requestCount("DELETE", QStringLiteral("/device/SER-FLOW-1")), 0);
        // The failing login proves that the account is gone at the backend, not just on this
        // machine, and it leaves the service signed out for the next row.
        EXPECT_NE(awaitTask(service->login(QString::fromLatin1(c.identifier), QString::fromLatin1(c.password)))["code"], 0);
    }
}

// A guest registration starts while nobody is signed in, then a member signs in before its reply
// is used. The guest call has to look at the session again once the reply is there and end as
// guarded, whichever of the two finishes first.
TEST_F(ApiServiceFlows, ASignInThatCompletesDuringTheGuestRegistrationWins)
{
    struct Case {
        const char *name;
        bool loginEndsFirst; // else the guest reply comes while the login still runs
    };
    for (const Case &c : {Case{"login ends first", true}, Case{"login still running", false}}) {
        SCOPED_TRACE(c.name);
        backend.clearKnobs();
        awaitTask(service->logout(true));
        initStorage();
        backend.holdRoute("POST", "/auth/register");
        // The task runs at once up to its first wait, so the registration has passed its own check
        // for a session before the login below exists. That is what makes the later check
        // necessary.
        auto guest = service->createGuestAccount();
        ASSERT_TRUE(backend.server().waitForHeld(1));
        if (!c.loginEndsFirst)
            backend.holdRoute("POST", "/auth/login");
        auto login =
            service->login(QString::fromLatin1(FakeBackend::kMemberEmail), QString::fromLatin1(FakeBackend::kMemberPassword));
        // Read before the event loop runs again, when the login cannot have had its reply and so
        // has not asked for its profile. The count goes on over both rows, hence the difference
        // taken at the end.
        const int users = backend.requestCount("POST", "/user");
        if (c.loginEndsFirst) {
            ASSERT_EQ(awaitTask(std::move(login))["code"], 0);
            backend.server().releaseOne();
        } else {
            // By now two requests are held, the registration first and the login second, so a
            // single release lets just the registration through.
            ASSERT_TRUE(backend.server().waitForHeld(2));
            backend.server().releaseOne(); // the guest's reply, while the login waits
        }
        const Json guarded = awaitTask(std::move(guest));
        EXPECT_EQ(guarded["guarded"], true);
        EXPECT_EQ(str(guarded, "message"), "Session established during guest registration");
        if (!c.loginEndsFirst) {
            // The guest call has ended by now with the login still unanswered, so the guard cannot
            // have relied on a finished session; a sign-in in progress was enough.
            backend.server().releaseAll();
            ASSERT_EQ(awaitTask(std::move(login))["code"], 0);
        }
        // The member's session stands; the guest token was never taken up.
        ASSERT_TRUE(service->user().has_value());
        EXPECT_EQ(str(*service->user(), "email"), FakeBackend::kMemberEmail);
        EXPECT_EQ(secrets->token(), service->token());
        EXPECT_EQ(client().token(), service->token());
        // One read is accounted for by the login itself, so a difference of 1 leaves none for the
        // guest.
        EXPECT_EQ(backend.requestCount("POST", "/user") - users, 1) << "only the login's profile call";
    }
}

// Each row plants a stored user without a token and builds a new service on it. The reply, the
// stored entry, the user event and the backend's request counts then show whether that user was
// kept, shown or dropped.
TEST_F(ApiServiceFlows, AuthCheckWithoutTokenAnswersFromTheStoredUser)
{
    struct Case {
        const char *stored;
        const char *message;
        bool kept;
        bool shown;
    };
    // A member without its token asks for a sign-in and shows nothing of that account; its map
    // stays, so no guest is made over it.
    const Case cases[] = {
        {R"({"id":"u-100","email":"member@tarnvale.example"})", "Sign-in required", true, false},
        {R"({"id":"u-200","email":"member@tarnvale.example","status":"guest"})", "User data cached but not authenticated", true,
         true},
        {"not a user", "Not authenticated", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The entry must be written before initStorage, because that is when the new service reads
        // what an earlier run left behind.
        prefs->setString(prefkeys::currentUser, QString::fromLatin1(c.stored));
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        std::vector<Json> users;
        QObject::connect(service.get(), &ApiService::userEvent, [&users](const Json &user) { users.push_back(user); });
        // The fake backend counts over the whole test, so each row compares with the numbers taken
        // here.
        const int profileReads = backend.requestCount("POST", "/user");
        const int registrations = backend.requestCount("/auth/register");
        const Json reply = awaitTask(service->checkAuth(false));
        // Being signed out is a valid answer and not an error, so the code is 0 in all three rows.
        // A caller has to read data.authenticated to learn the state.
        EXPECT_EQ(reply["code"], 0);
        EXPECT_EQ(str(reply, "message"), c.message);
        EXPECT_EQ(reply["data"]["authenticated"], false);
        EXPECT_EQ(prefs->containsKey(prefkeys::currentUser), c.kept);
        EXPECT_EQ(backend.requestCount("POST", "/user"), profileReads) << "nothing to check without a token";
        if (c.shown) {
            EXPECT_EQ(str(reply["data"]["user"], "email"), FakeBackend::kMemberEmail);
            ASSERT_TRUE(waitUntil([&] { return users.size() == 1; }));
            EXPECT_EQ(str(users.front(), "email"), FakeBackend::kMemberEmail);
        } else {
            EXPECT_FALSE(reply["data"].contains("user"));
            EXPECT_FALSE(service->user().has_value());
            // That nothing arrives can only be watched for a while; 50 ms keeps the row short and
            // still lets queued events through.
            EXPECT_FALSE(waitUntil([&] { return !users.empty(); }, 50));
        }
        const Json guest = awaitTask(service->createGuestAccount());
        // Kept but not shown, the first row, gives false: no registration over a member. The guest
        // row is kept and shown and the unreadable row is not kept, so both give true and a new
        // guest is registered.
        EXPECT_EQ(backend.requestCount("/auth/register") > registrations, !c.kept || c.shown) << "a guest over a member";
        if (c.kept && !c.shown) {
            EXPECT_NE(guest["code"], 0);
        }
        // Removes the guest made in the last two rows, or the member's entry of the first, before
        // the next row plants its own.
        awaitTask(service->logout(true));
    }
}

// The check waits for its profile while the session it asked about ends or is replaced. The late
// reply must then be dropped, or it would bring the old member back.
TEST_F(ApiServiceFlows, AuthCheckLeavesASessionThatChangedMeanwhileAlone)
{
    struct Case {
        const char *name;
        bool signInAgain; // else a logout
    };
    for (const Case &c : {Case{"logout", false}, Case{"another sign-in", true}}) {
        SCOPED_TRACE(c.name);
        backend.clearKnobs();
        initStorage();
        ASSERT_EQ(signInMember()["code"], 0);
        // Set after the sign-in, which reads the same route itself and would otherwise be held
        // here.
        backend.holdRoute("POST", "/user");
        auto check = service->checkAuth(false);
        ASSERT_TRUE(backend.server().waitForHeld(1));

        // An optional, because only one row has a second sign-in, and its task must outlive the
        // branch that starts it.
        std::optional<QCoro::Task<Json>> login;
        if (c.signInAgain) {
            login.emplace(
                service->login(QString::fromLatin1(FakeBackend::kUsername), QString::fromLatin1(FakeBackend::kUsernamePassword)));
            // The second held request is the new login's own profile read, so that login already
            // has its token while the check's reply is still outstanding.
            ASSERT_TRUE(backend.server().waitForHeld(2));
        } else {
            awaitTask(service->logout(true));
        }
        backend.server().releaseAll();
        const Json reply = awaitTask(std::move(check));
        // A check that was overtaken reports code 0: the profile was read, it just no longer
        // concerns the present session.
        EXPECT_EQ(reply["code"], 0);
        EXPECT_EQ(str(reply, "message"), "Session changed during auth check");
        if (login) {
            ASSERT_EQ(awaitTask(std::move(*login))["code"], 0);
        }

        if (c.signInAgain) {
            ASSERT_TRUE(service->user().has_value());
            EXPECT_EQ(str(*service->user(), "username"), FakeBackend::kUsername);
            EXPECT_EQ(secrets->token(), service->token());
        } else {
            // The member's profile that came back does not sign the user in again.
            EXPECT_FALSE(service->token() || service->user() || secrets->token());
            EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
        }
        awaitTask(service->logout(true));
    }
}

namespace {

// The ways into the pilot's account (its profile names no device); a registration makes an
// account named `fresh`.
struct PilotSignIn {
    const char *name;
    // Returns the running task instead of awaiting it, so a test can change the session while the
    // sign-in is between two steps.
    std::function<QCoro::Task<Json>(ApiService &, const QString &fresh)> start;
};

// Only the registration uses the name it is given, since an account can be registered just once;
// the other two sign in to the same existing account each time and ignore it.
const PilotSignIn kPilotSignIns[] = {
    {"login",
     [](ApiService &s, const QString &) {
         return s.login(QString::fromLatin1(FakeBackend::kUsername), QString::fromLatin1(FakeBackend::kUsernamePassword));
     }},
    {"registration",
     [](ApiService &s, const QString &fresh) {
         return s.registerAccount(std::nullopt, QStringLiteral("Fresh-pass1"), std::nullopt, std::nullopt, fresh);
     }},
    {"password reset",
     [](ApiService &s, const QString &) {
         return s.resetPassword(kDescriptor, QString::fromLatin1(FakeBackend::kUsername),
                                QString::fromLatin1(FakeBackend::kUsernamePassword),
                                QString::fromLatin1(FakeBackend::kResetCode));
     }},
};

// A secret store whose token writes wait while `hold` is set (a keyring's prompt left open).
class HeldWriteSecrets : public MemorySessionSecrets {
public:
    // Read again on each turn of the loop, so clearing it lets a waiting write go on; setting it
    // affects the writes that begin afterwards.
    bool hold = false;
    bool waiting = false;
    // Polls once a millisecond until hold is cleared, then stores the token through the base
    // class. The flag waiting drops before that store, so a test that needs the token stored has
    // to look for the token itself.
    QCoro::Task<void> writeToken(QString token) override
    {
        waiting = hold;
        while (hold)
            co_await Clock::instance().sleepFor(Millis(1));
        waiting = false;
        auto write = MemorySessionSecrets::writeToken(std::move(token));
        co_await write;
    }
};

} // namespace

// Six rounds, three sign-ins by two takeovers. The late sign-in already has its answer from the
// first call and waits for the profile when somebody else ends or replaces the session; it must
// fail and write nothing over the new state.
TEST_F(ApiServiceFlows, ASignInWhoseSessionIsTakenOverMeanwhileFailsAndLeavesTheNewOwnerAlone)
{
    // Kept under its own type so that hold and waiting can be reached, while the fixture's pointer
    // refers to the same store and the usual checks read from it.
    auto held = std::make_shared<HeldWriteSecrets>();
    secrets = held;
    service->setSecrets(secrets);
    initStorage();
    int fresh = 0;
    enum class Wait { profileRead, sessionWrite };
    struct Takeover {
        const char *name;
        Wait during;
        bool signIn; // else a logout
    };
    const Takeover takeovers[] = {
        {"logout during the profile read", Wait::profileRead, false},
        {"another sign-in during the profile read", Wait::profileRead, true},
    };
    for (const PilotSignIn &signIn : kPilotSignIns) {
        for (const Takeover &takeover : takeovers) {
            SCOPED_TRACE(std::string(signIn.name) + ", " + takeover.name);
            backend.clearKnobs();
            awaitTask(service->logout(true));
            ASSERT_EQ(signInMember()["code"], 0);

            if (takeover.during == Wait::profileRead)
                backend.holdRoute("POST", "/user");
            else
                held->hold = true;
            // The counter goes up in each round, whichever sign-in runs, so the two registration
            // rounds, third and fourth, get freshpilot3 and freshpilot4 and never ask for a taken
            // name.
            auto late = signIn.start(*service, QStringLiteral("freshpilot%1").arg(++fresh));
            if (takeover.during == Wait::profileRead) {
                ASSERT_TRUE(backend.server().waitForHeld(1));
                // Lifts the hold for requests still to come, while the one already held stays
                // held. Otherwise the takeover's own profile read would be stopped too and its
                // login below would never end.
                backend.clearRoute("POST", "/user");
            } else {
                ASSERT_TRUE(waitUntil([&] { return held->waiting; }));
            }
            if (takeover.signIn) {
                ASSERT_EQ(awaitTask(service->login(QString::fromLatin1(FakeBackend::kFormUsername),
                                                   QString::fromLatin1(FakeBackend::kUsernamePassword)))["code"],
                          0);
            } else {
                awaitTask(service->logout(true));
            }
            held->hold = false;
            // The late profile is let go only after the takeover is complete, so it meets a
            // session that is no longer its own.
            backend.server().releaseAll();
            const Json reply = awaitTask(std::move(late));
            EXPECT_NE(reply["code"], 0);

            // The session is the takeover's, in memory, at the client and in storage.
            EXPECT_EQ(client().token(), service->token());
            EXPECT_EQ(secrets->token(), service->token());
            if (takeover.signIn) {
                ASSERT_TRUE(service->user().has_value());
                EXPECT_EQ(str(*service->user(), "username"), FakeBackend::kFormUsername);
                EXPECT_TRUE(prefs->getString(prefkeys::currentUser).value_or(QString()).contains(FakeBackend::kFormUsername));
            } else {
                EXPECT_FALSE(service->token().has_value());
                EXPECT_FALSE(service->user().has_value());
                EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
                EXPECT_FALSE(prefs->containsKey(prefkeys::currentDeviceId));
            }
            // The late sign-in and a takeover login both counted themselves in, so 0 shows that
            // each counted itself out, the failed one included.
            EXPECT_EQ(service->authFlowDepth(), 0);
        }
    }
}

// The login's reply does not depend on the secret store, which may be slow to answer, but the
// writes and removals on that store must keep their order. The first half shows the late write,
// the second a logout that overtakes it.
TEST_F(ApiServiceFlows, ASignInDoesNotWaitForTheSecretStoreAndALaterLogoutRemovesTheTokenAfterTheWrite)
{
    auto held = std::make_shared<HeldWriteSecrets>();
    secrets = held;
    service->setSecrets(secrets);
    initStorage();
    held->hold = true;
    // Signed in while the store still holds the write.
    ASSERT_EQ(signInMember()["code"], 0);
    ASSERT_TRUE(service->user().has_value());
    EXPECT_TRUE(held->waiting);
    EXPECT_FALSE(secrets->token().has_value());
    held->hold = false;
    // The write finishes on its own after the release, with no call to await for it, so the test
    // watches the store.
    ASSERT_TRUE(waitUntil([&] { return secrets->token().has_value(); }));
    EXPECT_EQ(secrets->token(), service->token());

    // A logout while another sign-in's write waits: the removal comes after that write, so no
    // token stays stored.
    held->hold = true;
    awaitTask(service->logout(true));
    ASSERT_EQ(awaitTask(service->login(QString::fromLatin1(FakeBackend::kFormUsername),
                                       QString::fromLatin1(FakeBackend::kUsernamePassword)))["code"],
              0);
    ASSERT_TRUE(held->waiting);
    // Started while the login's write is still waiting, and hold is cleared before the await: the
    // removal stands behind that write, so waiting for the logout with the store still held would
    // get nowhere.
    auto logout = service->logout(true);
    held->hold = false;
    awaitTask(std::move(logout));
    EXPECT_FALSE(service->token().has_value());
    EXPECT_FALSE(secrets->token().has_value());
}

// The stored device id belongs to the account that was signed in before. A profile without a
// device must remove it, as a leftover would be picked up by the next reload and tie the new
// account to another's device.
TEST_F(ApiServiceFlows, ASignInAsAnAccountWithoutADeviceKeepsNoStoredDeviceOfTheAccountBefore)
{
    initStorage();
    for (const PilotSignIn &signIn : kPilotSignIns) {
        SCOPED_TRACE(signIn.name);
        awaitTask(service->logout(true));
        ASSERT_EQ(signInMember()["code"], 0);
        ASSERT_TRUE(prefs->containsKey(prefkeys::currentDeviceId)) << "the member's profile names its device";

        // One fixed name is enough here, because the registration runs in just one of the three
        // rows.
        ASSERT_EQ(awaitTask(signIn.start(*service, QStringLiteral("devicelesspilot")))["code"], 0);
        ASSERT_TRUE(service->user().has_value());
        EXPECT_FALSE(service->user()->contains("device"));
        EXPECT_FALSE(prefs->containsKey(prefkeys::currentDeviceId));
        // The next reload fills a missing device id from storage: none comes back.
        awaitTask(service->reloadSession());
        EXPECT_FALSE(service->deviceId().has_value());
    }
}
