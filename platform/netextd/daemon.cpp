#include "daemon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include "client_messages.h"
#include "daemon_internal.h"
#include "dns_restore.h"
#include "foundation/fd_write.h"
#include "foundation/system_log.h"
#include "netext/descriptor_closer.h"
#include "netext/frame_parser.h"
#include "netext/provider_protocol.h"
#include "network_queue.h"
#include "provider_process.h"
#include "socket_mark.h"

namespace tv::netextd {

void log(const std::string &text) { SystemLog::notice(QStringLiteral("netextd"), QString::fromStdString("[netextd] " + text)); }

std::size_t logBytes(const std::string &text)
{
    return SystemLog::record(QStringLiteral("netextd"), LogLevel::Default, QString::fromStdString("[netextd] " + text)).size();
}

bool makeDir(const std::string &path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        ::chmod(path.c_str(), mode);
        return true;
    }
    return false;
}

bool readText(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

Json readJsonFile(const std::string &path)
{
    std::string text;
    if (!readText(path, &text))
        return nullptr;
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json() : value;
}

namespace {

// The start time of a process, to tell it from a later one with the same id.
std::string processStartTime(long long pid)
{
    std::string stat;
    if (pid <= 0 || !readText("/proc/" + std::to_string(pid) + "/stat", &stat))
        return {};
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return field;
    return {};
}

// The real owner of the process `pid`, or -1.
long long processOwner(long long pid)
{
    std::string status;
    if (pid <= 0 || !readText("/proc/" + std::to_string(pid) + "/status", &status))
        return -1;
    const auto at = status.find("\nUid:");
    return at == std::string::npos ? -1 : std::strtoll(status.c_str() + at + 5, nullptr, 10);
}

} // namespace

Daemon::Daemon(DaemonOptions options)
    : m_options(std::move(options)),
      m_closer(std::make_unique<netext::DescriptorCloser>(kMaxPendingClosesPerUser)),
      m_parser(std::make_unique<netext::FrameParser>()),
      m_storeWorker(std::make_unique<netext::FrameParser>()),
      // A user's bucket: the changes at the bounds one session may make at once, then one an interval.
      m_networkWorker(std::make_unique<netext::FrameParser>()),
      m_networkQueue(std::make_unique<NetworkQueue>(kSettingsBurst * kMaxChangeOperations, kSettingsBurst,
                                                    std::chrono::milliseconds(std::max(1, m_options.settingsIntervalMs)))),
      // Anywhere in the span: a socket marked in an earlier run is unlikely to meet its mark again.
      m_nextMark(unsigned(std::random_device()()))
{
}

Daemon::~Daemon()
{
    // The records' writes and removals asked for so far are done first; what is written from
    // here on is written at once.
    std::promise<void> written;
    m_networkWorker->submitWork([&written] { written.set_value(); }, {});
    written.get_future().wait();
    m_networkWorker.reset();
    for (auto &[id, session] : m_sessions) {
        if (session->process) {
            session->process->disconnect();
            session->process->kill();
            session->process->waitForFinished(1000);
        } else {
            killProvider(session.get());
        }
        for (const Json &record : leftNetworks(session.get()))
            TunnelNetwork::teardown(record);
        if (session->exitFd >= 0)
            ::close(session->exitFd);
        ::unlink((m_options.stateDir + "/sessions/" + id + ".json").c_str());
    }
    // Ended sessions' networks still being removed.
    m_networkQueue->drain();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_options.socketPath.c_str());
    }
}

