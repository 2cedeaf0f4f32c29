#pragma once
// What the dashboard tells the user for each notice of its connect and route-change flows.
#include <QString>

#include "connection/connect_flow.h"
#include "connection/route_change.h"

class QObject;

namespace tv {

class AppLocalizations;

struct DashboardMessage {
    enum class Kind { Error, Warning };
    Kind kind = Kind::Error;
    QString text; // empty without texts, but for a start failure's reason
};

// startFailureReason: what the host or the service log gave as the reason, appended on its
// own line to a start failure.
DashboardMessage connectNoticeMessage(ConnectFlow::Notice notice, const AppLocalizations *texts,
                                      const QString &startFailureReason);
DashboardMessage routeNoticeMessage(RouteChange::Notice notice, const AppLocalizations *texts);
// Shows the message as an error or warning toast near the context.
void showDashboardMessage(QObject *context, const DashboardMessage &message);

} // namespace tv
