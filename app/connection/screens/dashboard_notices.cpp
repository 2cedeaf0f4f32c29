/*
 * Maps connection, refresh and route outcomes to dashboard messages, each a severity with a
 * localised text. The builders go through one helper that takes the text as a pointer to an
 * AppLocalizations getter, and a second helper adds a reason where there is one. Building a
 * message shows nothing; that is left to the last function, which passes it to QevMessenger.
 */
#include "connection/screens/dashboard_notices.h"

#include <functional>

#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"

namespace tv {
namespace {

using Kind = QevMessengerType;
using TextOf = QString (AppLocalizations::*)() const;

DashboardMessage noticeMessage(Kind kind, const AppLocalizations *texts, TextOf text)
{
    // Without localisations the getter must not be invoked, so the message keeps its severity and
    // has an empty text.
    return {kind, texts ? std::invoke(text, texts) : QString()};
}

DashboardMessage withReason(DashboardMessage message, const QString &reason)
{
    // The reason goes on a line of its own; an empty one adds nothing, so no stray line break is
    // left at the end.
    if (!reason.isEmpty())
        message.text += QLatin1Char('\n') + reason;
    return message;
}

} // namespace

DashboardMessage unaskedEndMessage(const AppLocalizations *t, const QString &reason)
{
    return withReason(noticeMessage(Kind::error, t, &AppLocalizations::connectionEndedUnexpectedly), reason);
}

DashboardMessage refreshFailedMessage(const AppLocalizations *t)
{
    return noticeMessage(Kind::warning, t, &AppLocalizations::dashboardRefreshFailed);
}

DashboardMessage serverUnreachableMessage(const AppLocalizations *t)
{
    return noticeMessage(Kind::warning, t, &AppLocalizations::serverCannotBeReached);
}

DashboardMessage connectNoticeMessage(ConnectFlow::Notice notice, const AppLocalizations *t, const QString &startFailureReason)
{
    using N = ConnectFlow::Notice;
    // There is no default label, so a compiler can warn when a new notice has no case. A value
    // outside the enumeration falls through to the empty message at the end.
    switch (notice) {
    case N::NoNetwork:
        return noticeMessage(Kind::error, t, &AppLocalizations::noNetworkConnection);
    case N::AccountUnavailable:
        return noticeMessage(Kind::error, t, &AppLocalizations::serviceUnavailable);
    case N::SignInNeeded:
        return noticeMessage(Kind::warning, t, &AppLocalizations::loginToContinue);
    case N::MembershipExpired:
        return noticeMessage(Kind::warning, t, &AppLocalizations::membershipExpiredRenew);
    case N::MembershipNeeded:
        return noticeMessage(Kind::warning, t, &AppLocalizations::activateMembershipToContinue);
    case N::ConfigurationUnavailable:
        return noticeMessage(Kind::error, t, &AppLocalizations::serviceConfigurationUnavailable);
    case N::StartFailed:
        // The only notice that uses startFailureReason; for the others it is ignored.
        return withReason(noticeMessage(Kind::error, t, &AppLocalizations::failedToStartService), startFailureReason);
    case N::PermissionRefused:
        return noticeMessage(Kind::error, t, &AppLocalizations::servicePermissionRequired);
    }
    return {};
}

DashboardMessage routeNoticeMessage(RouteChange::Notice notice, const AppLocalizations *t)
{
    using N = RouteChange::Notice;
    switch (notice) {
    case N::ConfigurationUnavailable:
        return noticeMessage(Kind::error, t, &AppLocalizations::serviceConfigurationUnavailable);
    case N::StartFailed:
        // Shares its text with the connect flow's start failure but carries no reason, since none
        // is passed in here.
        return noticeMessage(Kind::error, t, &AppLocalizations::failedToStartService);
    case N::RestartIncomplete:
        // A warning, unlike the two errors above.
        return noticeMessage(Kind::warning, t, &AppLocalizations::serverChangeIncomplete);
    }
    return {};
}

int showDashboardMessage(QObject *context, const DashboardMessage &message)
{
    // The caller gets back the number that show returns, unchanged.
    return QevMessenger::show(message.type, message.text, context, QevMessenger::kDefaultDuration);
}

} // namespace tv