bool Daemon::start(std::string *error)
{
    for (const std::string &dir : {m_options.stateDir, m_options.stateDir + "/users", m_options.stateDir + "/sessions",
                                   m_options.stateDir + "/extensions"})
        if (!makeDir(dir, 0700)) {
            *error = "cannot make " + dir + ": " + std::strerror(errno);
            return false;
        }
    if (m_options.network.stateDir.empty())
        m_options.network.stateDir = m_options.stateDir;
    recoverLeftovers();
    m_pendingRestores = new PendingRestores(m_options.network.stateDir, this);
    m_pendingRestores->retry();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_options.socketPath.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long";
        return false;
    }
    // Bound under a temporary name and renamed once listening, so a client never finds a socket
    // that refuses connections.
    const std::string temporary = m_options.socketPath + ".new";
    if (temporary.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(temporary.c_str());
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listenFd, 64) != 0
        // Anyone may connect; who is served is decided by the peer's credentials.
        || ::chmod(temporary.c_str(), 0666) != 0 || ::rename(temporary.c_str(), m_options.socketPath.c_str()) != 0) {
        *error = "cannot listen on " + m_options.socketPath + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, [this] { accept(); });
    m_sweepTimer = new QTimer(this);
    m_sweepTimer->setInterval(std::clamp(std::min(m_options.frameTimeoutMs, m_options.idleTimeoutMs) / 4, 20, 1000));
    connect(m_sweepTimer, &QTimer::timeout, this, [this] { sweepClients(); });
    m_sweepTimer->start();
    log("listening on " + m_options.socketPath);
    return true;
}

void Daemon::recoverLeftovers()
{
    const std::string dir = m_options.stateDir + "/sessions";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> files;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            files.push_back(dir + "/" + name);
        // A record's write that a crash cut short: the record before it still stands.
        else if (name.find(".json.") != std::string::npos)
            ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
    for (const std::string &file : files) {
        const Json record = readJsonFile(file);
        if (record.is_object()) {
            const long long pid = record.value("pid", 0LL);
            // Only the provider this record names, not a later process with its id.
            if (pid > 0 && !record.value("pidStart", std::string()).empty()
                && processStartTime(pid) == record.value("pidStart", std::string()))
                ::kill(pid_t(pid), SIGKILL);
            if (record.contains("network"))
                TunnelNetwork::teardown(record["network"]);
            log("tore down the network of an earlier session: " + file);
        }
        ::unlink(file.c_str());
    }
}

int Daemon::status(const std::string &identifier) const
{
    const auto it = m_statuses.find(identifier);
    return it == m_statuses.end() ? 1 : it->second;
}

void Daemon::setStatus(const std::string &identifier, int value)
{
    if (status(identifier) == value)
        return;
    m_statuses[identifier] = value;
    const auto session = m_sessions.find(identifier);
    if (session == m_sessions.end())
        return;
    const Json event{{"kind", netext::kStatusKind}, {"identifier", identifier}, {"status", value}};
    for (const auto &c : m_clients)
        if (c->uid == session->second->uid && c->bundle == session->second->bundle)
            c->socket->send(event);
}

void Daemon::writeSessionRecord(const Session &session, const Json *network, std::function<void()> written) const
{
    Json record{{"identifier", session.identifier}, {"uid", session.uid}};
    if (session.pid > 0) {
        record["pid"] = session.pid;
        record["pidStart"] = processStartTime(session.pid);
    }
    if (network)
        record["network"] = *network;
    else if (session.network)
        record["network"] = session.network->record();
    auto write = [path = m_options.stateDir + "/sessions/" + session.identifier + ".json", record = std::move(record)] {
        replaceFileContents(path, record.dump());
    };
    // A sync of the disk may take long: not on the loop.
    if (m_networkWorker)
        return m_networkWorker->submitWork(
            std::move(write), written ? std::move(written) : [] {});
    write();
    if (written)
        written();
}

void Daemon::removeSessionRecord(const std::string &identifier) const
{
    auto remove = [path = m_options.stateDir + "/sessions/" + identifier + ".json"] { ::unlink(path.c_str()); };
    if (m_networkWorker)
        return m_networkWorker->submitWork(std::move(remove), [] {});
    remove();
}

