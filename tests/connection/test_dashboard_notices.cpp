// The dashboard's message for each notice of the connect and route-change flows.
#include <vector>

#include <gtest/gtest.h>

#include "connection/dashboard_notices.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

using namespace tv;

namespace {

using Kind = QevMessengerType;
using TextOf = QString (AppLocalizations::*)() const;

// Looked up on each call, never kept, so it follows the current language.
const AppLocalizations &texts() { return *Localization::instance()->texts(); }

// A notice, the kind of message it makes and the text member that message shows.
template <typename Notice>
struct NoticeCase {
    Notice notice;
    Kind kind;
    // A pointer to the member function instead of a finished string: the text is read when the
    // case is checked, and the same table serves the check without texts.
    TextOf text;
};

// The reason is empty throughout this table, so StartFailed must give exactly its text, without a
// trailing line break.
TEST(DashboardNotices, ConnectFlowNotices)
{
    using N = ConnectFlow::Notice;
    using Case = NoticeCase<N>;
    const std::vector<Case> cases = {
        {N::NoNetwork, Kind::error, &AppLocalizations::noNetworkConnection},
        {N::AccountUnavailable, Kind::error, &AppLocalizations::serviceUnavailable},
        {N::SignInNeeded, Kind::warning, &AppLocalizations::loginToContinue},
        {N::MembershipExpired, Kind::warning, &AppLocalizations::membershipExpiredRenew},
        {N::MembershipNeeded, Kind::warning, &AppLocalizations::activateMembershipToContinue},
        {N::ConfigurationUnavailable, Kind::error, &AppLocalizations::serviceConfigurationUnavailable},
        {N::StartFailed, Kind::error, &AppLocalizations::failedToStartService},
        {N::PermissionRefused, Kind::error, &AppLocalizations::servicePermissionRequired},
    };
    for (const Case &c : cases) {
        // Adds the notice's number to each failure in this pass, since the checks themselves look
        // alike for every case.
        SCOPED_TRACE(int(c.notice));
        const DashboardMessage message = connectNoticeMessage(c.notice, &texts(), QString());
        EXPECT_EQ(toString(message.type), toString(c.kind));
        EXPECT_EQ(message.text, (texts().*c.text)());
        EXPECT_FALSE(message.text.isEmpty());
        // Without texts the kind stays and the text is empty.
        const DashboardMessage bare = connectNoticeMessage(c.notice, nullptr, QString());
        EXPECT_EQ(toString(bare.type), toString(c.kind));
        EXPECT_TRUE(bare.text.isEmpty());
    }
}

// The reason follows the text after a single line break. Without texts the break stays, so the
// message is then "\ntun device busy" with an empty first line.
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

// Route notices take no reason, so StartFailed gives the plain text here, the same one as in the
// connect flow.
TEST(DashboardNotices, RouteChangeNotices)
{
    using N = RouteChange::Notice;
    using Case = NoticeCase<N>;
    const std::vector<Case> cases = {
        {N::ConfigurationUnavailable, Kind::error, &AppLocalizations::serviceConfigurationUnavailable},
        {N::StartFailed, Kind::error, &AppLocalizations::failedToStartService},
        {N::RestartIncomplete, Kind::warning, &AppLocalizations::serverChangeIncomplete},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.notice));
        const DashboardMessage message = routeNoticeMessage(c.notice, &texts());
        EXPECT_EQ(toString(message.type), toString(c.kind));
        EXPECT_EQ(message.text, (texts().*c.text)());
        // Null texts are allowed here too and give an empty message.
        EXPECT_TRUE(routeNoticeMessage(c.notice, nullptr).text.isEmpty());
    }
}

} // namespace
