// The root view rendered: the start-up checklist with its two paths on the virtual clock, the
// tab shell at both widths, and the session-expired prompt.
#include "testkit/root_view_fixture.h"

#include <QMap>

#include "root/landing_screen.h"
#include "shell/kit/kit_completion.h"
#include "shell/nav/session_prompt.h"

using namespace tv;
using namespace tv::test;

namespace {

struct RootViewTestAccess : RootViewTest {
    using RootViewTest::findIn;
};

LandingScreenState *landingState(QQuickWindow &window)
{
    return RootViewTestAccess::findIn<LandingScreenState>(window.contentItem(), "landing-state");
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST_F(RootViewTest, LandingAndShellPictures)
{
    useVirtualTime(); // the exit waits for the test, so the checklist stays in the picture
    startService();
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        AppTheme::instance().finishTransition();
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            AppRouter::resetForTests();
            showRoot(size.width(), size.height());
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            AppTheme::instance().finishTransition();
            ASSERT_EQ(AppTheme::instance().isDark(), QString(mode) == "dark");
            ASSERT_TRUE(test::waitUntil([&] { return landingState(*window) != nullptr; }));
            test::waitUntil([&] { return landingState(*window)->isDone("simulation"); });
            settle(400);
            EXPECT_TRUE(visible("landing-icon-status"));
            EXPECT_TRUE(visible("landing-check-app"));
            // Each line of checks, a wrapped one too, is centred in the panel.
            {
                QQuickItem *panel = find("landing-icon-status");
                const qreal middle = panel->mapToScene(QPointF(panel->width() / 2, 0)).x();
                QMap<int, QPair<qreal, qreal>> lines;
                for (const char *name : {"app", "account", "privacy", "simulation"}) {
                    QQuickItem *row = find((QByteArray("landing-row-") + name).constData());
                    ASSERT_TRUE(row) << name;
                    const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
                    auto it = lines.find(qRound(r.top()));
                    if (it == lines.end())
                        lines.insert(qRound(r.top()), {r.left(), r.right()});
                    else
                        *it = {std::min(it->first, r.left()), std::max(it->second, r.right())};
                }
                for (const auto &line : lines)
                    EXPECT_NEAR((line.first + line.second) / 2, middle, 1.0) << size.width() << " lines " << lines.size();
            }
            savePicture("landing", "checking");

            appRouter().go("/dashboard");
            settle(300);
            EXPECT_TRUE(visible("main-shell"));
            EXPECT_EQ(visible("shell-side-rail"), size.width() >= 820);
            EXPECT_EQ(visible("shell-bottom-bar"), size.width() < 820);
            savePicture("shell", "dashboard");
            root.reset();
            window.reset();
        }
    }
    root.reset();
    AppTheme::instance().setThemeMode("system");
}

TEST_F(RootViewTest, ShellSwitchesBetweenRailAndBarAtTheBreakpoint)
{
    startService();
    showRoot(820, 600);
    appRouter().go("/shop");
    settle(50);
    EXPECT_TRUE(visible("shell-side-rail"));
    EXPECT_TRUE(visible("ShopScreen"));
    window->resize(819, 600);
    settle(50);
    EXPECT_FALSE(visible("shell-side-rail"));
    EXPECT_TRUE(visible("shell-bottom-bar"));
    // The shell stays; only its tab page changes.
    QQuickItem *shell = find("main-shell");
    appRouter().go("/profile?showLoginGuide=true");
    settle(50);
    EXPECT_EQ(find("main-shell"), shell);
    EXPECT_TRUE(visible("ProfileScreen"));
    EXPECT_FALSE(find("ShopScreen"));
}

