#pragma once
// Finding the state holders above a view. Each lookup walks the view's ancestors, nearest
// first, and takes the first provided holder that is observable and has the probed members.
#include <QObject>
#include <QStringList>

namespace tv {

// Probe members, read by name; methods are only looked up, never called.
const QStringList &apiProviderProbes(); // user, isAuthenticated
const QStringList &qevProviderProbes(); // status, statusColor, toggle, logLines, clearLogs
const QStringList &localStoreProbes();  // themeMode, toggleDarkMode, setAppLanguage, isDarkMode

QObject *lookupApiProvider(QObject *context);
QObject *lookupQevProvider(QObject *context);
QObject *lookupLocalStore(QObject *context);

// The common walk. Never throws; null when no ancestor provides a match.
QObject *lookupHolder(QObject *context, const QStringList &probes);

// True when the object has each member as a readable property or as a method of that name.
bool hasMembers(const QObject *object, const QStringList &members);
// True when the object declares notifications of its own (beyond QObject's).
bool isObservable(const QObject *object);

} // namespace tv
