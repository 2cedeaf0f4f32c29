// netextd: the VPN service daemon (run as root, normally by its systemd unit), and its
// administrator's command:  netextd --approve <extension identifier>
// the system's sleep hook:  netextd --sleep / netextd --wake
// the resolver helper:      netextd --serve-resolver SOCKET [--resolv-conf PATH]  (its own unit)
#include <algorithm>
#include <charconv>
#include <limits>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "daemon.h"
#include "daemon_internal.h"
#include "foundation/system_log.h"
#include "netext/client_protocol.h"
#include "netext/framed_socket.h"
#include "resolver_file.h"

namespace {

// The two ends of a socket pair that carries a stop signal from the handler into the event loop:
// the handler writes to [1], and a notifier in main watches [0]. Both are -1 until main makes the
// pair, which has to come before the handlers are installed.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt any code, even an allocation or a held lock, so the handler does one
// write(), which is async-signal-safe, and leaves the shutdown to the loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// Hands back 2 so that callers can return it as the exit code: 2 stands for a wrong command line,
// 1 for a service that cannot be reached, refuses or fails to start.
int usage()
{
    std::fprintf(stderr,
                 "usage: netextd [--socket PATH] [--state-dir DIR] [--allow-uid UID]... [--allow-group GROUP]...\n"
                 "               [--provider ID=PROGRAM]...\n"
                 "               [--default-provider PROGRAM] [--applications-dir DIR]... [--dns auto|resolved|file]\n"
                 "               [--resolv-conf PATH] [--resolver-helper SOCKET] [--start-timeout-ms N]\n"
                 "               [--stop-timeout-ms N] [--frame-timeout-ms N] [--idle-timeout-ms N]\n"
                 "               [--settings-interval-ms N]\n"
                 "       netextd [--socket PATH] --approve EXTENSION_ID\n"
                 "       netextd [--socket PATH] --sleep | --wake     (from the system's sleep hook)\n"
                 "       netextd --serve-resolver SOCKET [--resolv-conf PATH]\n");
    return 2;
}

// The value of a numeric option, within [least, most]; none (said on standard error) otherwise.
std::optional<long long> numberOption(const std::string &option, const std::string &text, long long least, long long most)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    // from_chars takes no leading space or plus sign, and `stop == end` refuses what follows the
    // digits: "5000ms" gives 5000 but stops at the m. A number too large for long long comes back
    // as an error, not wrapped round.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (!text.empty() && error == std::errc() && stop == end && value >= least && value <= most)
        return value;
    std::fprintf(stderr, "netextd: %s takes a whole number from %lld to %lld, not \"%s\"\n", option.c_str(), least, most,
                 text.c_str());
    return std::nullopt;
}