TEST_F(RootViewTest, LandingLeavesAtOnceForACachedSessionWithMembership)
{
    storeSignedInMember();
    prefs->setString(prefkeys::cachedMembership, R"({"plan":"monthly","expired_at":"2099-01-01T00:00:00Z"})");
    useVirtualTime();
    startService();
    ASSERT_TRUE(service->restoredFromCache());
    showRoot(1440, 900);
    LandingScreenState *landing = landingState(*window);
    ASSERT_TRUE(landing);
    ASSERT_TRUE(test::waitUntil([&] { return landing->doneChecks().size() == 4; }));
    EXPECT_EQ(sorted(landing->doneChecks()), (QStringList{"account", "app", "privacy", "simulation"}));
    EXPECT_TRUE(landing->isExiting());
    clock.advance(Millis(0));
    clock.advance(Millis(200));
    EXPECT_EQ(appRouter().path(), "/");
    EXPECT_GT(landing->exitProgress(), 0.3);
    clock.advance(Millis(240));
    EXPECT_TRUE(test::waitUntil([] { return appRouter().path() == "/dashboard"; }));
}

TEST_F(RootViewTest, APageOpenedWhileTheLandingFadesOutKeepsItsPlace)
{
    storeSignedInMember();
    prefs->setString(prefkeys::cachedMembership, R"({"plan":"monthly","expired_at":"2099-01-01T00:00:00Z"})");
    useVirtualTime();
    startService();
    showRoot(1440, 900);
    LandingScreenState *landing = landingState(*window);
    ASSERT_TRUE(landing);
    ASSERT_TRUE(test::waitUntil([&] { return landing->isExiting(); }));
    clock.advance(Millis(0));
    clock.advance(Millis(200));
    appRouter().go("/shop");
    clock.advance(Millis(400));
    settle(50);
    EXPECT_EQ(appRouter().path(), "/shop");
}

TEST_F(RootViewTest, LandingWaitsAtMostEightSecondsForTheSessionRefresh)
{
    backend.hangRoute("POST", "/bootstrap");
    useVirtualTime();
    // The hung request outlasts the landing's wait: with both at 8 s, which ends first would
    // depend on which of them started first.
    ApiClient::instance().timings().bootstrapTimeout = Millis(60000);
    startService();
    showRoot(1440, 900);
    LandingScreenState *landing = landingState(*window);
    ASSERT_TRUE(landing);
    ASSERT_TRUE(test::waitUntil([&] { return landing->isDone("simulation"); }));
    settle(100);
    clock.advance(Millis(7990));
    settle(50);
    EXPECT_FALSE(landing->isExiting());
    EXPECT_FALSE(landing->isDone("account"));
    clock.advance(Millis(20));
    EXPECT_TRUE(test::waitUntil([&] { return landing->isExiting(); }));
    EXPECT_EQ(sorted(landing->doneChecks()), (QStringList{"app", "simulation"}));
    clock.advance(Millis(0));
    clock.advance(Millis(440));
    EXPECT_TRUE(test::waitUntil([] { return appRouter().path() == "/dashboard"; }));
}

QObject *openPrompt(QQuickItem *context)
{
    const auto prompts = context->findChildren<QObject *>("relogin-prompt");
    for (QObject *p : prompts)
        if (p->property("opened").toBool() && !p->property("done").toBool())
            return p;
    return nullptr;
}

int promptCount(QQuickItem *context)
{
    int n = 0;
    for (QObject *p : context->findChildren<QObject *>("relogin-prompt"))
        n += p->property("done").toBool() ? 0 : 1;
    return n;
}

void choose(QObject *prompt, const char *choice)
{
    QMetaObject::invokeMethod(prompt, "finish", Q_ARG(QVariant, QString::fromLatin1(choice)));
}

