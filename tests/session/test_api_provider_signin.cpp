// The holder's sign-in half: busy flag, error texts, the tunnel stop and the account lifecycle.
#include "test_api_provider_fixture.h"

#include "shell/kit/lookups.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

using ApiProviderSignIn = ApiProviderTest;

TEST_F(ApiProviderSignIn, LoginRaisesTheBusyFlagAndLoadsTheAccount)
{
    // The flag is sampled inside the signal because it has dropped again by the time loginMember()
    // returns; the vector keeps its whole history.
    std::vector<bool> busy;
    QObject::connect(provider.get(), &ApiProvider::busyChanged, [&] { busy.push_back(provider->isLoading()); });
    QSignalSpy sessions(provider.get(), &ApiProvider::sessionChanged);

    ASSERT_TRUE(loginMember());
    // This asserts because front() on an empty vector is undefined. Two entries are the least a
    // raise and a drop can leave, and further signals are tolerated.
    ASSERT_GE(busy.size(), 2u);
    EXPECT_TRUE(busy.front());
    EXPECT_FALSE(provider->isLoading());
    EXPECT_FALSE(provider->errorMessage().has_value());
    EXPECT_TRUE(provider->isAuthenticated());
    EXPECT_GT(sessions.count(), 0);
    EXPECT_EQ(provider->email(), QString::fromUtf8(FakeBackend::kMemberEmail));
    // The membership of the sign-in is in place, with the user's flag.
    ASSERT_TRUE(provider->membershipHolder().membership().has_value());
    EXPECT_TRUE(provider->membershipHolder().isMember());
    EXPECT_FALSE(provider->membershipHolder().isMembershipExpired());
    EXPECT_TRUE(provider->catalogueHolder().bonusesLoadedOnce());
    // Loading the account after the sign-in must not send a second sign-in request.
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
}

TEST_F(ApiProviderSignIn, LoginFailureTexts)
{
    // A refused password: the server's message.
    EXPECT_FALSE(loginAs(FakeBackend::kMemberEmail, "wrong"));
    EXPECT_FALSE(error().isEmpty());
    // The wording belongs to the backend, so the test pins just that it is not replaced by the
    // generic text.
    EXPECT_NE(error(), "Login failed");
    EXPECT_FALSE(provider->isLoading());

    // No endpoint: nothing is sent; the recorded reason picks the outage text.
    const int sent = backend.requestCount("/auth/login");
    // The count above already includes the refused password, so an unchanged count at the end
    // proves that neither of the next two attempts reached the backend.
    client().networkManager().setBaseUrlForTesting(std::nullopt);
    client().recordFailure(DiscoveryFailureReason::noNetwork, std::nullopt);
    EXPECT_FALSE(loginMember());
    EXPECT_EQ(error(), "no network");
    // The endpoint stays unset; without a recorded reason the same attempt falls back to
    // "unknown".
    client().clearLastFailure();
    EXPECT_FALSE(loginMember());
    EXPECT_EQ(error(), "unknown");
    EXPECT_EQ(backend.requestCount("/auth/login"), sent);
}

TEST_F(ApiProviderSignIn, SignInAsAnotherAccountStopsTheTunnelFirst)
{
    ASSERT_TRUE(loginMember());
    EXPECT_EQ(tunnel->toggles, 0); // nothing to stop
    // Logging out first means the second sign-in starts from no session, so the stop checked below
    // does not depend on replacing a live one.
    awaitTask(provider->logout(true));

    // Set after the logout, so that the logout cannot be what toggles the tunnel.
    tunnel->state = QStringLiteral("STARTED");
    ASSERT_TRUE(loginPilot());
    EXPECT_EQ(tunnel->toggles, 1);
    // The fake tunnel notes how many sign-ins had gone out when it was toggled. The member's makes
    // 1; a stop that came after the pilot's request would read 2.
    EXPECT_EQ(tunnel->loginsAtToggle, 1); // stopped before the second sign-in went out
    EXPECT_EQ(provider->username(), QString::fromUtf8(FakeBackend::kUsername));
    EXPECT_TRUE(provider->isUsernameAccount());
    // A username account has no address, and the one of the member signed in before must not
    // linger here.
    EXPECT_FALSE(provider->email().has_value());
}

