// The built host as a user runs it, against the local test backend: its exit once the window
// closes while the latency check's look-ups hang, its end when the display goes away, one running
// app per data folder, its command line, what its message guard counts as a QML warning, and that
// the first frame it draws is the landing's.
#include <array>
#include <initializer_list>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/json.h"
#include "message_guard.h"
#include "testkit/test_async.h"
#include "x_display.h"

namespace tv {
namespace {

const QString kBuiltBundle = QStringLiteral(TARNVALE_BUILT_BUNDLE);

// The local backend in a process of its own, and a bundle naming it as the explicit endpoint.
class LocalBackendRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString state = dir.filePath(QStringLiteral("backend"));
        QDir().mkpath(state);
        backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        backend.start(QStringLiteral(TARNVALE_LOCAL_BACKEND), {QStringLiteral("--dir"), state});
        ASSERT_TRUE(backend.waitForStarted());
        Json info;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                QFile file(state + QStringLiteral("/state.json"));
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                try {
                    info = Json::parse(file.readAll().toStdString());
                } catch (...) {
                    return false;
                }
                return info.contains("ca_file") && info.contains("port");
            },
            30000));
        const QString bundle = dir.filePath(QStringLiteral("bundle"));
        QDir().mkpath(bundle);
        for (const QString &entry : QDir(kBuiltBundle).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry != u"Info.json") {
                ASSERT_TRUE(QFile::link(kBuiltBundle + QLatin1Char('/') + entry, bundle + QLatin1Char('/') + entry));
            }
        }
        QFile builtInfo(kBuiltBundle + QStringLiteral("/Info.json"));
        ASSERT_TRUE(builtInfo.open(QIODevice::ReadOnly));
        Json bundleInfo = Json::parse(builtInfo.readAll().toStdString());
        bundleInfo["build_settings"]["api_endpoint"] = "https://127.0.0.1:" + std::to_string(info["port"].get<int>());
        QFile out(bundle + QStringLiteral("/Info.json"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(bundleInfo.dump()));
        out.close();

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNVALE_BUNDLE"), bundle);
        env.insert(QStringLiteral("TARNVALE_EXTRA_CA_FILE"), QString::fromStdString(info["ca_file"].get<std::string>()));
        const QString home = dir.filePath(QStringLiteral("home"));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
        // A whole-app run fails on any QML warning, as a screen test does.
        env.insert(QStringLiteral("TARNVALE_FATAL_QML_WARNINGS"), QStringLiteral("1"));
        // The latency check's look-ups hang, as with a resolver that never answers.
        env.insert(QStringLiteral("TARNVALE_LATENCY_LOOKUP_DELAY_MS"), QStringLiteral("600000"));
        env.remove(QStringLiteral("TARNVALE_SCREENSHOT"));
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished();
        }
        backend.terminate();
        if (!backend.waitForFinished(5000))
            backend.kill();
    }
    void startHost() { start(host, env); }
    void start(QProcess &process, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(kBuiltBundle + QStringLiteral("/bin/tarnvale"), {});
        ASSERT_TRUE(process.waitForStarted());
    }
    void useDisplay(const test::XDisplay &display)
    {
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    // The same run for another user's data: XDG folders of its own.
    QProcessEnvironment otherUser(const QString &name) const
    {
        QProcessEnvironment other = env;
        const QString home = dir.filePath(name);
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            other.insert(QString::fromLatin1(variable), home + QLatin1Char('/') + QString::fromLatin1(variable).toLower());
        return other;
    }
    // Waits (the event loop turning) until the host wrote `text` to either stream.
    bool waitForOutput(const QString &text, int ms = 60000)
    {
        return test::waitUntil(
                   [&] {
                       output += QString::fromUtf8(host.readAllStandardOutput()) + QString::fromUtf8(host.readAllStandardError());
                       return output.contains(text) || host.state() == QProcess::NotRunning;
                   },
                   ms)
            && output.contains(text);
    }
    int closeAtEachMoment(const QString &folder, std::initializer_list<int> moments);
    QString rest()
    {
        output += QString::fromUtf8(host.readAllStandardOutput()) + QString::fromUtf8(host.readAllStandardError());
        return output;
    }

    QTemporaryDir dir;
    QProcess backend;
    QProcess host;
    QProcessEnvironment env;
    QString output;
};