void Daemon::startSession(Client *client, long long id, const Json &manager, const Json &request)
{
    const Json options = request["options"];
    const std::string identifier = manager["identifier"].get<std::string>();
    if (!manager.value("enabled", false))
        return replyError(client, id, kVpnDomain, kConfigurationDisabled, "The VPN configuration is disabled");
    if (!manager["protocol"].is_object())
        return replyError(client, id, kVpnDomain, kConfigurationInvalid, "The VPN configuration has no provider");
    if (m_sessions.contains(identifier))
        return replyError(client, id, kVpnDomain, kConnectionFailed, "The VPN connection is already active");
    const std::string provider = manager["protocol"]["providerBundleIdentifier"].get<std::string>();
    const auto mapped = m_options.providers.find(provider);
    const std::string program = mapped != m_options.providers.end() ? mapped->second : m_options.defaultProvider;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0)
        return replyError(client, id, kVpnDomain, kConfigurationInvalid, "The VPN provider " + provider + " is not installed");

    // An approved system extension is the system's own and runs here as root; any other provider
    // is an app extension of the user who asked, started by that user's own process.
    const bool systemExtension = isApprovedSystemExtension(provider);
    auto session = std::make_unique<Session>();
    Session *s = session.get();
    s->identifier = identifier;
    s->uid = client->uid;
    s->bundle = client->bundle;
    s->mark = newSessionMark();
    s->startMessage = netext::messageOf(netext::ServiceKind::StartTunnel,
                                        {{"options", options}, {"protocol", manager["protocol"]}, {"identifier", identifier}});
    if (!systemExtension) {
        s->token = randomIdentifier();
        s->askedBy = client->serial;
    }
    while (m_slots.contains(s->slot))
        ++s->slot;
    m_slots.insert(s->slot);
    m_lastErrors.erase(identifier);
    m_sessions[identifier] = std::move(session);
    if (systemExtension && !spawnProvider(s, program)) {
        replyError(client, id, kVpnDomain, kConnectionFailed, "The provider could not be started");
        if (s->process)
            s->process->disconnect();
        providerEnded(s);
        m_lastErrors.erase(identifier);
        return;
    }
    writeSessionRecord(*s);
    s->startTimer = new QTimer(this);
    s->startTimer->setSingleShot(true);
    connect(s->startTimer, &QTimer::timeout, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it == m_sessions.end() || it->second->stopping)
            return;
        it->second->error =
            Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", "The VPN provider did not start in time"}};
        stopSession(it->second.get(), 1);
    });
    s->startTimer->start(m_options.startTimeoutMs);
    setStatus(identifier, 2);
    if (!systemExtension) {
        log("waiting for the provider of " + identifier + " (uid " + std::to_string(client->uid) + ") to attach");
        return reply(client, id,
                     Json{{"ok", true}, {"launch", {{"program", program}, {"identifier", identifier}, {"token", s->token}}}});
    }
    connectProvider(s);
    log("started the provider of " + identifier + " (pid " + std::to_string(s->process->processId()) + ", uid "
        + std::to_string(::geteuid()) + ")");
    reply(client, id, Json{{"ok", true}});
}