TEST_F(ApiProviderSignIn, RegistrationWithCodeClaimsItsBonuses)
{
    const QString email = QStringLiteral("new@tarnvale.example");
    EXPECT_TRUE(awaitTask(provider->sendRegistrationCode(email, QStringLiteral("New-pass1"))));
    // Asking for the code opens no session; that waits for registerAccount() with the right code.
    EXPECT_FALSE(provider->isAuthenticated());

    EXPECT_FALSE(awaitTask(provider->registerAccount(email, QStringLiteral("New-pass1"), QStringLiteral("000000"))));
    EXPECT_FALSE(error().isEmpty());
    // Claims belong to an account that exists, so a refused code must not trigger one.
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 0);

    EXPECT_TRUE(awaitTask(provider->registerAccount(email, QStringLiteral("New-pass1"),
                                                    QString::fromUtf8(FakeBackend::kRegisterCode), QStringLiteral("MARA01"))));
    EXPECT_TRUE(provider->isAuthenticated());
    EXPECT_FALSE(provider->errorMessage().has_value());
    const auto claims = backend.requestsTo("/bonus");
    std::vector<std::string> names;
    for (const auto &request : claims) {
        // The path also receives requests of other methods, such as the GET that lists bonuses, so
        // the claims are picked out by POST. A claim without a name would be collected as an empty
        // string and fail the comparison below.
        if (request.method == "POST")
            names.push_back(request.json().value("name", std::string()));
    }
    // Comparing whole vectors fixes the order and the number as well: a repeated claim or a
    // swapped pair fails.
    EXPECT_EQ(names, (std::vector<std::string>{"welcome_bonus", "refer_bonus"}));
}

TEST_F(ApiProviderSignIn, PasswordResetSignsIn)
{
    const Json sent = awaitTask(provider->sendPasswordResetCode(FakeBackend::kMemberEmail, QStringLiteral("Fresh-pass2")));
    EXPECT_EQ(sent["success"], true);

    // A wrong code must leave the flow usable: the next attempt succeeds without requesting a new
    // code, and its success also clears the error text set here.
    EXPECT_FALSE(
        awaitTask(provider->resetPassword(FakeBackend::kMemberEmail, QStringLiteral("Fresh-pass2"), QStringLiteral("000000"))));
    EXPECT_FALSE(error().isEmpty());
    EXPECT_FALSE(provider->isLoading());

    EXPECT_TRUE(awaitTask(provider->resetPassword(FakeBackend::kMemberEmail, QStringLiteral("Fresh-pass2"),
                                                  QString::fromUtf8(FakeBackend::kResetCode))));
    EXPECT_TRUE(provider->isAuthenticated());
    EXPECT_FALSE(provider->errorMessage().has_value());
}

TEST_F(ApiProviderSignIn, DeletionGuardsSendNothing)
{
    ASSERT_TRUE(loginPilot());
    const int before = backend.requestCount("/auth/delete");
    // The two calls report a refusal differently. This one returns it in the map and leaves
    // errorMessage() unset, while deleteAccount() returns false and sets errorMessage(). The dummy
    // password and code do not matter, because the account type is checked before anything is
    // sent.
    const Json code = awaitTask(provider->sendAccountDeletionCode(QStringLiteral("x")));
    EXPECT_EQ(code["success"], false);
    EXPECT_EQ(code["message"], "This account was registered with a username and is deleted in one step");
    EXPECT_FALSE(provider->errorMessage().has_value());

    EXPECT_FALSE(awaitTask(provider->deleteAccount(QStringLiteral("x"), QStringLiteral("1"))));
    EXPECT_EQ(error(), "This account was registered with a username and is deleted in one step");
    EXPECT_EQ(backend.requestCount("/auth/delete"), before);
}

TEST_F(ApiProviderSignIn, DeletionEndsSignedOutWithNothingOfTheAccountLeft)
{
    struct Case {
        const char *name;
        bool username;
    };
    // Both cases share one fixture, so the second starts from whatever the first deletion left
    // behind.
    for (const Case c : {Case{"e-mail", false}, Case{"username", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.username ? loginPilot() : loginMember());
        // Wallet, referral and devices are loaded first; otherwise the empty values checked after
        // the deletion would prove little.
        awaitTask(provider->walletHolder().loadWallet());
        awaitTask(provider->walletHolder().loadReferralCode());
        awaitTask(provider->devicesOrdersHolder().loadDevices());
        bool deleted = false;
        // A username account is deleted with its password alone, whereas an e-mail account must
        // request a code first and then pass both.
        if (c.username) {
            deleted = awaitTask(provider->deleteUsernameAccount(QString::fromUtf8(FakeBackend::kUsernamePassword)));
        } else {
            EXPECT_EQ(awaitTask(provider->sendAccountDeletionCode(QString::fromUtf8(FakeBackend::kMemberPassword)))["success"],
                      true);
            deleted = awaitTask(provider->deleteAccount(QString::fromUtf8(FakeBackend::kMemberPassword),
                                                        QString::fromUtf8(FakeBackend::kDeleteCode)));
        }
        ASSERT_TRUE(deleted) << error().toStdString();
        // Work still queued by the deletion runs before the state is inspected, so a late write
        // would be seen.
        drainEvents();
        EXPECT_FALSE(provider->isAuthenticated());
        EXPECT_FALSE(provider->user().has_value());
        EXPECT_FALSE(service->token().has_value());
        EXPECT_FALSE(provider->membershipHolder().membership().has_value());
        EXPECT_EQ(provider->walletHolder().walletId(), QString());
        EXPECT_EQ(provider->walletHolder().availableBalance(), 0);
        EXPECT_EQ(provider->walletHolder().referralCode(), QString());
        // Tier 1 and a device limit of 10 are what the holders show with no account data, not
        // values read from the backend.
        EXPECT_EQ(provider->walletHolder().referralTier(), 1);
        EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 10);
        EXPECT_FALSE(store->hasCachedMembership());
    }
}