TEST_F(LocalBackendRun, TheHostEndsWithinASecondOfItsWindowClosingWhileLookupsHang)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Closed once the dashboard's latency check has started its look-ups.
    env.insert(QStringLiteral("TARNVALE_CLOSE_AFTER_MARK"), QStringLiteral("dashboard first frame"));
    env.insert(QStringLiteral("TARNVALE_CLOSE_DELAY_MS"), QStringLiteral("1500"));
    startHost();
    ASSERT_TRUE(waitForOutput(QStringLiteral("closing the window"))) << qPrintable(rest());
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_TRUE(host.waitForFinished(10000)) << "still running after 10 s";
    const qint64 lingered = sinceClose.elapsed();
    const QString log = rest();
    EXPECT_LT(lingered, 1000) << qPrintable(log);
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << qPrintable(log);
    // The look-ups themselves hold nothing (the latency probe's tests); the exit deadline ends
    // whatever else would.
    EXPECT_FALSE(log.contains(QStringLiteral("Timers cannot be stopped"))) << qPrintable(log);
}

// The first frame the window draws is the landing's: shown before the App put its screen in, the
// window drew its bare background first, a frame nobody sees, on the way to the one that counts.
TEST_F(LocalBackendRun, TheWindowsFirstFrameIsTheLandingsFirstFrame)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
    env.insert(QStringLiteral("TARNVALE_EXIT_AFTER_MARK"), QStringLiteral("landing first frame"));
    startHost();
    ASSERT_TRUE(host.waitForFinished(60000)) << qPrintable(rest());
    const QString log = rest();
    // The host ends at the mark, so every frame it drew came before.
    ASSERT_TRUE(log.contains(QStringLiteral("mark landing first frame"))) << qPrintable(log);
    EXPECT_EQ(log.count(QStringLiteral("Frame rendered")), 1) << qPrintable(log);
}

// What the host reports as it ends: the requests, host look-ups and threads started after its
// event loop ended; empty when it printed no report.
std::optional<std::array<int, 3>> startsAfterTheLoop(const QString &log)
{
    static const QRegularExpression line(
        QStringLiteral("Started after the event loop ended: (\\d+) requests, (\\d+) host look-ups, (\\d+) threads"));
    const QRegularExpressionMatch m = line.match(log);
    if (!m.hasMatch())
        return std::nullopt;
    return std::array<int, 3>{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

constexpr std::array<int, 3> kNothingStarted{0, 0, 0};

// Closed at each moment of the start-up, from the storage's opening to the idle dashboard, the host
// starts nothing once its event loop has ended: neither from the window's destruction (the
// start-up sequence waiting for the first frame), nor from frames still queued (the landing's
// checks, the notice bell, the latency check), nor as the repeat of a request the exit aborted.
// The host counts every request, host look-up and thread started after the loop.
TEST_F(LocalBackendRun, NothingStartsOnceTheEventLoopHasEnded)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const struct Moment {
        const char *mark;
        int delayMs;
    } moments[] = {
        {"storage ready", 0},         {"first request sent", 0},  {"landing first frame", 0},
        {"first response", 0},        {"endpoint settled", 0},    {"session refreshed", 0},
        {"dashboard first frame", 0}, {"session refreshed", 150}, {"dashboard first frame", 600},
    };
    int run = 0;
    for (const Moment &moment : moments) {
        SCOPED_TRACE(
            QStringLiteral("%1 ms after \"%2\"").arg(moment.delayMs).arg(QString::fromLatin1(moment.mark)).toStdString());
        QProcessEnvironment environment = otherUser(QStringLiteral("moment-%1").arg(++run));
        environment.insert(QStringLiteral("TARNVALE_CLOSE_AFTER_MARK"), QString::fromLatin1(moment.mark));
        environment.insert(QStringLiteral("TARNVALE_CLOSE_DELAY_MS"), QString::number(moment.delayMs));
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        start(app, environment);
        const bool ended = app.waitForFinished(60000);
        const QString log = QString::fromUtf8(app.readAll());
        ASSERT_TRUE(ended) << qPrintable(log);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << qPrintable(log);
        EXPECT_EQ(app.exitCode(), 0) << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("closing the window"))) << qPrintable(log);
        EXPECT_EQ(startsAfterTheLoop(log), kNothingStarted) << qPrintable(log);
    }
}

