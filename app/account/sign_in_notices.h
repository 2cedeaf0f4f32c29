#pragma once
// What the account screens tell the user after a sign-in or a sign-out beyond its own banner:
// a sign-in this device cannot remember, a sign-out whose data stays on the device.
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/json.h"

namespace tv {

class ApiProvider;
class AppLocalizations;

// Once the sign-in's token has been stored or refused (the store may be asking the user to
// unlock it first): a refusal is shown in `context`'s window, or the root's once it has gone.
void warnUnlessSignInRemembered(QPointer<ApiProvider> provider, QPointer<QObject> context, const AppLocalizations *texts);

// The logout's reply says its wipe could not be kept on this device.
bool logoutKeptDataOnDevice(const Json &reply);

} // namespace tv