TEST_F(RootViewTest, SessionPromptOpensOncePerTurnAndSkipLeavesTheSession)
{
    storeSignedInMember();
    startService();
    showRoot(1440, 900);
    QQuickItem *nav = RootNavigatorKey::currentContext();
    ASSERT_TRUE(nav);
    // The landing moves on by itself; a slow machine must not see that as the prompt's doing.
    ASSERT_TRUE(test::waitUntil([] { return appRouter().path() == QLatin1String("/dashboard"); }));
    sessionPromptHook()();
    sessionPromptHook()(); // a second rejection in the same turn
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
    settle(50);
    EXPECT_EQ(promptCount(nav), 1);
    EXPECT_TRUE(visible("relogin-primary"));
    EXPECT_FALSE(visible("relogin-second")); // no cached connection configuration
    sessionPromptHook()();                   // while it is open
    settle(20);
    EXPECT_EQ(promptCount(nav), 1);
    savePicture("relogin", "prompt");

    const QString where = appRouter().path();
    choose(openPrompt(nav), "skip");
    ASSERT_TRUE(test::waitUntil([&] { return !root->sessionPrompt().isShowing(); }));
    EXPECT_TRUE(service->token().has_value());
    EXPECT_EQ(appRouter().path(), where);

    // Dismissed without a choice (barrier or Escape): the next rejection prompts again.
    sessionPromptHook()();
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
    QMetaObject::invokeMethod(openPrompt(nav), "close");
    ASSERT_TRUE(test::waitUntil([&] { return !root->sessionPrompt().isShowing(); }));
    EXPECT_TRUE(service->token().has_value());
}

TEST_F(RootViewTest, SessionPromptActionsSignOutLocally)
{
    storeSignedInMember();
    startService();
    showRoot(1440, 900);
    QQuickItem *nav = RootNavigatorKey::currentContext();

    // With a cached configuration the second action signs out and stays.
    root->localStore()->saveConnectionConfig(QStringLiteral("eyJvdXRib3VuZHMiOltdfQ=="));
    appRouter().go("/dashboard");
    sessionPromptHook()();
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
    settle(30);
    EXPECT_TRUE(visible("relogin-second"));
    const auto deletes = [this] {
        int n = 0;
        for (const TestRequest &r : backend.server().requests())
            n += r.method == "DELETE" ? 1 : 0;
        return n;
    };
    const int revokesBefore = deletes();
    choose(openPrompt(nav), "second");
    ASSERT_TRUE(test::waitUntil([&] { return !service->token().has_value(); }));
    EXPECT_EQ(appRouter().path(), "/dashboard");
    EXPECT_EQ(deletes(), revokesBefore); // local only: the device is not revoked

    // The primary action signs out and opens the sign-in screen.
    storeSignedInMember();
    awaitTask(service->restoreCachedSignIn());
    ASSERT_TRUE(service->token().has_value());
    sessionPromptHook()();
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
    choose(openPrompt(nav), "primary");
    ASSERT_TRUE(test::waitUntil([] { return appRouter().path() == "/login"; }));
    EXPECT_FALSE(service->token().has_value());
    EXPECT_FALSE(root->sessionPrompt().isShowing());
}

TEST_F(RootViewTest, APromptScheduledWhileASignOutRunsKeepsTheGateWhenTheSignOutEnds)
{
    startService();
    showRoot(1440, 900);
    QQuickItem *nav = RootNavigatorKey::currentContext();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(test::waitUntil([] { return appRouter().path() == QLatin1String("/dashboard"); }));
    // A scheduler of its own, whose sign-out ends when the test says so.
    KitCompletion signedOut;
    SessionPromptScheduler gate([signedOut](QObject *) -> QCoro::Task<void> {
        KitCompletion wait = signedOut;
        co_await wait;
    });
    root->localStore()->saveConnectionConfig(QStringLiteral("eyJvdXRib3VuZHMiOltdfQ==")); // offers the second action
    gate.schedule();
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
    choose(openPrompt(nav), "second");
    ASSERT_TRUE(test::waitUntil([&] { return !gate.isShowing(); }));
    settle(50);
    gate.schedule(); // a rejection while the sign-out runs: a new prompt
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; })) << promptCount(nav) << gate.isShowing();
    signedOut.complete();
    settle(50);
    EXPECT_TRUE(gate.isShowing());
    gate.schedule(); // the open prompt still holds the gate
    settle(50);
    EXPECT_EQ(promptCount(nav), 1);
    choose(openPrompt(nav), "skip");
    ASSERT_TRUE(test::waitUntil([&] { return !gate.isShowing(); }));
}