// The X server goes while the dashboard is idle, its badge spinning: the process ends at once,
// cleanly, with no timer touched from another thread. With OpenGL (the render thread meets the
// broken connection) and with the software renderer (the main thread does).
TEST_F(LocalBackendRun, TheDisplayGoingAwayEndsTheProcessAtOnce)
{
    if (test::XDisplay::serverProgram().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    for (const char *renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        test::XDisplay server;
        ASSERT_TRUE(server.start());
        useDisplay(server);
        env.insert(QStringLiteral("TARNVALE_RENDERER"), QString::fromLatin1(renderer));
        output.clear();
        startHost();
        ASSERT_TRUE(waitForOutput(QStringLiteral("dashboard first frame"))) << qPrintable(rest());
        test::waitUntil([] { return false; }, 1000);
        server.kill();
        QElapsedTimer sinceGone;
        sinceGone.start();
        ASSERT_TRUE(host.waitForFinished(10000));
        const QString log = rest();
        EXPECT_LT(sinceGone.elapsed(), 1000) << qPrintable(log);
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << qPrintable(log);
        EXPECT_EQ(host.exitCode(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("The display is gone"))) << qPrintable(log);
        EXPECT_FALSE(log.contains(QStringLiteral("Timers cannot be stopped"))) << qPrintable(log);
    }
}

// On X with no session bus the host starts none for itself: libdbus would have dbus-launch start
// one, and that bus outlives the run for as long as the X server does. A stand-in dbus-launch on
// the path says whether one was asked for, the address unset or empty.
TEST_F(LocalBackendRun, AHostOnXWithNoSessionBusStartsNone)
{
    if (test::XDisplay::serverProgram().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    test::XDisplay display;
    ASSERT_TRUE(display.start());
    useDisplay(display);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString asked = bin + QStringLiteral("/asked");
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile launcher(bin + QStringLiteral("/dbus-launch"));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write(QStringLiteral("#!/bin/sh\necho \"$*\" >>'%1'\nexit 1\n").arg(asked).toUtf8());
    launcher.close();
    ASSERT_TRUE(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    for (const bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "unset" : "empty");
        if (unset)
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
        output.clear();
        startHost();
        ASSERT_TRUE(waitForOutput(QStringLiteral("landing first frame"))) << qPrintable(rest());
        host.terminate();
        ASSERT_TRUE(host.waitForFinished(15000));
        QFile said(asked);
        EXPECT_FALSE(said.exists()) << "dbus-launch was asked for a bus: "
                                    << (said.open(QIODevice::ReadOnly) ? said.readAll().toStdString() : std::string());
        QFile::remove(asked);
    }
}

// A second launch on the same data folder raises the running window over what covers it and
// ends, opening no window of its own; a launch for another user's data folder runs beside it.
TEST_F(LocalBackendRun, ASecondLaunchOnTheSameDataFolderBringsTheRunningWindowForwardAndEnds)
{
    if (test::XDisplay::serverProgram().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    test::XDisplay display;
    ASSERT_TRUE(display.start());
    useDisplay(display);
    startHost();
    ASSERT_TRUE(waitForOutput(QStringLiteral("landing first frame"))) << qPrintable(rest());
    const std::optional<xcb_window_t> window = display.windowOf(host.processId());
    ASSERT_TRUE(window);
    const xcb_window_t cover = display.cover();
    ASSERT_EQ(display.mappedWindows().back(), cover);

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    start(second, env);
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second launch still runs";
    const QString said = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << qPrintable(said);
    EXPECT_TRUE(said.contains(QStringLiteral("already running"))) << qPrintable(said);
    EXPECT_FALSE(said.contains(QStringLiteral("main()"))) << "the second launch started the App: " << qPrintable(said);
    EXPECT_TRUE(waitForOutput(QStringLiteral("bringing the window to the front"))) << qPrintable(rest());
    EXPECT_TRUE(test::waitUntil([&] { return display.mappedWindows().back() == *window; }, 5000))
        << "the running window was not raised over the cover";
    EXPECT_EQ(host.state(), QProcess::Running);

    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    start(other, otherUser(QStringLiteral("other-user")));
    QString otherSaid;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            otherSaid += QString::fromUtf8(other.readAll());
            return otherSaid.contains(QStringLiteral("landing first frame")) || other.state() == QProcess::NotRunning;
        },
        60000));
    EXPECT_EQ(other.state(), QProcess::Running) << qPrintable(otherSaid);
    EXPECT_TRUE(display.windowOf(other.processId())) << "the other user's launch has no window of its own";
    other.kill();
    other.waitForFinished();
}

