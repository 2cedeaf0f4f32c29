// netextd towards the providers it starts and the work it takes off its loop: a provider's output
// in the service's log, a provider's environment, descriptors a user brings in at once, and the
// encoding of a user's large saved configurations.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "daemon.h"
#include "provider_process.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

// Far above what is encoded at once, and well within what one message may carry.
constexpr std::size_t kLargeBytes = 6u << 20;
// A line longer than the relay takes as one.
constexpr std::size_t kMaxLongLine = 5000;

// As the user running it: saves a configuration, starts it with `config` as the hand-over's
// text and `dataHome` as the client's data folder, waits until it runs, stops it and waits until
// it ended. The configuration's identifier, or what went wrong.
Json runSession(const std::string &path, const Json &config, const std::string &dataHome)
{
    const int s = test::connectTo(path);
    // Up to half a minute: on a busy machine five system extensions may take long to start, and
    // what the tests here measure is processor time, not how long the wait took.
    const auto waitStatus = [&](int wanted) {
        for (int i = 0; i < 30; ++i)
            for (const Json &m : test::receive(s, 1))
                if (m.value("kind", "") == "status" && m.value("status", 0) == wanted)
                    return true;
        return false;
    };
    const std::optional<std::string> saved =
        test::helloSaveStart(path, s, Json{{"dataHome", dataHome}, {"options", {{"config", config.dump()}}}});
    if (!saved)
        return Json{{"failed", "not saved"}};
    const std::string identifier = *saved;
    if (!waitStatus(3))
        return Json{{"failed", "not started"}};
    test::sendMessage(s, Json{{"kind", "stop"}, {"id", 4}, {"identifier", identifier}});
    if (!waitStatus(1))
        return Json{{"failed", "not stopped"}};
    ::close(s);
    return identifier;
}

std::string readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The text after `marker` on each line of `text` that holds it.
std::vector<std::string> linesAfter(const std::string &text, const std::string &marker)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find(marker); at != std::string::npos)
            out.push_back(line.substr(at + marker.size()));
    return out;
}

// Processor time of the process `pid` in clock ticks: of its main thread (the event loop), or of
// all its other threads.
long long processorTicks(qint64 pid, bool loop)
{
    long long ticks = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if ((tid.toLongLong() == pid) != loop)
            continue;
        const std::string stat = readAll(tasks + "/" + tid + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stoll(field);
    }
    return ticks;
}

// The service started with its log in `logFile`, serving `kNobody`, with the approved system
// extension (whose output it relays).
bool startRelaying(test::NetextdInstance &daemon, const QString &logFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARNVALE_SYSLOG_FILE", logFile);
    daemon.process().setProcessEnvironment(env);
    if (!daemon.start({QStringLiteral("--allow-uid"), QString::number(test::kNobody)}))
        return false;
    std::ofstream(daemon.stateDir().toStdString() + "/extensions/x.json") << R"({"approved": true})";
    return true;
}

// Whether the log says that each of these sessions ended (after its output was relayed).
bool endsLogged(const QString &logFile, const std::vector<std::string> &identifiers)
{
    return test::waitUntil(
        [&] {
            const std::string logged = readAll(logFile);
            return std::all_of(identifiers.begin(), identifiers.end(), [&](const std::string &id) {
                return logged.find("the provider of " + id + " ended") != std::string::npos;
            });
        },
        30000);
}

} // namespace

