#pragma once
// The host's message handler: Qt's lines are written as before, and two kinds also act.
//  - QML warnings and errors (binding and script errors of an engine, console.warn/error) are
//    counted. With TARNVALE_FATAL_QML_WARNINGS=1 a run that met any ends with status 1, as a
//    screen test fails on any (the run script's offscreen mode and the host's tests set it).
//  - The X connection breaking: Qt then calls exit() on whichever thread met it (the render
//    thread, with OpenGL), which runs the static destructors under the live event loop and the
//    other threads (timers stopped from the wrong thread, a crash). The process ends at once.
//  - No platform opening at the start (a display that cannot be reached): Qt would abort with a
//    core; the process ends with status 1 and says why.
#include <QString>

namespace tv {

void installMessageGuard();

// A message about QML: of a QML logging category, or located in a .qml file.
bool isQmlMessage(const char *category, const char *file, const QString &message);

int qmlWarningCount();
bool qmlWarningsAreFatal();
// The status of a run that ended with `status`, given the QML warnings it met. Any thread.
int exitStatusWithQmlWarnings(int status);
// Says, when the QML warnings fail the run, why its status is 1.
void reportFatalQmlWarnings();

} // namespace tv