bool Daemon::spawnProvider(Session *s, const std::string &program)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Its large messages wait for the parser too; what descriptors it may pass is set once it
    // is the session's (connectProvider).
    netext::FramedSocket::Limits providerLimits;
    providerLimits.inlineMessageBytes = kMaxRequestBytes;
    providerLimits.parser = m_parser.get();
    providerLimits.acceptDescriptors = false;
    providerLimits.closer = m_closer.get();
    providerLimits.owner = s->uid;
    s->provider = std::make_unique<netext::FramedSocket>(pair[0], std::move(providerLimits));
    s->process = new QProcess(this);
    s->process->setProgram(QString::fromStdString(program));
    // Its output goes to the service's log under its own name, not raw into the service's stream.
    s->process->setProcessChannelMode(QProcess::SeparateChannels);
    s->relay = new OutputRelay(s->process, "[provider " + s->identifier + " uid " + std::to_string(::geteuid()) + "] ",
                               relayAllowanceOf(s->uid));
    s->process->setStandardInputFile(QProcess::nullDevice());
    s->process->setProcessEnvironment(providerEnvironment(QProcessEnvironment::systemEnvironment()));
    const int childEnd = pair[1];
    s->process->setChildProcessModifier([childEnd] {
        if (childEnd == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(childEnd, 3) != 3)
            ::_exit(126);
        // Only its standard streams and its end of the socket reach the provider: everything
        // else closes at the exec, marked so or not (the start-error pipe still works until then).
        if (::close_range(4, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            ::_exit(126);
    });
    s->process->start();
    const bool started = s->process->waitForStarted(5000);
    ::close(childEnd);
    if (!started)
        return false;
    s->pid = s->process->processId();
    s->exitFd = int(::syscall(SYS_pidfd_open, pid_t(s->pid), 0));
    const std::string identifier = s->identifier;
    connect(s->process, &QProcess::finished, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it != m_sessions.end())
            providerEnded(it->second.get());
    });
    return true;
}

void Daemon::attachProvider(Client *client, const Request &request)
{
    const Json &message = request.message;
    const std::string identifier = message["identifier"].get<std::string>();
    const auto it = m_sessions.find(identifier);
    Session *s = it == m_sessions.end() ? nullptr : it->second.get();
    // Only the session's own user, with the token its start was answered with, once.
    if (!s || s->uid != client->uid || s->token.empty() || s->token != message["token"].get<std::string>() || s->provider
        || s->stopping || s->ended) {
        log("refused a provider of uid " + std::to_string(client->uid) + " for " + identifier);
        return client->socket->refuse("no session of this user waits for this provider");
    }
    // The process that connected, as the kernel names it, and still that one: a pidfd first,
    // then its owner read while the pidfd shows it alive.
    ucred cred{};
    socklen_t length = sizeof(cred);
    const int pidfd = ::getsockopt(client->socket->descriptor(), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.pid > 0
        ? int(::syscall(SYS_pidfd_open, cred.pid, 0))
        : -1;
    pollfd alive{pidfd, POLLIN, 0};
    if (pidfd < 0 || processOwner(cred.pid) != (long long)client->uid || ::poll(&alive, 1, 0) != 0) {
        if (pidfd >= 0)
            ::close(pidfd);
        return client->socket->refuse("the provider's process is not the user's");
    }
    s->token.clear();
    s->pid = cred.pid;
    s->exitFd = pidfd;
    s->provider = std::move(client->socket);
    // The connection is the session's now: the client record goes (its socket callbacks are
    // replaced below, after the last use of the record).
    const auto entry = std::find_if(m_clients.begin(), m_clients.end(), [client](const auto &c) { return c.get() == client; });
    std::unique_ptr<Client> leaving;
    if (entry != m_clients.end()) {
        leaving = std::move(*entry);
        m_clients.erase(entry);
    }
    s->exitNotifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
    connect(s->exitNotifier, &QSocketNotifier::activated, this, [this, identifier] {
        const auto found = m_sessions.find(identifier);
        if (found != m_sessions.end())
            providerEnded(found->second.get());
    });
    writeSessionRecord(*s);
    log("the provider of " + identifier + " attached (pid " + std::to_string(s->pid) + ", uid " + std::to_string(s->uid) + ")");
    // Freed once the loop comes back: this runs inside the callback that its socket holds.
    QTimer::singleShot(0, this, [leaving = std::shared_ptr<Client>(std::move(leaving))] {});
    connectProvider(s);
}

void Daemon::connectProvider(Session *s)
{
    const std::string identifier = s->identifier;
    // A socket of its own to be marked, one at a time.
    s->provider->acceptDescriptors(netext::kMaxHeldProviderDescriptors);
    s->provider->onMessage = [this, s](const Json &message) {
        try {
            providerMessage(s, message);
        } catch (const std::exception &e) {
            log("ignored a malformed provider message: " + std::string(e.what()));
        }
    };
    s->provider->onClosed = [this, identifier](const std::string &why) {
        // A provider that closes its end is ending; make sure it does.
        const auto it = m_sessions.find(identifier);
        if (it == m_sessions.end() || it->second->stopping || it->second->ended)
            return;
        // A provider that died can leave a reset connection: only a limit of ours cuts it off.
        const bool cutOff = it->second->provider && it->second->provider->wasRefused();
        if (cutOff)
            log("cut off the provider of " + identifier + ": " + why);
        if (!it->second->error)
            it->second->error =
                Json{{"domain", kVpnDomain},
                     {"code", kConnectionFailed},
                     {"description", cutOff ? "The VPN provider was cut off: " + why : "The VPN provider ended unexpectedly"}};
        stopSession(it->second.get(), 0);
    };
    s->provider->send(s->startMessage);
}

void Daemon::killProvider(Session *s)
{
    if (s->process)
        s->process->kill();
    else if (s->exitFd >= 0)
        ::syscall(SYS_pidfd_send_signal, s->exitFd, SIGKILL, nullptr, 0);
}

void Daemon::stopSession(Session *s, int reason)
{
    if (s->stopping || s->ended)
        return;
    s->stopping = true;
    if (s->startTimer)
        s->startTimer->stop();
    setStatus(s->identifier, 5);
    // A provider that never attached has nothing to stop.
    if (!s->provider && !s->process)
        return providerEnded(s);
    // With no client left (or the service ending) no one pulls the provider's last log lines:
    // it need not stay for them.
    const bool lastPull = !m_shutdownDone && !m_clients.empty();
    if (s->provider && s->provider->isOpen())
        s->provider->send(netext::messageOf(netext::ServiceKind::StopTunnel, {{"reason", reason}, {"lastPull", lastPull}}));
    s->stopTimer = new QTimer(this);
    s->stopTimer->setSingleShot(true);
    const std::string identifier = s->identifier;
    connect(s->stopTimer, &QTimer::timeout, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it != m_sessions.end() && !it->second->ended) {
            log("the provider of " + identifier + " did not stop in time; killing it");
            killProvider(it->second.get());
        }
    });
    s->stopTimer->start(m_options.stopTimeoutMs);
}