// Starts the host once per moment, each on a data folder of its own named after `folder`, and
// closes its window that many milliseconds after it appeared: through the window manager and by
// the bare message in turn (the bare message alone without a manager). Each close must end the
// app at once and cleanly. Answers how many runs had shown the notice pop-up before their close.
int LocalBackendRun::closeAtEachMoment(const QString &folder, std::initializer_list<int> moments)
{
    int popUpMet = 0;
    test::XDisplay display;
    if (!display.start()) {
        ADD_FAILURE() << "the X server did not start";
        return popUpMet;
    }
    const bool managed = !test::XDisplay::managerProgram().isEmpty();
    if (managed && !display.startWindowManager()) {
        ADD_FAILURE() << "the window manager did not take the screen";
        return popUpMet;
    }
    useDisplay(display);
    int run = 0;
    for (int delayMs : moments) {
        const bool throughManager = managed && run % 2 == 0;
        SCOPED_TRACE(
            QStringLiteral("%1 ms after the window appeared, %2")
                .arg(delayMs)
                .arg(throughManager ? QStringLiteral("closed by the window manager") : QStringLiteral("WM_DELETE_WINDOW"))
                .toStdString());
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        start(app, otherUser(QStringLiteral("%1-%2").arg(folder).arg(++run)));
        std::optional<xcb_window_t> window;
        if (!test::waitUntil([&] { return bool(window = display.windowOf(app.processId())); }, 30000)) {
            ADD_FAILURE() << "no window: " << qPrintable(QString::fromUtf8(app.readAll()));
            return popUpMet;
        }
        QString log;
        test::waitUntil(
            [&] {
                log += QString::fromUtf8(app.readAll());
                return false;
            },
            delayMs);
        popUpMet += log.contains(QStringLiteral("notice pop-up shown")) ? 1 : 0;
        if (throughManager)
            display.closeThroughManager(*window);
        else
            display.sendClose(*window);
        QElapsedTimer sinceClose;
        sinceClose.start();
        const bool ended = app.waitForFinished(5000);
        log += QString::fromUtf8(app.readAll());
        if (!ended) {
            ADD_FAILURE() << "still running 5 s after the close; its window "
                          << (display.windowOf(app.processId()) ? "open" : "gone") << "\n"
                          << qPrintable(log);
            app.kill();
            app.waitForFinished();
            continue;
        }
        // Well above the usual 50-250 ms, for a loaded machine; the fault was a window left open.
        EXPECT_LT(sinceClose.elapsed(), 3000) << qPrintable(log);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << qPrintable(log);
        EXPECT_EQ(app.exitCode(), 0) << qPrintable(log);
        EXPECT_EQ(startsAfterTheLoop(log), kNothingStarted) << qPrintable(log);
    }
    return popUpMet;
}

