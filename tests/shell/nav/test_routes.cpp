// The route table and its guard, and the tab shell's logic.
#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/async.h"
#include "shell/kit/haptics.h"
#include "shell/kit/state_scope.h"
#include "shell/nav/app_router.h"
#include "root/app_routes.h"
#include "root/main_shell.h"
#include "testkit/process_state.h"
#include "testkit/stand_in_holders.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

// A navigator below an account scope, as the root view nests them; records the navigations.
class RouterFixture : public ::testing::Test {
protected:
    // The router is shared by the process, so the reset comes before the routes are set.
    void SetUp() override
    {
        test::resetProcessState();
        // The App's routes, as its root gives them.
        appRouter().setRoutes(appRoutes());
        // The parent link is how the account scope is found from the navigator, so it must be
        // there before attachView.
        navigator.setParentItem(&scope);
        QObject::connect(&appRouter(), &AppRouter::navigated, &scope, [this](const QVariantMap &page, const QString &op) {
            seen.push_back({page, op});
        });
    }
    void TearDown() override
    {
        // The scope is the context of the connection, so this drops just the recorder. It goes
        // first, and nothing sent during the reset reaches `seen`.
        QObject::disconnect(&appRouter(), nullptr, &scope, nullptr);
        test::resetProcessState();
    }
    // A test that does not call this has a scope without a holder, which is a case of its own
    // beside signed out.
    void withAccount(bool signedIn)
    {
        account.signedIn = signedIn;
        scope.setHolder(&account);
    }
    // Gives an empty map before the first navigation, so a comparison fails cleanly instead of
    // reading back() of an empty vector.
    QVariantMap lastPage() const { return seen.empty() ? QVariantMap() : seen.back().first; }

    test::StandInAccount account;
    StateScope scope;
    QQuickItem navigator;
    std::vector<std::pair<QVariantMap, QString>> seen;
};

// A requested location, the state of the account above the navigator, and the path and screen
// class the guard must end on.
struct GuardCase {
    const char *requested;
    int account; // -1 none above the navigator, 0 signed out, 1 signed in
    const char *endsOn;
    const char *screenClass;
};

class RouteGuard : public RouterFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(RouteGuard, EndsOnTheExpectedScreen)
{
    const GuardCase c = GetParam();
    if (c.account >= 0)
        withAccount(c.account == 1);
    appRouter().attachView(&navigator); // the first navigation, to "/", is guarded too
    ASSERT_EQ(appRouter().path(), "/");
    appRouter().go(QString::fromLatin1(c.requested));
    EXPECT_EQ(appRouter().path(), QString::fromLatin1(c.endsOn));
    EXPECT_EQ(lastPage().value("screenClass").toString(), QString::fromLatin1(c.screenClass));
    // A redirect takes the place of the page and does not stack on it, so depth stays 1 whichever
    // way the guard decides.
    EXPECT_EQ(appRouter().depth(), 1);
}

// The wallet, support and user pages send a visitor who is not signed in to the login, and a
// missing holder counts as not signed in. Shop, profile and register open without an account.
// "/about" ends on the dashboard, and path() leaves out the query.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteGuard,
    ::testing::Values(GuardCase{"/wallet", 0, "/login", "LoginScreen"}, GuardCase{"/wallet", 1, "/wallet", "WalletScreen"},
                      GuardCase{"/support", -1, "/login", "LoginScreen"}, // no holder yet
                      GuardCase{"/user?x=1", 0, "/login", "LoginScreen"}, GuardCase{"/order", 1, "/order", "OrdersScreen"},
                      GuardCase{"/profile?showLoginGuide=true", 0, "/profile", "ProfileScreen"},
                      GuardCase{"/register?from=purchase", 0, "/register", "RegisterScreen"},
                      GuardCase{"/shop", 0, "/shop", "ShopScreen"}, GuardCase{"/about", 0, "/dashboard", "DashboardScreen"},
                      GuardCase{"/login", 0, "/login", "LoginScreen"}));

