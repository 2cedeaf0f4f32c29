// The dashboard's message for each notice of the connect and route-change flows.
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "connection/screens/dashboard_notices.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

using namespace tv;

namespace {

using Kind = QevMessengerType;
using C = ConnectFlow::Notice;
using R = RouteChange::Notice;

const AppLocalizations &texts() { return *Localization::instance()->texts(); }

const C kConnectNotices[] = {C::NoNetwork,        C::AccountUnavailable,       C::SignInNeeded, C::MembershipExpired,
                             C::MembershipNeeded, C::ConfigurationUnavailable, C::StartFailed,  C::PermissionRefused};

// Each notice tells its own trouble, and only what the user can settle (sign in, renew or
// activate a membership) is a warning; without texts a message keeps its kind and says nothing.
TEST(DashboardNotices, EachConnectNoticeSaysItsOwnThingAndOnlyWhatTheUserCanSettleWarns)
{
    const std::set<C> settled{C::SignInNeeded, C::MembershipExpired, C::MembershipNeeded};
    std::set<QString> said;
    for (const C notice : kConnectNotices) {
        SCOPED_TRACE(int(notice));
        const DashboardMessage message = connectNoticeMessage(notice, &texts(), QString());
        EXPECT_FALSE(message.text.isEmpty());
        EXPECT_TRUE(said.insert(message.text).second) << "another notice says the same";
        EXPECT_EQ(toString(message.type), toString(settled.contains(notice) ? Kind::warning : Kind::error));
        const DashboardMessage bare = connectNoticeMessage(notice, nullptr, QString());
        EXPECT_EQ(toString(bare.type), toString(message.type));
        EXPECT_TRUE(bare.text.isEmpty());
    }
    // The two membership troubles are the easiest to swap: an ended one is renewed, a missing one activated.
    EXPECT_EQ(connectNoticeMessage(C::MembershipExpired, &texts(), QString()).text, texts().membershipExpiredRenew());
    EXPECT_EQ(connectNoticeMessage(C::MembershipNeeded, &texts(), QString()).text, texts().activateMembershipToContinue());
}

// The same trouble met while changing the route says what the connect flow says; a change left
// incomplete is a warning of its own.
TEST(DashboardNotices, ARouteChangeSaysWhatConnectingSaysForTheSameTrouble)
{
    const std::pair<R, C> same[] = {{R::ConfigurationUnavailable, C::ConfigurationUnavailable}, {R::StartFailed, C::StartFailed}};
    for (const auto &[route, connect] : same) {
        SCOPED_TRACE(int(route));
        const DashboardMessage message = routeNoticeMessage(route, &texts());
        const DashboardMessage expected = connectNoticeMessage(connect, &texts(), QString());
        EXPECT_EQ(message.text, expected.text);
        EXPECT_EQ(toString(message.type), toString(expected.type));
    }
    const DashboardMessage incomplete = routeNoticeMessage(R::RestartIncomplete, &texts());
    EXPECT_EQ(toString(incomplete.type), toString(Kind::warning));
    EXPECT_FALSE(incomplete.text.isEmpty());
    for (const C notice : kConnectNotices)
        EXPECT_NE(incomplete.text, connectNoticeMessage(notice, &texts(), QString()).text);
    for (const R notice : {R::ConfigurationUnavailable, R::StartFailed, R::RestartIncomplete})
        EXPECT_TRUE(routeNoticeMessage(notice, nullptr).text.isEmpty());
}

TEST(DashboardNotices, StartFailureCarriesItsReasonOnItsOwnLine)
{
    const QString reason = QStringLiteral("tun device busy");
    EXPECT_EQ(connectNoticeMessage(ConnectFlow::Notice::StartFailed, &texts(), reason).text,
              texts().failedToStartService() + QLatin1Char('\n') + reason);
    EXPECT_EQ(connectNoticeMessage(ConnectFlow::Notice::StartFailed, nullptr, reason).text, QLatin1Char('\n') + reason);
    // Other notices have no reason to give.
    EXPECT_EQ(connectNoticeMessage(ConnectFlow::Notice::PermissionRefused, &texts(), reason).text,
              texts().servicePermissionRequired());
}

} // namespace