void Daemon::providerMessage(Session *s, const Json &message)
{
    const auto kind = netext::providerKindNamed(message.value("kind", ""));
    if (!kind)
        return;
    // Every kind has its case: a new one in the table does not compile here unhandled.
    switch (*kind) {
    case netext::ProviderKind::SetTunnelSettings: {
        const long long request = message.value("id", 0LL);
        Json answer = netext::messageOf(netext::ServiceKind::SettingsApplied, {{"id", request}});
        // One change at a time: the provider waits for each answer.
        if (s->change) {
            answer["error"] = "the previous change of the tunnel settings is still being applied";
            s->provider->send(answer);
            return;
        }
        if (!takeSettingsChange(s)) {
            answer["error"] = "tunnel settings changed too often: at most " + std::to_string(kSettingsBurst)
                + " changes at once, then one every " + std::to_string(m_options.settingsIntervalMs) + " ms";
            // Once per run of refusals: a flood of them must not flood the log too.
            if (!std::exchange(s->settingsRefused, true))
                log("tunnel settings of " + s->identifier + " refused: " + answer["error"].get<std::string>());
            s->provider->send(answer);
            return;
        }
        s->settingsRefused = false;
        static const Json none;
        changeSettings(s, request, message.contains("settings") ? message["settings"] : none);
        break;
    }
    case netext::ProviderKind::Started: {
        if (s->stopping)
            return;
        // Connected means the device and its settings are in place: a provider that says
        // so first is taken at its word once they are (or its start limit ends it).
        if (!s->network) {
            s->startedEarly = true;
            return;
        }
        if (s->startTimer)
            s->startTimer->stop();
        setStatus(s->identifier, 3);
        break;
    }
    case netext::ProviderKind::Reasserting: {
        if (!s->stopping)
            setStatus(s->identifier, message.value("on", false) ? 4 : 3);
        break;
    }
    case netext::ProviderKind::Failed: {
        if (s->stopping && s->error)
            break; // the session already ends for a reason of its own
        const std::string text =
            message.contains("error") && message["error"].is_string() ? message["error"].get<std::string>() : "The tunnel failed";
        s->error = Json{{"domain", "com.brenmoor.tarnvale"}, {"code", -1}, {"description", text}};
        stopSession(s, 1);
        break;
    }
    case netext::ProviderKind::MarkSocket: {
        const int fd = message.value("fd", false) ? s->provider->takeDescriptor() : -1;
        const auto refused =
            fd < 0 ? std::optional<std::string>("no socket came with the request") : markProviderSocket(fd, s->mark);
        // Its last close may linger (SO_LINGER): not on the loop.
        if (fd >= 0)
            m_closer->release(fd, s->uid);
        Json answer = netext::messageOf(netext::ServiceKind::SocketMarked, {{"id", message.value("id", 0LL)}});
        if (refused)
            answer["error"] = "the socket was not marked: " + *refused;
        s->provider->send(answer);
        break;
    }
    case netext::ProviderKind::SleepDone: {
        const long long request = message.value("id", 0LL);
        const auto wait = m_sleepWaits.find(request);
        if (wait != m_sleepWaits.end() && wait->second.pending.erase(s->identifier) && wait->second.pending.empty())
            finishSleep(request);
        break;
    }
    case netext::ProviderKind::AppMessageReply: {
        const auto pending = s->messages.find(message.value("id", 0LL));
        if (pending == s->messages.end())
            return;
        const Json data = message.contains("data") && message["data"].is_string() ? message["data"] : Json();
        for (const auto &c : m_clients)
            if (c->serial == pending->second.first)
                reply(c.get(), pending->second.second, Json{{"data", data}});
        s->messages.erase(pending);
        break;
    }
    case netext::ProviderKind::Stopped: // it exits next; its exit ends the session
        break;
    }
}