TEST_F(RouterFixture, QueryArgumentsReachTheScreens)
{
    withAccount(false);
    appRouter().attachView(&navigator);
    const struct {
        const char *location;
        const char *argument;
        // Only the exact values "purchase" and "true" turn the arguments on; "Purchase" and "1" do
        // not.
        bool value;
    } cases[] = {
        {"/register?from=purchase", "fromPurchase", true},
        {"/register?from=Purchase", "fromPurchase", false},
        {"/register", "fromPurchase", false},
        {"/profile?showLoginGuide=true", "showLoginGuide", true},
        {"/profile?showLoginGuide=1", "showLoginGuide", false},
        {"/profile", "showLoginGuide", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(appRouter().go(c.location)) << c.location;
        const QVariantMap args = lastPage().value("arguments").toMap();
        // A missing argument would also read as false, so its presence is checked apart from its
        // value.
        ASSERT_TRUE(args.contains(c.argument)) << c.location;
        EXPECT_EQ(args.value(c.argument).toBool(), c.value) << c.location;
    }
}

TEST_F(RouterFixture, TransitionsFollowTheRouteKindAndTabsSwitchInPlace)
{
    withAccount(true);
    appRouter().attachView(&navigator);
    EXPECT_EQ(lastPage().value("transition"), "fade"); // "/"
    appRouter().go("/wallet");
    EXPECT_EQ(lastPage().value("transition"), "slide");
    EXPECT_EQ(seen.back().second, "replace");
    // From the wallet to a tab there is no transition. The next step goes from one tab to another
    // and is reported as "tab" instead of "replace".
    appRouter().go("/dashboard");
    EXPECT_EQ(lastPage().value("transition"), "none");
    appRouter().go("/shop");
    EXPECT_EQ(seen.back().second, "tab");
    EXPECT_EQ(appRouter().transitionMs(), 300);
    // An unknown path changes nothing.
    EXPECT_FALSE(appRouter().go("/nowhere"));
    EXPECT_EQ(appRouter().path(), "/shop");
}

TEST_F(RouterFixture, PushedPageCompletesWithThePoppedValue)
{
    withAccount(true);
    appRouter().attachView(&navigator);
    appRouter().go("/dashboard");
    std::optional<QVariant> result;
    // The pointer is a parameter, so the coroutine frame keeps its own copy; a capture would live
    // in the lambda object instead. `result` must outlive the coroutine, which the second wait
    // sees to.
    auto waiter = [](std::optional<QVariant> *out) -> QCoro::Task<void> {
        auto pushed = appRouter().push("/order");
        *out = co_await pushed;
    };
    fireAndForget(waiter(&result), "[test] ");
    test::waitUntil([&] { return appRouter().depth() == 2; });
    EXPECT_EQ(appRouter().path(), "/order");
    // The popped value travels back through the awaited push: "paid" ends up in `result` once the
    // waiter resumes, which may need events to run.
    EXPECT_TRUE(appRouter().pop(QVariant(QStringLiteral("paid"))));
    test::waitUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toString(), "paid");
    EXPECT_EQ(appRouter().path(), "/dashboard");
    EXPECT_FALSE(appRouter().pop()); // the last page stays
}

TEST(MainShell, IndexByLocationAndWidthBreakpoint)
{
    // The query is ignored and the match is by prefix, so "/profiles" counts as the profile tab. A
    // path that belongs to no tab gives 0.
    const std::pair<const char *, int> paths[] = {{"/dashboard", 0}, {"/shop", 1},     {"/shop?x=1", 1},
                                                  {"/profile", 2},   {"/profiles", 2}, {"/wallet", 0}};
    for (const auto &[path, index] : paths)
        EXPECT_EQ(MainShellModel::indexForPath(path), index) << path;
    // The width 820 itself already counts as wide.
    EXPECT_FALSE(MainShellModel::isWide(819));
    EXPECT_TRUE(MainShellModel::isWide(820));
}

TEST_F(RouterFixture, SelectGivesOneTapAndNavigatesOnlyToAnotherTab)
{
    appRouter().attachView(&navigator);
    appRouter().go("/shop");
    MainShellModel shell;
    // Cleared after the navigation to the shop, so that only what select() causes is counted.
    HapticRecord::clear();
    const size_t before = seen.size();
    // Tab 1 is the shop, already shown, so there is neither a tap nor a navigation. The model was
    // created after go() and told nothing, so it takes the current tab from the router.
    shell.select(1);
    EXPECT_TRUE(HapticRecord::kinds().empty());
    EXPECT_EQ(seen.size(), before);
    shell.select(2);
    ASSERT_EQ(HapticRecord::kinds().size(), 1u);
    EXPECT_EQ(HapticRecord::kinds().front(), HapticKind::lightImpact);
    EXPECT_EQ(appRouter().path(), "/profile");
    // The index follows from the new path, "/profile", which is tab 2.
    EXPECT_EQ(shell.currentIndex(), 2);
}

} // namespace
