// The connect attempt and the account it began for. Account A (member@tarnvale.example) taps
// Connect; the account changes to B (member@tarnvale.net) at each phase of A's attempt, or by each
// kind of change (a sign-in over the guest or over another account, a registration, a sign-out, a
// deletion, a session that expired). Nothing of A is started, stored or shown under B: every
// configuration names its account, so each start shows whose it is. The rows of the second test
// are the pieces the account's state list holds, so a piece listed later is checked without a
// change here. A tunnel that ends unasked while the user is away is told on the account's next
// dashboard only.
#include "connection/dashboard_attempt_fixture.h"

#include <map>

#include <QFile>

#include "session/account_state.h"
#include "testkit/account_pieces.h"
#include "testkit/held_secrets.h"
#include "session/devices_orders_holder.h"
#include "session/notices_holder.h"
#include "session/wallet_holder.h"
#include "shell/nav/app_router.h"
#include "storage/preference_keys.h"

namespace tv::test {
namespace {

// A configuration with the zone selector whose direct outbound names its account.
QString ownedConfig(const char *owner)
{
    const Json config = {
        {"inbounds", {{{"type", "tun"}}}},
        {"outbounds",
         {{{"type", "selector"}, {"tag", "Proxy"}, {"outbounds", {"auto", "JP", "US"}}, {"default", "auto"}},
          {{"type", "direct"}, {"tag", owner}}}},
    };
    return encodeTunnelConfig(config);
}

QCoro::Task<bool> slowNetwork(Millis wait)
{
    co_await Clock::instance().sleepFor(wait);
    co_return true;
}

class AttemptAccountTest : public DashboardAttemptTest {
protected:
    static constexpr const char *kOwnerA = "owner-member-example";
    static constexpr const char *kOwnerB = "owner-member-net";

