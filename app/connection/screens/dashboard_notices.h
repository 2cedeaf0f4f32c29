#pragma once
// What the dashboard tells the user for each notice of its connect and route-change flows.
#include <QString>

#include "connection/attempt/connect_flow.h"
#include "connection/attempt/route_change.h"
#include "shell/kit/qev_messenger.h"

class QObject;

namespace tv {

class AppLocalizations;

struct DashboardMessage {
    QevMessengerType type = QevMessengerType::error;
    QString text; // empty without texts, but for a start failure's reason
};

// startFailureReason: what the host or the service log gave as the reason, appended on its
// own line to a start failure.
DashboardMessage connectNoticeMessage(ConnectFlow::Notice notice, const AppLocalizations *texts,
                                      const QString &startFailureReason);
// A tunnel that was up went down unasked, with the service's reason on its own line.
DashboardMessage unaskedEndMessage(const AppLocalizations *texts, const QString &reason);
// A refresh the user asked for found no backend; the details shown are the kept ones.
DashboardMessage refreshFailedMessage(const AppLocalizations *texts);
// A refresh or load that reached no server: what is shown stays.
DashboardMessage serverUnreachableMessage(const AppLocalizations *texts);
DashboardMessage routeNoticeMessage(RouteChange::Notice notice, const AppLocalizations *texts);
// Shows the message as a toast of its type near the context; its banner id, 0 when not shown.
int showDashboardMessage(QObject *context, const DashboardMessage &message);

} // namespace tv