// Sends one request of the administrator or the system's sleep hook to the running service
// (it checks that the sender is root); prints `done` when it was accepted.
int adminRequest(QCoreApplication &app, const std::string &socketPath, tv::Json request, const std::string &done)
{
    auto socket = tv::netext::FramedSocket::connectTo(socketPath);
    if (!socket) {
        std::fprintf(stderr, "netextd is not running at %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    // Failure until a reply without an error says otherwise: a closed connection and the timeout
    // both leave it at 1.
    int status = 1;
    // The callbacks hold references to locals, so the loop that runs them has to end before this
    // function returns. Messages of another kind are passed over and the wait goes on.
    socket->onMessage = [&](const tv::Json &message) {
        if (message.value("kind", "") != tv::netext::kReplyKind)
            return;
        if (message.contains("error"))
            std::fprintf(stderr, "%s\n", message["error"].value("description", std::string("refused")).c_str());
        else
            status = 0;
        app.quit();
    };
    socket->onClosed = [&](const std::string &) { app.quit(); };
    request["id"] = 1;
    socket->send(request);
    // Bounds the wait at 15 seconds for a service that takes the connection but does not answer.
    // The command then ends with 1 and prints nothing.
    QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    app.exec();
    if (status == 0)
        std::printf("%s\n", done.c_str());
    return status;
}

// The resolver helper runs before anything else of the service is set up: it only ever writes
// the one file.
std::optional<int> resolverHelper(int argc, char **argv)
{
    // The option is looked for at any position first, so that every other command line falls
    // through to main's own parser.
    if (std::none_of(argv + 1, argv + argc, [](const char *a) { return std::strcmp(a, "--serve-resolver") == 0; }))
        return std::nullopt;
    std::string socket, path = tv::netextd::NetworkOptions().resolvConf;
    // Options go in pairs, the name at i and its value at i + 1. Only these two are taken in this
    // mode: adding `--dns file`, or leaving the last value out, gives the usage text.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if ((arg != "--serve-resolver" && arg != "--resolv-conf") || i + 1 >= argc)
            return usage();
        (arg == "--serve-resolver" ? socket : path) = argv[i + 1];
    }
    return tv::netextd::serveResolverHelper(socket, path);
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the application object is made: the helper's mode uses neither it nor the
    // daemon's options.
    if (const auto helped = resolverHelper(argc, argv))
        return *helped;
    QCoreApplication app(argc, argv);
    tv::netextd::DaemonOptions options;
    // The client commands are only noted while parsing and run after the loop, so --socket counts
    // wherever it stands. --approve goes before --sleep and --wake; of those two the last one
    // given holds.
    std::string approveId;
    std::optional<tv::Json> power;
    bool defaultDirs = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not read it as an option. A value that starts
        // with dashes is taken as it is; a missing one ends the process with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::exit(usage());
            }
            return argv[++i];
        };
        if (arg == "--socket")
            options.socketPath = value();
        else if (arg == "--state-dir")
            options.stateDir = value();
        else if (arg == "--allow-uid") {
            // (uid_t)-1 names no user.
            const auto uid = numberOption(arg, value(), 0, 4294967294LL);
            if (!uid)
                return usage();
            options.allowedUids.insert(unsigned(*uid));
        } else if (arg == "--allow-group") {
            const std::string name = value();
            // Looked up once, at start: a group made or renumbered later counts only after a
            // restart. The result is in storage the C library reuses, so just the number is kept.
            const group *g = ::getgrnam(name.c_str());
            if (!g) {
                std::fprintf(stderr, "netextd: no group %s\n", name.c_str());
                return 2;
            }
            options.allowedGids.insert(unsigned(g->gr_gid));
        } else if (arg == "--provider") {
            const std::string v = value();
            // Split at the first '=', so the program's path may hold more of them: `a=/opt/x=y`
            // gives the identifier `a` and the program `/opt/x=y`.
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                return usage();
            options.providers[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (arg == "--default-provider")
            options.defaultProvider = value();
        else if (arg == "--applications-dir") {
            // The first use drops the default folders and later ones add to the list:
            // `--applications-dir /a --applications-dir /b` leaves /a and /b alone.
            if (defaultDirs)
                options.applicationDirs.clear();
            defaultDirs = false;
            options.applicationDirs.push_back(value());
        } else if (arg == "--dns")
            options.network.dnsMode = value();
        else if (arg == "--resolv-conf")
            options.network.resolvConf = value();
        else if (arg == "--resolver-helper")
            options.network.resolverHelper = value();
        else if (int *limit = arg == "--settings-interval-ms" ? &options.settingsIntervalMs
                     : arg == "--start-timeout-ms"            ? &options.startTimeoutMs
                     : arg == "--stop-timeout-ms"             ? &options.stopTimeoutMs
                     : arg == "--frame-timeout-ms"            ? &options.frameTimeoutMs
                     : arg == "--idle-timeout-ms"             ? &options.idleTimeoutMs
                                                              : nullptr) {
            // The upper bound is what makes the cast to int below lossless; the lower one refuses
            // 0 and negative times.
            const auto ms = numberOption(arg, value(), 1, std::numeric_limits<int>::max());
            if (!ms)
                return usage();
            *limit = int(*ms);
        } else if (arg == "--approve")
            approveId = value();
        else if (arg == "--sleep")
            power = tv::netext::clientRequest<tv::netext::ClientKind::Sleep>();
        else if (arg == "--wake")
            power = tv::netext::clientRequest<tv::netext::ClientKind::Wake>();
        else
            return usage();
    }
    if (!approveId.empty())
        return adminRequest(app, options.socketPath, tv::netext::clientRequest<tv::netext::ClientKind::Approve>(approveId),
                            "approved " + approveId);
    if (power)
        return adminRequest(app, options.socketPath, *power, (*power)["kind"].get<std::string>() + " passed on");
    // Standard error is the service's log: the journal under its unit, the run's log file under
    // scripts/run. Through syslog as well, the journal would hold every line twice.
    tv::SystemLog::setSyslogEnabled(false);
    // Only a warning: the start goes on without root.
    if (::geteuid() != 0)
        std::fprintf(stderr, "netextd: not running as root; tunnels will not start\n");
    if (options.defaultProvider.empty()) {
        // The provider that ships next to the service.
        const std::string sibling = QCoreApplication::applicationDirPath().toStdString() + "/kelvarn";
        // A sibling that is missing or not executable leaves the option empty. One named on the
        // command line is not replaced.
        if (::access(sibling.c_str(), X_OK) == 0)
            options.defaultProvider = sibling;
    }

    // Before the socket appears: a stop asked for as soon as it is there is kept for the loop.
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // A write to a peer that has gone then fails with EPIPE instead of ending the service and its
    // sessions.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared after the application and before the notifier, so it is destroyed between them: the
    // notifier's callback, which refers to it, goes first.
    tv::netextd::Daemon daemon(options);
    std::string error;
    if (!daemon.start(&error)) {
        std::fprintf(stderr, "netextd: %s\n", error.c_str());
        return 1;
    }
    tv::netextd::log(tv::netextd::describeDnsWay(options.network));
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        // The signal's byte is not read, so the socket stays readable and the notifier would fire
        // at each pass of the loop. Turned off here, it starts the shutdown once; a further signal
        // only adds a byte.
        signalNotifier.setEnabled(false);
        // The loop has to keep running while the daemon shuts down: it is left when the daemon
        // calls back.
        daemon.shutdown([&] { app.quit(); });
    });
    return app.exec();
}