TEST_F(NetextdTest, AProvidersOutputIsRelayedUnderItsSessionAndUserWithAnAllowListedEnvironment)
{
    const QString logFile = daemon.root() + "/netextd.log";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARNVALE_SYSLOG_FILE", logFile);
    env.insert("TARNVALE_SYSTEM_CONTAINERS", daemon.root() + "/system");
    env.insert("TARNVALE_TEST_SERVICE_ONLY", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/service-bus");
    env.insert("LD_PRELOAD", "");
    daemon.process().setProcessEnvironment(env);
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(test::kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    const std::string longLine(kMaxLongLine, 'x');
    const Json config{{"settings", test::kTunnelSettings}, {"say", "hello\x01there\nsecond line\n" + longLine + "\nno line end"}};
    // What the starting process's side gets: its own standard error, in a file the user may write.
    const std::string userErrors = "/tmp/tarnvale-provider-errors-" + std::to_string(::getpid());
    ::unlink(userErrors.c_str());
    const int errors = ::open(userErrors.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    ASSERT_EQ(::fchown(errors, test::kNobody, test::kNobody), 0);

    const std::set<std::string> anyProvider{"PATH",         "LANG",         "LANGUAGE",      "TZ",
                                            "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TARNVALE_PROVIDER_FD"};
    const std::set<std::string> appExtension{"HOME", "USER", "LOGNAME", "XDG_DATA_HOME"};
    const struct {
        const char *name;
        uid_t uid;
        bool systemExtension; // started by the service as root, its output in the service's log
    } cases[] = {{"a user's app extension", test::kNobody, false}, {"the approved system extension", 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.systemExtension)
            std::ofstream(daemon.stateDir().toStdString() + "/extensions/x.json") << R"({"approved": true})";
        const Json identifier = test::runAsUser(c.uid, [&] {
            ::dup2(errors, 2);
            return runSession(path, config, "/home/someone/.local/share");
        });
        ASSERT_TRUE(identifier.is_string() && identifier.get<std::string>().size() == 24) << identifier.dump();
        const std::string prefix = "[provider " + identifier.get<std::string>() + " uid " + std::to_string(c.uid) + "] ";
        std::vector<std::string> relayed;
        std::string listing;
        if (c.systemExtension) {
            ASSERT_TRUE(test::waitUntil([&] { return !linesAfter(readAll(logFile), prefix + "no line end").empty(); }, 3000))
                << readAll(logFile);
            relayed = linesAfter(readAll(logFile), prefix);
            // Both streams, each line on its own behind the prefix; nothing unprefixed or raw.
            EXPECT_EQ(std::count(relayed.begin(), relayed.end(), "hello?there"), 2);
            EXPECT_EQ(std::count(relayed.begin(), relayed.end(), "second line"), 2);
            EXPECT_EQ(std::count(relayed.begin(), relayed.end(), std::string(netextd::kMaxRelayedLineBytes, 'x') + " [cut]"), 2);
            EXPECT_EQ(std::count(relayed.begin(), relayed.end(), std::string(kMaxLongLine - netextd::kMaxRelayedLineBytes, 'x')),
                      2);
            const auto listed = std::find_if(relayed.begin(), relayed.end(),
                                             [](const std::string &l) { return l.rfind("environment:", 0) == 0; });
            ASSERT_NE(listed, relayed.end());
            listing = *listed;
        } else {
            // The user's own provider writes where its starter does; the service relays none of it.
            const auto lines = linesAfter(readAll(QString::fromStdString(userErrors)), "environment:");
            ASSERT_EQ(lines.size(), 1u) << readAll(QString::fromStdString(userErrors));
            listing = "environment:" + lines[0];
            EXPECT_TRUE(linesAfter(readAll(logFile), prefix).empty()) << readAll(logFile);
        }
        std::set<std::string> names;
        std::istringstream words(listing.substr(12));
        for (std::string word; words >> word;)
            names.insert(word);
        for (const char *needed : {"PATH", "TARNVALE_PROVIDER_FD"})
            EXPECT_TRUE(names.contains(needed)) << needed;
        if (!c.systemExtension) {
            for (const char *needed : {"HOME", "XDG_DATA_HOME"})
                EXPECT_TRUE(names.contains(needed)) << needed;
        }
        for (const std::string &name : names)
            EXPECT_TRUE(anyProvider.contains(name) || name.rfind("LC_", 0) == 0
                        || (c.systemExtension ? name == "TARNVALE_SYSTEM_CONTAINERS" : appExtension.contains(name)))
                << name << " reached the provider";
        EXPECT_EQ(names.contains("TARNVALE_SYSTEM_CONTAINERS"), c.systemExtension);
    }
    ::close(errors);
    ::unlink(userErrors.c_str());
}

TEST_F(NetextdTest, ALargeStoreIsLoadedAndSavedAgainOffTheLoop)
{
    ASSERT_TRUE(daemon.start());
    auto c = client(QStringLiteral("b.large"));
    const auto saved = saveConfiguration(*c, Json{{"blob", std::string(kLargeBytes, 'x')}});
    const std::string path = daemon.socketPath().toStdString();
    const Json again{{"identifier", saved.identifier.toStdString()},
                     {"localizedDescription", "T"},
                     {"enabled", true},
                     {"protocol",
                      {{"providerBundleIdentifier", "x"},
                       {"serverAddress", "x"},
                       {"providerConfiguration", {{"config", std::string(kLargeBytes, 'y')}}}}}};
    // Loads and saves of it again, one after the other, each timed from request to reply.
    std::vector<qint64> took;
    std::thread heavy([&] {
        const int s = test::connectTo(path);
        // A busy machine (or a sanitizer) may take seconds over one of them.
        const timeval patience{60, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        const auto ask = [&](const Json &m) {
            const std::string b = netext::encodeMessage(m);
            return ::send(s, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
        };
        ask(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.large"}});
        test::receive(s, 1);
        const std::string save = netext::encodeMessage(Json{{"kind", "save"}, {"id", 2}, {"manager", again}});
        for (int i = 0; i < 6; ++i) {
            QElapsedTimer timer;
            timer.start();
            const bool sent = i % 2 ? ask(Json{{"kind", "load"}, {"id", 3}})
                                    : ::send(s, save.data(), save.size(), MSG_NOSIGNAL) == ssize_t(save.size());
            const auto reply = test::receive(s, 1);
            if (!sent || reply.size() != 1 || reply[0].contains("error"))
                break;
            took.push_back(timer.elapsed());
        }
        ::close(s);
    });
    // The machine may be busy, so not the time the loop was held but whose processor time the
    // work took: the worker's, not the loop's (which only copies bytes in and out).
    const qint64 pid = daemon.process().processId();
    const long long loopBefore = processorTicks(pid, true), workersBefore = processorTicks(pid, false);
    heavy.join();
    ASSERT_EQ(took.size(), 6u) << "a load or save of the large store failed";
    const long long loop = processorTicks(pid, true) - loopBefore, workers = processorTicks(pid, false) - workersBefore;
    EXPECT_LT(loop * 2, workers) << "ticks of processor time on the loop " << loop << ", on the workers " << workers;
    // What was saved last is what is kept.
    const auto listed = test::awaitTask(c->loadAllFromPreferences());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ((*listed[0].protocolConfiguration->providerConfiguration)["config"], std::string(kLargeBytes, 'y'));
}

TEST_F(NetextdTest, AUsersProviderOutputIsBoundedOverItsSessionsAndCleanedOfControlsAndDirectionMarks)
{
    const QString logFile = daemon.root() + "/netextd.log";
    // The service relays only the output of the provider it starts itself: the system extension.
    ASSERT_TRUE(startRelaying(daemon, logFile));
    const std::string path = daemon.socketPath().toStdString();
    // C1 controls (NEL, CSI), a bidi override and isolates, then empty and one-byte lines without end.
    const std::string marks = "c1 \u0085|\u009b|\u202e|\u202a|\u2066|\u2069| caf\u00e9";
    const std::string flood = marks + "\n" + std::string(300000, '\n') + [] {
        std::string ones;
        for (int i = 0; i < 100000; ++i)
            ones += "x\n";
        return ones;
    }();
    const Json config{{"settings", test::kTunnelSettings}, {"say", flood}};
    // Two sessions of one user share its allowance; another user's comes through after them.
    const Json otherConfig{{"settings", test::kTunnelSettings}, {"say", "another user's line\n"}};
    std::vector<std::string> identifiers;
    QElapsedTimer took;
    took.start();
    for (const uid_t uid : {test::kNobody, test::kNobody, uid_t(0)}) {
        const Json identifier =
            test::runAsUser(uid, [&] { return runSession(path, uid ? config : otherConfig, "/home/someone/.local/share"); });
        ASSERT_TRUE(identifier.is_string()) << identifier.dump();
        identifiers.push_back(identifier.get<std::string>());
        // The session's end is logged once its output has been relayed.
        ASSERT_TRUE(endsLogged(logFile, {identifiers.back()}));
    }
    const std::string logged = readAll(logFile);
    std::size_t relayedBytes = 0, relayedLines = 0, notes = 0;
    const auto prefix = [](const std::string &id) { return "[provider " + id + " uid 0] "; };
    for (const std::string &id : {identifiers[0], identifiers[1]}) {
        for (const std::string &line : linesAfter(logged, "")) {
            if (line.find(prefix(id)) == std::string::npos)
                continue;
            // The whole record as the log holds it: the log's own header and line end too.
            relayedBytes += line.size() + 1;
            ++relayedLines;
            notes += line.ends_with(prefix(id) + "more output dropped");
        }
    }
    // Every line costs what the log writes of it, a drop's notice too, and the two sessions share
    // one allowance, which comes back at its size an hour while they run (seconds under a
    // sanitizer).
    const std::size_t refilled = std::size_t(double(took.elapsed()) / 3600000.0 * netextd::kMaxRelayedBytesPerUser) + 1;
    EXPECT_LE(relayedBytes, netextd::kMaxRelayedBytesPerUser + refilled) << relayedLines << " lines relayed";
    EXPECT_GE(relayedBytes, netextd::kMaxRelayedBytesPerUser / 2) << relayedLines << " lines relayed";
    EXPECT_LE(notes, 2u);
    EXPECT_LT(std::size_t(QFileInfo(logFile).size()), 3 * netextd::kMaxRelayedBytesPerUser) << "bytes of log";
    const auto first = linesAfter(logged, prefix(identifiers[0]));
    // On standard output at least (the error stream's copy may come once the allowance is spent).
    EXPECT_GE(std::count(first.begin(), first.end(), "c1 ?|?|?|?|?|?| caf\u00e9"), 1) << (first.empty() ? "" : first.front());
    const auto other = linesAfter(logged, prefix(identifiers[2]));
    EXPECT_EQ(std::count(other.begin(), other.end(), "another user's line"), 2) << other.size() << " lines of the other user";
}

// Five sessions of the approved system extension write nothing but empty lines as fast as they
// can: none is relayed, and they cost the service little more processor time than five quiet
// sessions (not ten million lines to count and format).
TEST_F(NetextdTest, EmptyLinesOfManySystemExtensionSessionsCostTheServiceLittle)
{
    const QString logFile = daemon.root() + "/netextd.log";
    ASSERT_TRUE(startRelaying(daemon, logFile));
    const std::string path = daemon.socketPath().toStdString();
    const qint64 pid = daemon.process().processId();
    constexpr int kSessions = 5;
    // The service's processor time over five sessions at once that say `say` at their start, until
    // all of them ended; -1 when one failed.
    std::vector<std::string> identifiers;
    const auto spentOn = [&](const std::string &say) -> long long {
        const Json config{{"settings", test::kTunnelSettings}, {"say", say}};
        const long long before = processorTicks(pid, true) + processorTicks(pid, false);
        std::vector<std::unique_ptr<test::AsUser>> sessions;
        for (int i = 0; i < kSessions; ++i)
            sessions.push_back(std::make_unique<test::AsUser>(
                test::kNobody, [&] { return runSession(path, config, "/home/someone/.local/share"); }));
        identifiers.clear();
        for (auto &session : sessions) {
            const Json identifier = session->result();
            if (!identifier.is_string()) {
                ADD_FAILURE() << "a session ended early: " << identifier.dump();
                return -1;
            }
            identifiers.push_back(identifier.get<std::string>());
        }
        // Each session's output is relayed before its end is logged.
        const bool ended = endsLogged(logFile, identifiers);
        return ended ? processorTicks(pid, true) + processorTicks(pid, false) - before : -1;
    };
    const long long quiet = spentOn("a line\n");
    ASSERT_GE(quiet, 0);
    // A mebibyte of them on each of its two streams, per session.
    const long long flooded = spentOn(std::string(1u << 20, '\n'));
    ASSERT_GE(flooded, 0);
    const std::string logged = readAll(logFile);
    for (const std::string &id : identifiers) {
        const auto relayed = linesAfter(logged, "[provider " + id + " uid 0] ");
        EXPECT_EQ(std::count(relayed.begin(), relayed.end(), ""), 0) << id;
    }
    std::printf("ticks of processor time for %d sessions: %lld quiet, %lld flooding\n", kSessions, quiet, flooded);
    // A second at most for ten mebibytes of empty lines (reading them from the pipes, mostly): a
    // scan, not a line each to count and format (which took twenty). A sanitizer's checks of every
    // access cost a multiple of that, so the bound there is three.
#ifdef TARNVALE_SANITIZED
    constexpr long long kSeconds = 3;
#else
    constexpr long long kSeconds = 1;
#endif
    EXPECT_LT(flooded - quiet, kSeconds * ::sysconf(_SC_CLK_TCK)) << quiet << " ticks quiet, " << flooded << " flooding";
}

TEST(OutputRelayCleaning, ControlsDirectionMarksAndBrokenUtf8BecomeQuestionMarks)
{
    const struct {
        std::string raw;
        std::string clean;
    } cases[] = {
        {"plain text, caf\u00e9 \u4e2d\U0001F600", "plain text, caf\u00e9 \u4e2d\U0001F600"},
        {"tab\there\x1b[31mred\x7f", "tab?here?[31mred?"},
        {"\u0080\u0085\u009b\u009f\u00a0", "????\u00a0"},
        {"\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200f", "?????????\u200f"},
        {"\x9b"
         "1m \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x80",
         "?1m ?? ??? ???? ??"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(netextd::cleanLogText(c.raw), c.clean) << c.raw;
}

TEST_F(NetextdTest, AnotherUserIsAnsweredAtOnceWhileALargeStoreIsFirstRead)
{
    // Stores of 26 MiB in many texts (within the user's limits), as an earlier run left them; one
    // host bundle's answer stays within what a message may carry.
    const QString users = daemon.stateDir() + "/users/0";
    ASSERT_TRUE(QDir().mkpath(users));
    for (const char *bundle : {"b.large", "b.large.too"}) {
        std::ofstream out((users + "/" + bundle + ".json").toStdString());
        out << R"({"managers":[{"identifier":"LARGE","localizedDescription":"T","enabled":true,"protocol":)"
            << R"({"providerBundleIdentifier":"x","serverAddress":"x","providerConfiguration":{"nodes":[)";
        for (int i = 0; i < 100000; ++i)
            out << (i ? "," : "") << '"' << std::string(128, char('a' + i % 26)) << '"';
        out << "]}}}]}";
    }
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(test::kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    int ready[2], go[2], said[2];
    ASSERT_TRUE(::pipe(ready) == 0 && ::pipe(go) == 0 && ::pipe(said) == 0);
    const pid_t other = ::fork();
    if (other == 0) {
        // Connected and greeted before the large read begins; then asks again and again.
        if (::setgid(test::kNobody) != 0 || ::setuid(test::kNobody) != 0)
            ::_exit(3);
        const int s = test::connectTo(path);
        test::sendMessage(s, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
        const bool greeted = test::receive(s, 1).size() == 1;
        char byte = greeted ? '!' : '-';
        [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
        n = ::read(go[0], &byte, 1);
        long long slowest = 0;
        int late = 0;
        QElapsedTimer probing;
        probing.start();
        for (int i = 0; greeted && probing.elapsed() < 1000; ++i) {
            QElapsedTimer answer;
            answer.start();
            const bool answered = test::sendMessage(s, Json{{"kind", "load"}, {"id", 2 + i}}) && test::receive(s, 1).size() == 1;
            const long long took = answered ? answer.elapsed() : 5000;
            slowest = std::max(slowest, took);
            late += took > 50;
        }
        const std::string text = std::to_string(greeted ? slowest : 5000) + " " + std::to_string(late);
        n = ::write(said[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(said[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '!');
    const int s = test::connectTo(path);
    const timeval patience{60, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    test::sendMessage(s, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.large"}});
    ASSERT_EQ(test::receive(s, 1).size(), 1u);
    // The first request of the user reads its store.
    test::sendMessage(s, Json{{"kind", "load"}, {"id", 2}});
    [[maybe_unused]] auto n = ::write(go[1], "!", 1);
    const auto listed = test::receive(s, 1);
    char text[32] = {};
    n = ::read(said[0], text, sizeof text - 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    ::close(s);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0]["managers"].size(), 1u);
    EXPECT_EQ(listed[0]["managers"][0]["identifier"], "LARGE");
    // A read on the loop holds every answer for the whole read (over half a second here); a busy
    // machine may delay a rare answer past 50 ms by scheduling alone.
    long long slowest = 5000;
    int late = 0;
    std::sscanf(text, "%lld %d", &slowest, &late);
    EXPECT_LE(late, 2) << "answers of the other user over 50 ms while the store was read";
    EXPECT_LE(slowest, 250) << "ms for the other user's slowest answer while the store was read";
}

TEST_F(NetextdTest, AStoreThatNoConnectionOrSessionUsesIsLetGoAndReadAfreshLater)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--idle-timeout-ms"), QStringLiteral("300")}));
    const std::string path = daemon.socketPath().toStdString();
    const Json hello{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}};
    const Json manager{
        {"identifier", ""},
        {"localizedDescription", "T"},
        {"enabled", true},
        {"protocol", {{"providerBundleIdentifier", "x"}, {"serverAddress", "x"}, {"providerConfiguration", nullptr}}}};
    const auto saved = test::exchange(path, {hello, Json{{"kind", "save"}, {"id", 2}, {"manager", manager}}}, 2);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_TRUE(saved[1].contains("manager")) << saved[1].dump();
    // Changed behind the service's back: only a store read afresh shows it.
    {
        std::ofstream out((daemon.stateDir() + "/users/0/b.one.json").toStdString(), std::ios::trunc);
        out << R"({"managers":[]})";
    }
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto listed = test::exchange(path, {hello, Json{{"kind", "load"}, {"id", 2}}}, 2);
            return listed.size() == 2 && listed[1]["managers"] == Json::array();
        },
        5000));
}