// The close a window manager sends (WM_DELETE_WINDOW) ends the app whenever it comes: as the
// window appears, while the App builds its first screen, while the start-up sequence runs and
// its pop-ups may open, and on the idle dashboard. Where a window manager is installed it runs on
// the server and closes the window itself, as its close button does; the bare message is sent
// too.
TEST_F(LocalBackendRun, AWindowManagersCloseEndsTheAppAtAnyMomentOfTheStartUp)
{
    if (test::XDisplay::serverProgram().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    closeAtEachMoment(QStringLiteral("close"), {0, 10, 30, 60, 100, 150, 220, 300, 400, 550, 700, 900, 1200, 1600, 2100, 2800});
}

// The same close over the first 15 s of a fresh guest's run, whose notice pop-up is due: before it
// opens, as it opens and over it, the first close ends the app.
TEST_F(LocalBackendRun, AWindowManagersCloseEndsTheAppWhileTheNoticePopUpOpens)
{
    if (test::XDisplay::serverProgram().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    const int popUpMet = closeAtEachMoment(
        QStringLiteral("notice-close"),
        {500, 1500, 2500, 3000, 3300, 3600, 3800, 4000, 4200, 4400, 4700, 5000, 5500, 6500, 8500, 11000, 15000});
    // The pop-up was due: the later closes met it on screen.
    EXPECT_GE(popUpMet, 3);
}

namespace {

struct HostRun {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};

// The built host with `arguments`, its data folders in `home`, its standard output in `outputFile`
// when one is named, and no display to open (or `display`, which nobody serves): a run that got as
// far as the App would abort there.
HostRun runWithoutDisplay(const QStringList &arguments, const QString &home, const QString &outputFile = QString(),
                          const QString &display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNVALE_BUNDLE"), kBuiltBundle);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // One that nobody serves.
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(kBuiltBundle + QStringLiteral("/bin/tarnvale"), arguments);
    HostRun run;
    run.finished = process.waitForFinished(20000);
    if (!run.finished)
        process.kill();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every file the run left in its home.
QStringList filesUnder(const QString &home)
{
    QStringList files;
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The variables of the README's table, each name once.
QStringList readmeVariables()
{
    QFile readme(QStringLiteral(TARNVALE_SOURCE_DIR) + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("## Environment variables"));
    const qsizetype to = text.indexOf(QStringLiteral("\n## "), from + 1);
    QStringList names;
    static const QRegularExpression row(QStringLiteral("^\\| ([^|]+) \\|"), QRegularExpression::MultilineOption);
    static const QRegularExpression name(QStringLiteral("`([A-Z][A-Z0-9_]+)`"));
    for (const auto &match : row.globalMatch(text.mid(from, to - from)))
        for (const auto &n : name.globalMatch(match.captured(1)))
            if (!names.contains(n.captured(1)))
                names << n.captured(1);
    return names;
}

} // namespace

// --help and --version answer with status 0 and write nothing; an unknown option or an argument
// is refused with the usage and status 2. None of them needs a display.
TEST(HostCommandLine, HelpAndVersionAnswerAndTheUnknownIsRefused)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    const HostRun help = runWithoutDisplay({QStringLiteral("--help")}, home.path());
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.status, 0) << qPrintable(help.err);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: "))) << qPrintable(help.out);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version"))) << qPrintable(help.out);
    const QStringList variables = readmeVariables();
    EXPECT_GT(variables.size(), 20);
    for (const QString &variable : variables)
        EXPECT_TRUE(help.out.contains(variable)) << "the help does not list " << qPrintable(variable);
    EXPECT_EQ(filesUnder(home.path()), QStringList());

    QFile infoFile(kBuiltBundle + QStringLiteral("/Info.json"));
    ASSERT_TRUE(infoFile.open(QIODevice::ReadOnly));
    const Json info = Json::parse(infoFile.readAll().toStdString());
    for (const char *option : {"--version", "-v"}) {
        const HostRun version = runWithoutDisplay({QString::fromLatin1(option)}, home.path());
        ASSERT_TRUE(version.finished) << option;
        EXPECT_EQ(version.status, 0) << option << qPrintable(version.err);
        EXPECT_EQ(version.out, QStringLiteral("Tarnvale ") + QString::fromStdString(info.value("short_version", "")) + '\n');
    }
    EXPECT_EQ(filesUnder(home.path()), QStringList());

    // An answer that could not be written is a failure, said on standard error.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        for (const char *option : {"--help", "--version"}) {
            const HostRun full = runWithoutDisplay({QString::fromLatin1(option)}, home.path(), QStringLiteral("/dev/full"));
            ASSERT_TRUE(full.finished) << option;
            EXPECT_EQ(full.status, 74) << option;
            EXPECT_TRUE(full.err.contains(QStringLiteral("could not be written"))) << option << qPrintable(full.err);
        }
    }

    struct Refused {
        QStringList arguments;
        const char *named;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "bogus"},
        {{QStringLiteral("-z")}, "z"},
        {{QStringLiteral("--help=yes")}, "help"},
        {{QStringLiteral("stray")}, "stray"},
        {{QStringLiteral("--version"), QStringLiteral("--frobnicate")}, "frobnicate"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(' ')));
        const HostRun refused = runWithoutDisplay(c.arguments, home.path());
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.status, 2) << qPrintable(refused.err);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("Usage: "))) << qPrintable(refused.err);
        EXPECT_TRUE(refused.err.contains(QString::fromLatin1(c.named))) << qPrintable(refused.err);
        EXPECT_TRUE(refused.out.isEmpty()) << qPrintable(refused.out);
    }
    EXPECT_EQ(filesUnder(home.path()), QStringList());

    // Qt's own options are Qt's: -platform picks the platform the run opens its window on.
    const HostRun offscreen = [&] {
        qputenv("TARNVALE_EXIT_AFTER_FIRST_FRAME", "1");
        HostRun run = runWithoutDisplay({QStringLiteral("-platform"), QStringLiteral("offscreen")}, home.path());
        qunsetenv("TARNVALE_EXIT_AFTER_FIRST_FRAME");
        return run;
    }();
    ASSERT_TRUE(offscreen.finished);
    EXPECT_EQ(offscreen.status, 0) << qPrintable(offscreen.err);
    EXPECT_TRUE(offscreen.out.contains(QStringLiteral("first frame"))) << qPrintable(offscreen.out);
}