    void SetUp() override
    {
        DashboardAttemptTest::SetUp();
        ownConfigs();
    }
    void ownConfigs()
    {
        (*backend.account(FakeBackend::kMemberEmail))["config"] = ownedConfig(kOwnerA).toStdString();
        (*backend.account(FakeBackend::kFormMemberEmail))["config"] = ownedConfig(kOwnerB).toStdString();
    }
    ApiProvider &account() { return *root->apiProvider(); }
    // Runs a task to its end while the virtual clock moves (a sign-in waits on it for a running
    // tunnel to stop).
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        auto done = std::make_shared<detail::AwaitState<T>>();
        detail::runInto(std::move(task), done);
        for (int i = 0; i < 300 && !done->done; ++i) {
            clock.advance(Millis(100));
            settle(2);
        }
        EXPECT_TRUE(done->done) << "the task did not end";
        if constexpr (!std::is_void_v<T>)
            return done->value.value_or(T{});
    }
    bool signIn(const char *email)
    {
        return run(account().login(QString::fromLatin1(email), QString::fromLatin1(FakeBackend::kMemberPassword),
                                   QStringLiteral("Login failed"), QStringLiteral("Connecting"), LoginErrorTexts{}));
    }
    void signOut() { run(account().logout(true)); }
    void loadPages()
    {
        run(account().walletHolder().loadWallet());
        run(account().walletHolder().loadReferralCode());
        run(account().devicesOrdersHolder().loadDevices());
        run(account().devicesOrdersHolder().loadOrders());
        run(account().noticesHolder().loadNotices());
    }
    // The next start of the app over what this run stored, the signed-in account's token in `next`.
    void startAgainWith(std::shared_ptr<MemorySessionSecrets> next)
    {
        const std::optional<QString> token = service->token();
        ASSERT_TRUE(token);
        awaitTask(next->writeToken(*token));
        state = nullptr;
        endTheRun();
        ConnectAttempt::setNetworkCheck([this]() -> QCoro::Task<bool> { co_return online; });
        ConnectAttempt::setForegroundCheck([this] { return foreground; });
        secrets = std::move(next);
        startService();
        showRoot(1440, 900);
        bannerIds.clear();
        recordBanners();
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
    }
    // Whose configuration the i-th start carried.
    std::string ownerOfStart(int i) const
    {
        const std::string sent = host.calls(kCore, "startQev").at(i).arguments["config"].get<std::string>();
        for (const char *owner : {kOwnerA, kOwnerB})
            if (sent.find(owner) != std::string::npos)
                return owner;
        return "nobody";
    }
    std::vector<std::string> startsSince(int from) const
    {
        std::vector<std::string> out;
        for (int i = from; i < starts(); ++i)
            out.push_back(ownerOfStart(i));
        return out;
    }
    // Whether A's configuration is kept anywhere: the stored copy, the user map, the file.
    bool aConfigKept() const
    {
        const QString a = ownedConfig(kOwnerA);
        QFile file(dir.filePath("prefs.ini"));
        const bool inFile = file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(a);
        const bool inUser = service->user() && service->user()->value("encoded_config", std::string()) == a.toStdString();
        return inFile || inUser || root->localStore()->encodedConfig() == a;
    }
    // The host takes the held start and reports it coming up, whatever the holder does then.
    void takeHeldStart()
    {
        ASSERT_FALSE(heldStarts.empty());
        heldStarts.front().success(true);
        heldStarts.erase(heldStarts.begin());
        settle(20);
        host.pushEvent(kStatus, Json{{"type", "status"}, {"data", "STARTING"}});
        settle(50);
    }
    // A tunnel start still coming up comes up, unless it was stopped.
    void comeUp()
    {
        if (root->qevProvider()->status() == QStringLiteral("STARTING"))
            push("STARTED");
    }
    // Back to A on its dashboard, with the host's and the backend's holds let go.
    void backToA()
    {
        ConfigHelper::instance().setNodeOrdering(nullptr);
        backend.clearRoute("GET", "/member");
        backend.server().releaseAll();
        for (MethodResult &held : heldStarts)
            held.error(QStringLiteral("START_ERROR"), QStringLiteral("left"));
        heldStarts.clear();
        settle(50);
        signOut();
        if (root->qevProvider()->status() != QStringLiteral("STOPPED"))
            push("STOPPED");
        backend.resetState();
        ownConfigs();
        ASSERT_TRUE(signIn(FakeBackend::kMemberEmail));
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
        advance(ConnectFlow::kWatchdogDelay * 3);
        ASSERT_TRUE(state && state->buttonEnabled());
    }
    static std::map<std::string, std::string> shownNow() { return shownAccountPieces(); }
    bool startFailureSince(std::size_t from) const
    {
        for (std::size_t i = from; i < static_cast<std::size_t>(banners.size()); ++i)
            if (banners[static_cast<qsizetype>(i)].startsWith(texts().failedToStartService()))
                return true;
        return false;
    }
};

// A's attempt at each of its phases when A signs out and B signs in: the attempt ends there.
// No start follows for anyone, a start of A's still coming up is stopped, A's configuration is
// stored nowhere, and B's dashboard shows none of A's banners, nor the wait dialog.
TEST_F(AttemptAccountTest, AnAttemptEndsWithItsAccountAtEveryPhase)
{
    struct Phase {
        const char *name;
        // Brings A's attempt there (on whichever page the user then is).
        std::function<void()> reach;
        // While nobody is signed in, and once B is: what the host and the backend do meanwhile.
        std::function<void()> signedOut;
        std::function<void()> afterwards;
    };
    int rowStarts = 0;
    const auto tapAndAnswer = [this, &rowStarts](const char *word) {
        state->connectPressed();
        ASSERT_TRUE(waitUntil([&] { return starts() == rowStarts + 1; }));
        answerStart(word);
    };
    auto ordering = std::make_shared<SlowOrdering>();
    const Phase phases[] = {
        // The membership refresh of the gates, with the cached expiry past; A's read answers once
        // B is signed in.
        {"gates",
         [&] {
             (*member())["user"]["is_membership"] = true;
             (*member())["membership"]["expired_at"] = "2020-01-01T00:00:00Z";
             refreshAccount();
             (*member())["membership"]["expired_at"] = "2099-01-01T00:00:00Z";
             backend.holdRoute("GET", "/member");
             state->connectPressed();
             ASSERT_TRUE(waitUntil([&] { return backend.server().heldCount() > 0; }, 15000));
         },
         [&] { backend.clearRoute("GET", "/member"); }, [&] { backend.server().releaseAll(); }},
        {"network gate",
         [&] {
             ConnectAttempt::setNetworkCheck([] { return slowNetwork(Millis(1500)); });
             state->connectPressed();
             settle(20);
         },
         [&] { ConnectAttempt::setNetworkCheck([this]() -> QCoro::Task<bool> { co_return online; }); }, [] {}},
        // The configuration is prepared for 2 s.
        {"configuration",
         [&] {
             ConfigHelper::instance().setNodeOrdering(ordering);
             ordering->zones.clear();
             state->connectPressed();
             ASSERT_TRUE(waitUntil([&] { return ordering->zones.size() == 1; }));
         },
         [] {}, [] {}},
        // The start request is still with the host; it is taken once B is signed in.
        {"start",
         [&] {
             holdStarts();
             state->connectPressed();
             ASSERT_TRUE(waitUntil([&] { return starts() == rowStarts + 1; }));
         },
         [] {},
         [&] {
             takeHeldStart();
             comeUp();
         }},
        // Still coming up at the first check; it comes up once B is signed in.
        {"watchdog",
         [&] {
             holdStarts();
             tapAndAnswer("STARTING");
             advance(ConnectFlow::kWatchdogDelay + Millis(500));
         },
         [] {}, [&] { comeUp(); }},
        // Fallen back to stopped: the check (and its retry) would come under B.
        {"watchdog's retry",
         [&] {
             holdStarts();
             tapAndAnswer("STOPPED");
             advance(Millis(1000));
         },
         [] {}, [] {}},
        // The retry's start is with the host; it comes up once B is signed in.
        {"retry",
         [&] {
             holdStarts();
             tapAndAnswer("STOPPED");
             advance(ConnectFlow::kWatchdogDelay);
             ASSERT_TRUE(waitUntil([&] { return starts() == rowStarts + 2; }));
         },
         [] {},
         [&] {
             takeHeldStart();
             comeUp();
         }},
        // The retry was judged failed while the user was on the profile: its failure and the wait
        // dialog wait for the next dashboard; then the provider gives up.
        {"held notice",
         [&] {
             holdStarts();
             state->connectPressed();
             ASSERT_NO_FATAL_FAILURE(go("/profile"));
             ASSERT_TRUE(waitUntil([&] { return starts() == rowStarts + 1; }));
             answerStart("STOPPED");
             advance(ConnectFlow::kWatchdogDelay);
             ASSERT_TRUE(waitUntil([&] { return starts() == rowStarts + 2; }));
             answerStart("STARTING");
             advance(ConnectFlow::kWatchdogDelay);
         },
         [] {}, [&] { push("STOPPED"); }},
        // Connected; a zone is picked and its configuration prepared for 2 s before the restart.
        {"zone restart",
         [&] {
             holdStarts();
             tapAndAnswer("STARTED");
             advance(ConnectFlow::kWatchdogDelay);
             ConfigHelper::instance().setNodeOrdering(ordering);
             ordering->zones.clear();
             pickZone("JP");
             ASSERT_TRUE(waitUntil([&] { return ordering->zones.size() == 1; }));
         },
         [] {}, [] {}},
    };
    ASSERT_NO_FATAL_FAILURE(open());
    recordBanners();
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.name);
        rowStarts = starts();
        ASSERT_NO_FATAL_FAILURE(phase.reach());
        EXPECT_EQ(startsSince(rowStarts), std::vector<std::string>(starts() - rowStarts, kOwnerA)) << "A's own starts";