bool Daemon::takeSettingsChange(Session *s) const
{
    const auto now = std::chrono::steady_clock::now();
    const double interval = std::max(1, m_options.settingsIntervalMs);
    const double elapsed = std::chrono::duration<double, std::milli>(now - s->settingsCounted).count();
    s->settingsCounted = now;
    s->settingsAllowance = std::min<double>(kSettingsBurst, s->settingsAllowance + elapsed / interval);
    if (s->settingsAllowance < 1)
        return false;
    s->settingsAllowance -= 1;
    return true;
}

void Daemon::providerEnded(Session *s)
{
    if (s->ended)
        return;
    s->ended = true;
    const std::string identifier = s->identifier;
    if (!s->stopping && !s->error)
        s->error =
            Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", "The VPN provider ended unexpectedly"}};
    if (s->error)
        m_lastErrors[identifier] = *s->error;
    // What is left of a large network goes a slice at a time; its slot and record stay until then.
    const int slot = s->slot;
    removeNetworks(s->uid, leftNetworks(s), [this, identifier, slot] {
        // A restore the teardown could not write is kept, and tried again from now on.
        if (m_pendingRestores)
            m_pendingRestores->schedule();
        removeSessionRecord(identifier);
        m_slots.erase(slot);
    });
    for (const auto &[request, target] : s->messages)
        for (const auto &c : m_clients)
            if (c->serial == target.first)
                reply(c.get(), target.second, Json{{"data", nullptr}});
    s->messages.clear();
    if (s->provider) {
        s->provider->onClosed = nullptr;
        s->provider->onMessage = nullptr;
        s->provider->close();
    }
    for (QTimer *t : {s->startTimer, s->stopTimer})
        if (t) {
            t->stop();
            t->deleteLater();
        }
    if (s->relay)
        s->relay->flush();
    if (s->process)
        s->process->deleteLater();
    if (s->exitNotifier) {
        s->exitNotifier->setEnabled(false);
        s->exitNotifier->deleteLater();
        s->exitNotifier = nullptr;
    }
    if (s->exitFd >= 0)
        ::close(std::exchange(s->exitFd, -1));
    log("the provider of " + identifier + " ended");
    // Notify with the session still known, so its owner gets the event.
    setStatus(identifier, 1);
    auto it = m_sessions.find(identifier);
    if (it != m_sessions.end()) {
        // Possibly inside the provider socket's callback: deleted once the loop comes back,
        // or with the service when it stops first.
        m_endedSessions.push_back(std::move(it->second));
        m_sessions.erase(it);
        QTimer::singleShot(0, this, [this] { m_endedSessions.clear(); });
    }
    m_statuses.erase(identifier);
    finishShutdownWhenDone();
}

