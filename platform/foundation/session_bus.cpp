/*
 * Looks for a session bus in the environment and, where it finds none, names an address there that
 * leads nowhere.
 */
#include "foundation/session_bus.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace tv {

bool sessionBusNamed()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return !address.isEmpty() && address != kNoSessionBus;
}

bool keepFromStartingASessionBus()
{
    // An address already set, even kNoSessionBus, is kept, so a second call returns false.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
    return true;
}

} // namespace tv