TEST_F(ApiProviderSignIn, SilentGuestAccountStandsAside)
{
    tunnel->state = QStringLiteral("STARTED");
    // A running tunnel makes the call return false, and the registration count shows that it
    // stopped before sending.
    EXPECT_FALSE(awaitTask(provider->createGuestAccountSilently()));
    EXPECT_EQ(backend.requestCount("/auth/register"), 0);

    tunnel->state = QStringLiteral("STOPPED");
    EXPECT_TRUE(awaitTask(provider->createGuestAccountSilently()));
    EXPECT_TRUE(provider->isAuthenticated());
    EXPECT_TRUE(provider->isGuest());
    // A session exists now: a second bootstrap stands down without a request.
    const int sent = backend.requestCount("/auth/register");
    // The result is true although nothing was created: it tells that a session is there, not that
    // this call made it.
    EXPECT_TRUE(awaitTask(provider->createGuestAccountSilently()));
    EXPECT_EQ(backend.requestCount("/auth/register"), sent);
}

TEST_F(ApiProviderSignIn, CheckAuthLoadsTheAccountData)
{
    // With nobody signed in the check answers false; this has to run before loginMember().
    EXPECT_FALSE(awaitTask(provider->checkAuth()));
    ASSERT_TRUE(loginMember());
    EXPECT_TRUE(awaitTask(provider->checkAuth()));
    EXPECT_TRUE(provider->membershipHolder().isMember());
}

TEST_F(ApiProviderSignIn, UserMapKeepsTheMembersTheGettersRead)
{
    // This is a reference into the fake backend's account, so the edits must come before the
    // sign-in that reads them. A copy would leave the backend's answer unchanged.
    Json &user = (*backend.account(QString::fromUtf8(FakeBackend::kMemberEmail)))["user"];
    user["role"] = "admin";
    user["balance"] = 4200;
    user["name"] = "Mara";
    user["uuid"] = "3f1c-uuid";
    user["referral_code"] = "FROMUSER";
    ASSERT_TRUE(loginMember());
    EXPECT_TRUE(provider->isAdmin());
    EXPECT_EQ(provider->walletHolder().balance(), 4200);
    EXPECT_EQ(provider->displayName(), "Mara");
    EXPECT_EQ(provider->userId(), "3f1c-uuid");
    EXPECT_EQ(provider->walletHolder().referralCode(), "FROMUSER");
    // They survive the stored session too: a new service restores the same map.
    ASSERT_TRUE(prefs->getString(prefkeys::currentUser).has_value());
    // Parsing the stored text checks what was written to the preferences, not what the provider
    // holds in memory.
    const Json stored = parseJson(*prefs->getString(prefkeys::currentUser));
    EXPECT_EQ(stored["role"], "admin");
    EXPECT_EQ(stored["uuid"], "3f1c-uuid");
}

TEST_F(ApiProviderSignIn, ViewsFindTheHolderAndReadItsProperties)
{
    EXPECT_TRUE(isObservable(provider.get()));
    EXPECT_TRUE(hasMembers(provider.get(), apiProviderProbes()));
    // An unknown property also converts to false, so it is the true after the sign-in that proves
    // the property exists.
    EXPECT_EQ(provider->property("isAuthenticated").toBool(), false);
    ASSERT_TRUE(loginMember());
    EXPECT_EQ(provider->property("isAuthenticated").toBool(), true);
    EXPECT_EQ(provider->property("user").toMap().value("email").toString(), QString::fromUtf8(FakeBackend::kMemberEmail));
    // The area a view reads is reached as views reach it: through the holder's constant property.
    const auto area = [&](const char *name) { return provider->property(name).value<QObject *>(); };
    // This asserts because the cast below is dereferenced: a missing property gives a null pointer
    // here.
    ASSERT_TRUE(area("catalogueHolder"));
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 10);
    EXPECT_EQ(qobject_cast<CatalogueHolder *>(area("catalogueHolder"))->selectedZone(), "Auto");
}