void Daemon::reapProviders()
{
    std::vector<std::string> exited;
    for (const auto &[identifier, s] : m_sessions) {
        pollfd p{s->exitFd, POLLIN, 0};
        if (!s->ended && s->exitFd >= 0 && ::poll(&p, 1, 0) == 1)
            exited.push_back(identifier);
    }
    for (const std::string &identifier : exited) {
        // Reaps it now, which ends the session through the process's own signal.
        if (const auto it = m_sessions.find(identifier); it != m_sessions.end() && it->second->process)
            it->second->process->waitForFinished(1000);
        if (const auto it = m_sessions.find(identifier); it != m_sessions.end())
            providerEnded(it->second.get());
    }
}

void Daemon::sleepSessions(Client *client, const Request &asked)
{
    const long long request = m_nextProviderRequest++;
    SleepWait &wait = m_sleepWaits[request];
    wait.clientSerial = client->serial;
    wait.clientId = asked.id;
    for (auto &[identifier, s] : m_sessions) {
        if (s->stopping || !s->provider || !s->provider->isOpen())
            continue;
        s->provider->send(netext::messageOf(netext::ServiceKind::Sleep, {{"id", request}}));
        wait.pending.insert(identifier);
        ++wait.sessions;
    }
    if (wait.pending.empty())
        return finishSleep(request);
    // A provider that does not answer must not hold the system's sleep back.
    QTimer::singleShot(m_options.messageTimeoutMs, this, [this, alive = m_lifetime.token(), request] {
        if (alive && m_sleepWaits.count(request))
            finishSleep(request);
    });
}

void Daemon::finishSleep(long long request)
{
    const auto it = m_sleepWaits.find(request);
    if (it == m_sleepWaits.end())
        return;
    const SleepWait wait = it->second;
    m_sleepWaits.erase(it);
    for (const auto &c : m_clients)
        if (c->serial == wait.clientSerial)
            reply(c.get(), wait.clientId,
                  Json{{"sessions", wait.sessions}, {"answered", wait.sessions - int(wait.pending.size())}});
}

void Daemon::wakeSessions(Client *client, const Request &request)
{
    int sessions = 0;
    for (auto &[identifier, s] : m_sessions) {
        if (s->stopping || !s->provider || !s->provider->isOpen())
            continue;
        s->provider->send(netext::messageOf(netext::ServiceKind::Wake));
        ++sessions;
    }
    reply(client, request.id, Json{{"sessions", sessions}});
}

void Daemon::shutdown(std::function<void()> done)
{
    m_shutdownDone = std::move(done);
    std::vector<Session *> sessions;
    for (auto &[id, s] : m_sessions)
        sessions.push_back(s.get());
    for (Session *s : sessions)
        stopSession(s, 0);
    finishShutdownWhenDone();
}

void Daemon::finishShutdownWhenDone()
{
    if (m_shutdownDone && m_sessions.empty())
        std::exchange(m_shutdownDone, nullptr)();
}

} // namespace tv::netextd