        const int switched = starts();
        const auto bannersBefore = static_cast<std::size_t>(banners.size());
        signOut();
        phase.signedOut();
        advance(Millis(2500));
        ASSERT_TRUE(signIn(FakeBackend::kFormMemberEmail));
        phase.afterwards();
        advance(ConnectFlow::kWatchdogDelay * 3);
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
        advance(ConnectWaitDialog::kDelay + Millis(1000));

        EXPECT_EQ(startsSince(switched), std::vector<std::string>{}) << "nothing starts without B's tap";
        EXPECT_EQ(root->qevProvider()->status(), QStringLiteral("STOPPED")) << "no start of A's left up";
        EXPECT_FALSE(aConfigKept());
        EXPECT_EQ(banners.mid(static_cast<qsizetype>(bannersBefore)), QStringList{});
        EXPECT_FALSE(ConnectWaitDialog::isOpen());
        ASSERT_TRUE(state);
        EXPECT_FALSE(state->connectFlow()->awaitingStart());
        EXPECT_FALSE(state->connectFlow()->lastConfig().value_or(QString()).contains(ownedConfig(kOwnerA)));
        ASSERT_NO_FATAL_FAILURE(backToA());
    }
}

// Every piece of account state the list holds (the connection's among them), A's held at once
// (an attempt whose refused start was told while the user was away, its configuration as the last
// one, and the account's pages loaded), then each change of account: nothing of A is shown
// under whoever comes next; where nobody comes next, every piece is empty.
TEST_F(AttemptAccountTest, NothingOfTheAccountOutlivesAChangeOfAccount)
{
    struct Change {
        const char *name;
        bool fromGuest;
        bool nobodyNext;
        std::function<void()> make;
        // A is the stored account of a new start whose keyring read has not answered yet.
        bool duringStoredRead = false;
    };
    std::shared_ptr<HeldSecrets> heldRead;
    const Change changes[] = {
        {"sign-in over the guest", true, false, [this] { ASSERT_TRUE(signIn(FakeBackend::kFormMemberEmail)); }},
        {"sign-in over another account", false, false, [this] { ASSERT_TRUE(signIn(FakeBackend::kFormMemberEmail)); }},
        {"registration", false, false,
         [this] {
             ASSERT_TRUE(run(account().registerAccount(std::nullopt, QStringLiteral("Secret-123"), std::nullopt, std::nullopt,
                                                       QStringLiteral("switchpilot7"))));
         }},
        {"sign-out", false, true, [this] { run(account().logout(false)); }},
        {"deletion", false, true,
         [this] {
             run(account().sendAccountDeletionCode(QString::fromLatin1(FakeBackend::kMemberPassword)));
             ASSERT_TRUE(run(account().deleteAccount(QString::fromLatin1(FakeBackend::kMemberPassword),
                                                     QString::fromLatin1(FakeBackend::kDeleteCode))));
         }},
        {"session expiry", false, true,
         [this] {
             QQuickItem *navigator = RootNavigatorKey::currentContext();
             ASSERT_TRUE(navigator);
             sessionPromptHook()();
             QObject *prompt = nullptr;
             ASSERT_TRUE(waitUntil([&] {
                 for (QObject *p : navigator->findChildren<QObject *>("relogin-prompt"))
                     if (p->property("opened").toBool() && !p->property("done").toBool())
                         prompt = p;
                 return prompt != nullptr;
             }));
             QMetaObject::invokeMethod(prompt, "finish", Q_ARG(QVariant, QStringLiteral("primary")));
             ASSERT_TRUE(waitUntil([&] { return !account().isAuthenticated(); }));
         }},
        // Last: the start it makes is a new root. B's reads fail (the public lists too, which
        // are alike for every account), so whatever of A the start restored and the sign-in
        // kept would still be shown.
        {"sign-in during the stored read", false, false,
         [&] {
             for (const auto &[method, path] : screenReads())
                 backend.failRoute(method, path, 503);
             for (const char *path : {"/public/server", "/public/product"})
                 for (const QByteArray method : {"GET", "POST"})
                     backend.failRoute(method, QString::fromLatin1(path), 503);
             ASSERT_TRUE(signIn(FakeBackend::kFormMemberEmail));
             loadPages();
             heldRead->answer.complete();
             settle(50);
             ASSERT_EQ(account().email(), QString::fromLatin1(FakeBackend::kFormMemberEmail));
         },
         true},
    };
    ASSERT_NO_FATAL_FAILURE(open());
    recordBanners();
    signOut();
    const auto empty = shownNow();
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        backend.resetState();
        ownConfigs();
        if (change.fromGuest)
            ASSERT_TRUE(run(account().createGuestAccountSilently()));
        else
            ASSERT_TRUE(signIn(FakeBackend::kMemberEmail));
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
        ASSERT_TRUE(state);
        loadPages();
        if (!change.fromGuest) {
            holdStarts();
            state->connectPressed();
            ASSERT_NO_FATAL_FAILURE(go("/profile"));
            ASSERT_TRUE(waitUntil([&] { return !heldStarts.empty(); }));
            heldStarts.front().error(QStringLiteral("START_ERROR"), QStringLiteral("refused for the test"));
            heldStarts.clear();
            settle(50);
        }
        if (change.duringStoredRead) {
            heldRead = std::make_shared<HeldSecrets>();
            ASSERT_NO_FATAL_FAILURE(startAgainWith(heldRead));
            ASSERT_FALSE(account().isAuthenticated()) << "the stored sign-in is still being read";
        }
        const auto held = shownNow();
        if (change.duringStoredRead) {
            for (const char *piece : {"devices", "bonus status"})
                EXPECT_TRUE(held.count(piece) && held.at(piece) != empty.at(piece)) << piece << " is not restored from A's run";
        } else if (!change.fromGuest) {
            for (const char *piece : {"last configuration", "held notice", "pending attempt"})
                EXPECT_TRUE(held.count(piece) && held.at(piece) != empty.at(piece)) << piece << " is not held by A's attempt";
        }

        const int switched = starts();
        const auto bannersBefore = static_cast<qsizetype>(banners.size());
        ASSERT_NO_FATAL_FAILURE(change.make());
        advance(ConnectFlow::kWatchdogDelay * 3);

        const auto after = shownNow();
        for (const auto &[piece, shown] : held)
            if (shown != empty.at(piece))
                EXPECT_NE(after.at(piece), shown) << piece << " of A under the next account";
        if (change.nobodyNext)
            for (const AccountState::Piece &piece : AccountState::pieces())
                EXPECT_TRUE(piece.isEmpty()) << piece.name.toStdString() << " outlived the account";
        EXPECT_EQ(startsSince(switched), std::vector<std::string>{});
        EXPECT_FALSE(aConfigKept());
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
        advance(ConnectWaitDialog::kDelay + Millis(1000));
        EXPECT_FALSE(startFailureSince(static_cast<std::size_t>(bannersBefore))) << "A's held start failure";
        EXPECT_FALSE(ConnectWaitDialog::isOpen());
        if (account().isAuthenticated())
            signOut();
        if (root->qevProvider()->status() != QStringLiteral("STOPPED"))
            push("STOPPED");
    }
}

// A tunnel that goes down without a tap while the user is on another page: the dashboard the user
// comes back to says why, as long as it is the same account's; another account's says nothing.
TEST_F(AttemptAccountTest, AnUnaskedEndIsToldOnTheNextDashboardOfItsAccount)
{
    host.answer(kCore, "getLastDisconnectError", "The VPN provider ended unexpectedly");
    const QString ended = texts().connectionEndedUnexpectedly() + QStringLiteral("\nThe VPN provider ended unexpectedly");
    ASSERT_NO_FATAL_FAILURE(open());
    recordBanners();
    for (const bool sameAccount : {true, false}) {
        SCOPED_TRACE(sameAccount ? "the same account" : "another account");
        push("STARTED");
        ASSERT_NO_FATAL_FAILURE(go("/profile"));
        const auto before = banners.size();
        push("STOPPED");
        settle(100);
        EXPECT_EQ(banners.size(), before) << "nothing is told on the profile";
        if (!sameAccount) {
            signOut();
            ASSERT_TRUE(signIn(FakeBackend::kFormMemberEmail));
        }
        ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
        advance(Millis(300));
        EXPECT_EQ(banners.mid(before), sameAccount ? QStringList{ended} : QStringList{});
    }
}

} // namespace
} // namespace tv::test
