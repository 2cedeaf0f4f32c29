/*
 * Passes each Qt message on to the handler that was there before, then acts on it: two texts end
 * the process with status 1, and QML warnings and worse are counted. The count and the fatal flag
 * are file-wide state; at the end of a run they turn a status of 0 into 1 and print the reason.
 * Messages logged before the guard is installed are not counted.
 */
#include "message_guard.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QtGlobal>

namespace tv {

namespace {

// Atomic because a message is handled on whichever thread logs it.
std::atomic<int> g_qmlWarnings{0};
bool g_fatal = false;
QtMessageHandler g_previous = nullptr;

bool startsWith(const char *text, const char *prefix) { return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool endsWith(const char *text, const char *suffix)
{
    if (!text)
        return false;
    const std::size_t length = std::strlen(text);
    const std::size_t tail = std::strlen(suffix);
    // The length test comes first: "ab" against ".qml" is 2 < 4, and stepping back 4 would leave
    // the string.
    return length >= tail && std::strcmp(text + length - tail, suffix) == 0;
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (message.startsWith(QLatin1String("The X11 connection broke"))) {
        std::fputs("[Tarnvale] The display is gone: ending now.\n", stderr);
        // _exit runs no exit handlers and flushes no stdio buffers, so they are written out here.
        std::fflush(nullptr);
        ::_exit(1);
    }
    // Qt aborts with a core when no platform opens at the start, as for a display that cannot be
    // reached: one plain line and status 1 instead, as when the display goes away later.
    if (type == QtFatalMsg && message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        std::fputs("[Tarnvale] The display cannot be reached (DISPLAY, WAYLAND_DISPLAY, -platform): ending now.\n", stderr);
        std::fflush(nullptr);
        ::_exit(1);
    }
    // console.log and console.info arrive as debug and info messages, so they never count.
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context.category, context.file, message))
        ++g_qmlWarnings;
}

} // namespace

bool isQmlMessage(const char *category, const char *file, const QString &message)
{
    if (category && (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0 || startsWith(category, "qt.qml")))
        return true;
    if (endsWith(file, ".qml"))
        return true;
    // The engine writes its errors as "<file>.qml:<line>:<column>: <text>".
    static const QLatin1String located(".qml:");
    return message.contains(located);
}

void installMessageGuard()
{
    g_fatal = qEnvironmentVariableIntValue("TARNVALE_FATAL_QML_WARNINGS") == 1;
    g_previous = qInstallMessageHandler(&handle);
}

int qmlWarningCount() { return g_qmlWarnings.load(); }

bool qmlWarningsAreFatal() { return g_fatal; }

int exitStatusWithQmlWarnings(int status)
{
    // Only a status of 0 changes: with three warnings 0 becomes 1, while 2 stays 2.
    if (status == 0 && g_fatal && g_qmlWarnings.load() > 0)
        return 1;
    return status;
}

void reportFatalQmlWarnings()
{
    if (!g_fatal || g_qmlWarnings.load() == 0)
        return;
    std::fprintf(stderr, "[Tarnvale] %d QML warning(s) in this run; TARNVALE_FATAL_QML_WARNINGS fails it.\n",
                 g_qmlWarnings.load());
    std::fflush(stderr);
}

} // namespace tv