// A display that cannot be reached at the start: one plain line and status 1, no core.
TEST(HostCommandLine, AnUnreachableDisplayEndsTheStartWithStatus1AndSaysWhy)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char *display : {"", ":97"}) {
        SCOPED_TRACE(display);
        const HostRun run = runWithoutDisplay({}, home.path(), {}, QString::fromLatin1(display));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 1) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QStringLiteral("The display cannot be reached"))) << qPrintable(run.err);
    }
}

TEST(MessageGuard, CountsQmlMessagesOnly)
{
    struct Case {
        const char *category;
        const char *file;
        const char *message;
        bool qml;
    } cases[] = {
        {"default", "qrc:/qt/qml/Tarnvale/OrdersScreen.qml", "TypeError: Cannot read property 'width' of null", true},
        {"default", nullptr, "qrc:/qt/qml/Tarnvale/OrdersScreen.qml:297:33: TypeError: Cannot read property", true},
        {"qml", "", "console.warn from a view", true},
        {"js", "", "console.error from a script", true},
        {"qt.qml.binding.removal", nullptr, "Overwriting binding on property", true},
        {"default", "channel_bridge.cpp", "[ChannelBridge] not a QML line", false},
        {"qt.network.ssl", nullptr, "The peer certificate is not trusted", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isQmlMessage(c.category, c.file, QString::fromLatin1(c.message)), c.qml) << c.message;
}

} // namespace
} // namespace tv
