// Tarnvale: the host application. It owns the window, runs the App in it, and ends when the
// last window closes (a running tunnel stays up on that path).
#include <chrono>
#include <cstdio>
#include <memory>

#include <malloc.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include "backend/shared_http_client.h"
#include "command_line.h"
#include "first_frame_probe.h"
#include "foundation/app_ending.h"
#include "foundation/bundle.h"
#include "foundation/session_bus.h"
#include "foundation/system_log.h"
#include "info_check.h"
#include "main_window.h"
#include "message_guard.h"
#include "renderer_choice.h"
#include "shutdown.h"
#include "single_instance.h"

namespace {

// The exit status of a start refused for a broken bundle description (EX_CONFIG).
constexpr int kBrokenBundleStatus = 78;

// The window has closed: the process is gone within a second.
constexpr std::chrono::milliseconds kExitBudget{700};

// The exit status of a command-line answer that could not be written (EX_IOERR).
constexpr int kWriteFailedStatus = 74;

// The exit status of a launch whose data folder is held by a process that does not answer.
constexpr int kHeldElsewhereStatus = 1;

// The window shows by then even when the App has not put a screen in.
constexpr std::chrono::milliseconds kShowAnywayAfter{1500};

QStringList argumentsOf(int argc, char **argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
    return out;
}

// A later launch for this data folder asked: the window comes to the front, out of the dock.
void bringForward(QWindow *window)
{
    if (!window->isVisible())
        return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
}

// Shows the window when an item first goes into it (the App's root view), or after a while
// without one, so a start that builds no view still shows its window.
void showWhenFilled(QQuickWindow *window)
{
    auto shown = std::make_shared<QMetaObject::Connection>();
    const auto show = [window, shown] {
        QObject::disconnect(*shown);
        if (!window->isVisible())
            window->show();
    };
    *shown = QObject::connect(window->contentItem(), &QQuickItem::childrenChanged, window, show);
    QTimer::singleShot(kShowAnywayAfter, window, show);
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: the threads allocate from the one heap too. A heap of its own per
    // thread grows a page at a time, each step a call into the kernel (the QML loader's thread
    // makes hundreds before the first frame); the main heap grows in large steps.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
    tv::installMessageGuard();
    // Before anything else: --help and --version neither need a display nor start the App.
    const tv::CommandLine command =
        tv::readCommandLine(argumentsOf(argc, argv), [] { return tv::Bundle::main().shortVersion(); });
    if (command.action != tv::CommandLine::Action::run) {
        std::FILE *out = command.action == tv::CommandLine::Action::refused ? stderr : stdout;
        const bool written = std::fputs(qPrintable(command.text), out) >= 0;
        // An answer that did not reach its reader (a full disk, a closed pipe) is no answer.
        if (std::fflush(out) != 0 || !written || std::ferror(out)) {
            if (out != stderr)
                std::fputs("tarnvale: the answer could not be written\n", stderr);
            return command.status == 0 ? kWriteFailedStatus : command.status;
        }
        return command.status;
    }

    // Before any window: a run with settings missing would only fail later, less clearly.
    const tv::Bundle bundle = tv::Bundle::main();
    const QStringList problems = tv::checkBundleInfo(bundle);
    if (!problems.isEmpty()) {
        std::fputs("Tarnvale cannot start: its bundle description is broken.\n", stderr);
        std::fflush(stderr);
        // Each line goes to standard error and to the system log; a file that could not be read
        // at all was reported so when the bundle was read.
        if (bundle.isLoaded())
            for (const QString &problem : problems)
                tv::SystemLog::error(QStringLiteral("Bundle"), problem);
        return kBrokenBundleStatus;
    }

    // The bundle's font configuration leaves out web font copies of installed fonts (see the
    // file); one set by the user wins.
    const QString fonts = bundle.filePath(QStringLiteral("share/fontconfig/fonts.conf"));
    if (!qEnvironmentVariableIsSet("FONTCONFIG_FILE") && QFileInfo::exists(fonts))
        qputenv("FONTCONFIG_FILE", QFile::encodeName(fonts));

    // Read when the QML engine starts: a function must run this often before it is compiled to
    // machine code, so the bindings that run once at start-up are only interpreted.
    if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        qputenv("QV4_JIT_CALL_THRESHOLD", "12");

    // Before Qt reaches for the session bus (its accessibility bridge, the desktop's colour
    // scheme): a bus started for this run would outlive it.
    tv::keepFromStartingASessionBus();

    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QGuiApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brenmoor"));
    QGuiApplication::setApplicationVersion(bundle.shortVersion());

    // Before the window and the App: a data folder in use by a running app gets no second one.
    tv::SingleInstance instance(tv::appDataFolder());
    switch (instance.claim()) {
    case tv::SingleInstance::Claim::first:
        break;
    case tv::SingleInstance::Claim::handedOver:
        std::printf("Tarnvale is already running for the data folder %s: its window was brought to the front.\n",
                    qPrintable(instance.dataFolder()));
        return 0;
    case tv::SingleInstance::Claim::unanswered:
        std::fprintf(stderr,
                     "Tarnvale is already running for the data folder %s (process %lld) but does not answer; no second "
                     "window is opened.\n",
                     qPrintable(instance.dataFolder()), static_cast<long long>(instance.holder()));
        return kHeldElsewhereStatus;
    }

    // Before the window: the scene graph's back end is fixed when the first window is made.
    tv::chooseRenderer();

    int status = 0;
    {
        tv::MainWindow window;
        window.setup();
        tv::installFirstFrameProbe(&window);
        tv::installCloseAfterMark(&window);
        // The window shows once the App has put its first screen in: shown before, it drew a
        // frame of its bare background first. Made now, it takes a close before that already.
        window.create();
        showWhenFilled(&window);
        instance.listen([&window] { bringForward(&window); });
        status = app.exec();
        instance.stopListening();
        tv::armExitDeadline(kExitBudget, [status] { return tv::exitStatusWithQmlWarnings(status); });
        // From here on, whatever still resumes starts nothing new.
        tv::AppEnding::begin();
        // A request still waiting fails now, while the App's objects stand to take its failure.
        tv::abortAllHttpRequests();
        // Resumes posted after the loop's last turn run while the App's objects still stand.
        tv::finishQueuedWork();
    }
    tv::finishDeferredDeletes();
    // Every access manager goes now, and its network thread with it.
    tv::endHttpClients();
    tv::reportStartsWhileEnding();
    tv::reportFatalQmlWarnings();
    const int finalStatus = tv::exitStatusWithQmlWarnings(status);
    tv::endNowIfWorkStillRuns(finalStatus);
    return finalStatus;
}