// A prompt belongs to the account that was rejected: once that account is signed out, or another
// signed in, while it waits for the user's choice, it closes, and a choice made on it signs nobody
// out and opens no sign-in screen.
TEST_F(RootViewTest, ASessionPromptEndsWithItsAccount)
{
    struct Change {
        const char *name;
        const char *next; // the account signed in afterwards; none: nobody
        const char *choice;
    };
    const Change changes[] = {
        {"sign-out", nullptr, "primary"},
        {"sign-out, then a new sign-in of the same account", FakeBackend::kMemberEmail, "primary"},
        {"another account's sign-in", FakeBackend::kFormMemberEmail, "primary"},
        {"another account's sign-in, staying signed out", FakeBackend::kFormMemberEmail, "second"},
    };
    storeSignedInMember();
    startService();
    showRoot(1440, 900);
    root->localStore()->saveConnectionConfig(QStringLiteral("eyJvdXRib3VuZHMiOltdfQ==")); // offers the second action
    QQuickItem *nav = RootNavigatorKey::currentContext();
    ASSERT_TRUE(nav);
    ApiProvider &account = *root->apiProvider();
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        if (!account.isAuthenticated()) {
            ASSERT_TRUE(awaitTask(account.login(QString::fromLatin1(FakeBackend::kMemberEmail),
                                                QString::fromLatin1(FakeBackend::kMemberPassword), std::nullopt, std::nullopt,
                                                LoginErrorTexts{})));
        }
        sessionPromptHook()();
        ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }));
        QPointer<QObject> prompt = openPrompt(nav);

        awaitTask(account.logout(true));
        if (change.next) {
            ASSERT_TRUE(
                awaitTask(account.login(QString::fromLatin1(change.next), QString::fromLatin1(FakeBackend::kMemberPassword),
                                        std::nullopt, std::nullopt, LoginErrorTexts{})));
        }
        const std::optional<QString> token = service->token();
        settle(50);
        EXPECT_EQ(openPrompt(nav), nullptr) << "the prompt of the signed-out account is still open";
        appRouter().go("/dashboard");
        settle(50);
        if (prompt)
            choose(prompt, change.choice);
        settle(100);
        EXPECT_EQ(service->token(), token) << "the account signed in since was signed out";
        EXPECT_EQ(appRouter().path(), "/dashboard");
        EXPECT_FALSE(root->sessionPrompt().isShowing());
        if (account.isAuthenticated())
            awaitTask(account.logout(true));
    }
}

// A restored session the backend no longer knows asks what to do with it. Skip leaves the session
// as it is, token and user, so the next start asks again; signing in again ends it.
TEST_F(RootViewTest, ARestartWithATokenTheBackendNoLongerKnowsPromptsToSignInAgain)
{
    storeSignedInMember();
    backend.state()["tokens"].erase(FakeBackend::kMemberToken); // revoked since the last run
    startService();
    showRoot(1440, 900);
    QQuickItem *nav = RootNavigatorKey::currentContext();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }, 15000));
    EXPECT_TRUE(root->apiProvider()->user().has_value()) << "the session stays until the user chooses";

    choose(openPrompt(nav), "skip");
    ASSERT_TRUE(test::waitUntil([&] { return !root->sessionPrompt().isShowing(); }));
    settle(100);
    EXPECT_TRUE(service->token().has_value());
    EXPECT_TRUE(root->apiProvider()->user().has_value());
    EXPECT_TRUE(prefs->getString(prefkeys::currentUser).has_value());
    EXPECT_EQ(backend.requestCount("/auth/register"), 0) << "no guest takes the member's place";

    // The next start: the same session, rejected again, asks again.
    endTheRun();
    startService();
    showRoot(1440, 900);
    nav = RootNavigatorKey::currentContext();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(test::waitUntil([&] { return openPrompt(nav) != nullptr; }, 15000));
    EXPECT_TRUE(root->apiProvider()->user().has_value());

    choose(openPrompt(nav), "primary");
    ASSERT_TRUE(test::waitUntil([] { return appRouter().path() == "/login"; }));
    EXPECT_FALSE(service->token().has_value());
    EXPECT_FALSE(secrets->token().has_value());
    EXPECT_FALSE(prefs->getString(prefkeys::currentUser).has_value());
}

} // namespace
