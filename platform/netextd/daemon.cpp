#include "daemon.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include "client_messages.h"
#include "foundation/fd_write.h"
#include "foundation/system_log.h"
#include "netext/framed_socket.h"
#include "netext/provider_protocol.h"

namespace tv::netextd {

namespace {

const char *const kVpnDomain = "NEVPNErrorDomain";
// Per user and host bundle: enough for any packaging, small enough that nobody fills the disk.
constexpr std::size_t kMaxConfigurations = 16;
const char *const kSysexDomain = "OSSystemExtensionErrorDomain";
// Codes of the VPN error domain.
enum { kConfigurationInvalid = 1, kConfigurationDisabled = 2, kConnectionFailed = 3, kConfigurationStale = 4,
       kReadWriteFailed = 5, kConfigurationUnknown = 6 };
// Codes of the system-extension domain.
enum { kSysexUnknown = 1, kSysexMissingEntitlement = 2, kSysexUnsupportedParentLocation = 3, kSysexNotFound = 4,
       kSysexAuthorizationRequired = 13 };

void log(const std::string &text)
{
    SystemLog::notice(QStringLiteral("netextd"), QString::fromStdString("[netextd] " + text));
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

std::string randomIdentifier()
{
    unsigned char bytes[12];
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char *>(bytes), sizeof(bytes));
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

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

// A saved configuration as a client may write it: only the known members, of their kinds.
std::optional<Json> sanitizeManager(const Json &in, std::string *why)
{
    Json out = Json::object();
    out["identifier"] = in.contains("identifier") && in["identifier"].is_string() ? in["identifier"] : Json("");
    out["localizedDescription"] = in.contains("localizedDescription") && in["localizedDescription"].is_string() ? in["localizedDescription"] : Json("");
    out["enabled"] = in.contains("enabled") && in["enabled"].is_boolean() ? in["enabled"] : Json(false);
    if (in.contains("protocol") && !in["protocol"].is_null()) {
        const Json &p = in["protocol"];
        if (!p.is_object() || !p.contains("providerBundleIdentifier") || !p["providerBundleIdentifier"].is_string()) {
            *why = "the protocol configuration is malformed";
            return std::nullopt;
        }
        Json protocol = Json::object();
        protocol["providerBundleIdentifier"] = p["providerBundleIdentifier"];
        protocol["serverAddress"] = p.contains("serverAddress") && p["serverAddress"].is_string() ? p["serverAddress"] : Json("");
        const Json configuration = p.contains("providerConfiguration") ? p["providerConfiguration"] : Json();
        if (!configuration.is_null() && !configuration.is_object()) {
            *why = "the provider configuration is not an object";
            return std::nullopt;
        }
        protocol["providerConfiguration"] = configuration;
        out["protocol"] = protocol;
    } else {
        out["protocol"] = nullptr;
    }
    return out;
}

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

// Whom a provider process runs as: the system extension as root, an app extension as the user
// who asked for the tunnel, with that user's groups (from the connection, not from anything the
// user wrote) and home.
struct ProviderIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home = "/";
};

std::optional<ProviderIdentity> peerIdentity(int fd)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    ProviderIdentity identity;
    identity.uid = cred.uid;
    identity.gid = cred.gid;
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t bytes = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t))
            return std::nullopt;
        groups.resize(bytes / sizeof(gid_t));
    }
    identity.groups = std::move(groups);
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(cred.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        identity.name = found->pw_name ? found->pw_name : "";
        if (found->pw_dir && found->pw_dir[0] == '/')
            identity.home = found->pw_dir;
    }
    return identity;
}

// The data folder the client's own process uses (its XDG data home): passed to a provider that
// runs as that user so it opens the same app-group container. Never opened by the service.
std::string clientDataHome(const Json &message)
{
    const auto it = message.find("dataHome");
    if (it == message.end() || !it->is_string())
        return {};
    const std::string path = it->get<std::string>();
    if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return {};
    return path;
}

} // namespace

struct Daemon::Client {
    std::unique_ptr<netext::FramedSocket> socket;
    unsigned uid = 0;
    std::string bundle;  // set by "hello"
    long long serial = 0;
    std::vector<std::pair<std::string, long long>> activations;  // extension, request id
};

struct Daemon::Session {
    std::string identifier;
    unsigned uid = 0;
    std::string bundle;
    int slot = 0;
    QProcess *process = nullptr;
    std::unique_ptr<netext::FramedSocket> provider;
    std::optional<TunnelNetwork> network;
    QTimer *startTimer = nullptr;
    QTimer *stopTimer = nullptr;
    bool stopping = false;
    bool ended = false;
    std::optional<Json> error;  // why the tunnel went down, when it was not asked to
    std::map<long long, std::pair<long long, long long>> messages;  // provider request -> client serial, id
};

Daemon::Daemon(DaemonOptions options) : m_options(std::move(options)) {}

Daemon::~Daemon()
{
    *m_alive = false;
    for (auto &[id, session] : m_sessions) {
        if (session->process) {
            session->process->disconnect();
            session->process->kill();
            session->process->waitForFinished(1000);
        }
        if (session->network) {
            session->network->closeDescriptor();
            TunnelNetwork::teardown(session->network->record());
        }
        ::unlink((m_options.stateDir + "/sessions/" + id + ".json").c_str());
    }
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

void Daemon::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t length = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<netext::FramedSocket>(fd);
        client->uid = cred.uid;
        static long long serial = 0;
        client->serial = ++serial;
        if (!serves(cred.uid, cred.gid)) {
            log("refused a connection of uid " + std::to_string(cred.uid));
            client->socket->send(Json{{"kind", "refused"}, {"error", {{"domain", kVpnDomain}, {"code", kConfigurationUnknown},
                                                                        {"description", "This user may not use the VPN service"}}}});
            // Let the refusal go out before the socket closes.
            auto *raw = client.release();
            QTimer::singleShot(0, this, [raw] { delete raw; });
            continue;
        }
        Client *raw = client.get();
        raw->socket->onMessage = [this, raw](const Json &message) {
            // A member of an unexpected kind deep in a request, or a damaged store file, must
            // not take the service down.
            try {
                handle(raw, message);
            } catch (const std::exception &e) {
                log(std::string("refused a request: ") + e.what());
                const auto id = message.find("id");
                if (id != message.end() && id->is_number_integer())
                    replyError(raw, id->get<long long>(), kVpnDomain, kConfigurationInvalid, "Refused: malformed request");
            }
        };
        raw->socket->onClosed = [this, raw](const std::string &reason) {
            if (!reason.empty())
                log("dropped a client: " + reason);
            dropClient(raw);
        };
        m_clients.push_back(std::move(client));
    }
}

bool Daemon::serves(unsigned uid, unsigned gid) const
{
    if (uid == 0 || m_options.allowedUids.contains(uid) || m_options.allowedGids.contains(gid))
        return true;
    if (m_options.allowedGids.empty())
        return false;
    const passwd *user = ::getpwuid(uid);
    if (!user)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        ::getgrouplist(user->pw_name, gid, groups.data(), &count);
    }
    for (int i = 0; i < count; ++i)
        if (m_options.allowedGids.contains(groups[std::size_t(i)]))
            return true;
    return false;
}

void Daemon::dropClient(Client *client)
{
    auto it = std::find_if(m_clients.begin(), m_clients.end(), [client](const auto &c) { return c.get() == client; });
    if (it == m_clients.end())
        return;
    std::unique_ptr<Client> owned = std::move(*it);
    m_clients.erase(it);
    owned->socket->onMessage = nullptr;
    // Possibly called from inside the socket's own callback: delete it from the loop.
    Client *raw = owned.release();
    QTimer::singleShot(0, this, [raw] { delete raw; });
}

void Daemon::reply(Client *client, long long id, Json result)
{
    result["kind"] = "reply";
    result["id"] = id;
    client->socket->send(result);
}

void Daemon::replyError(Client *client, long long id, const std::string &domain, int code, const std::string &description)
{
    reply(client, id, Json{{"error", {{"domain", domain}, {"code", code}, {"description", description}}}});
}

std::string Daemon::storePath(unsigned uid, const std::string &bundle) const
{
    return m_options.stateDir + "/users/" + std::to_string(uid) + "/" + bundle + ".json";
}

Json Daemon::loadStore(unsigned uid, const std::string &bundle) const
{
    Json store = readJsonFile(storePath(uid, bundle));
    if (!store.is_object() || !store.contains("managers") || !store["managers"].is_array())
        store = Json{{"managers", Json::array()}};
    return store;
}

bool Daemon::saveStore(unsigned uid, const std::string &bundle, const Json &store) const
{
    if (!makeDir(m_options.stateDir + "/users/" + std::to_string(uid), 0700))
        return false;
    return replaceFileContents(storePath(uid, bundle), store.dump(2));
}

Json *Daemon::findManager(Json &store, const std::string &identifier) const
{
    for (auto &m : store["managers"])
        if (m.value("identifier", "") == identifier)
            return &m;
    return nullptr;
}

int Daemon::status(const std::string &identifier) const
{
    const auto it = m_statuses.find(identifier);
    return it == m_statuses.end() ? 1 : it->second;
}

Json Daemon::managerWithStatus(const Json &manager) const
{
    Json out = manager;
    out["status"] = status(manager.value("identifier", ""));
    return out;
}

void Daemon::setStatus(const std::string &identifier, int value)
{
    if (status(identifier) == value)
        return;
    m_statuses[identifier] = value;
    const auto session = m_sessions.find(identifier);
    if (session == m_sessions.end())
        return;
    const Json event{{"kind", "status"}, {"identifier", identifier}, {"status", value}};
    for (const auto &c : m_clients)
        if (c->uid == session->second->uid && c->bundle == session->second->bundle)
            c->socket->send(event);
}

void Daemon::handle(Client *client, const Json &message)
{
    if (const auto refused = checkClientMessage(message)) {
        const auto id = message.find("id");
        if (id != message.end() && id->is_number_integer())
            replyError(client, id->get<long long>(), kVpnDomain, kConfigurationInvalid, "Refused: " + *refused);
        else
            client->socket->send(Json{{"kind", "refused"}, {"error", {{"domain", kVpnDomain}, {"code", kConfigurationInvalid}, {"description", "Refused: " + *refused}}}});
        return;
    }
    const std::string kind = message["kind"].get<std::string>();
    const long long id = message["id"].get<long long>();
    if (kind == "hello") {
        client->bundle = message["bundle"].get<std::string>();
        reply(client, id, Json{{"ok", true}});
        return;
    }
    if (kind == "activate")
        return activate(client, message);
    if (kind == "approve")
        return approve(client, message);
    if (kind == "sleep" || kind == "wake") {
        if (client->uid != 0)
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, "Refused: only the system reports sleep and wake");
        return kind == "sleep" ? sleepSessions(client, id) : wakeSessions(client, id);
    }
    if (client->bundle.empty())
        return replyError(client, id, kVpnDomain, kConfigurationInvalid, "Refused: no hello");

    // Configurations are only ever looked up within the caller's own user and bundle.
    Json store = loadStore(client->uid, client->bundle);
    const std::string identifier = message.contains("identifier") && message["identifier"].is_string() ? message["identifier"].get<std::string>() : std::string();
    Json *manager = identifier.empty() ? nullptr : findManager(store, identifier);
    auto ownSession = [&]() -> Session * {
        const auto it = m_sessions.find(identifier);
        return it != m_sessions.end() && it->second->uid == client->uid && it->second->bundle == client->bundle ? it->second.get() : nullptr;
    };

    if (kind == "load") {
        Json list = Json::array();
        for (const auto &m : store["managers"])
            list.push_back(managerWithStatus(m));
        reply(client, id, Json{{"managers", list}});
    } else if (kind == "loadOne") {
        if (!manager)
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        reply(client, id, Json{{"manager", managerWithStatus(*manager)}});
    } else if (kind == "save") {
        std::string why;
        auto clean = sanitizeManager(message["manager"], &why);
        if (!clean)
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, why);
        std::string target = (*clean)["identifier"].get<std::string>();
        if (target.empty()) {
            if (store["managers"].size() >= kMaxConfigurations)
                return replyError(client, id, kVpnDomain, kReadWriteFailed, "Too many saved configurations");
            target = randomIdentifier();
            (*clean)["identifier"] = target;
            store["managers"].push_back(*clean);
        } else if (Json *existing = findManager(store, target)) {
            *existing = *clean;
        } else {
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        }
        if (!saveStore(client->uid, client->bundle, store))
            return replyError(client, id, kVpnDomain, kReadWriteFailed, "The configuration could not be saved");
        reply(client, id, Json{{"manager", managerWithStatus(*clean)}});
    } else if (kind == "remove") {
        if (!manager)
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        auto &list = store["managers"];
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->value("identifier", "") == identifier) {
                list.erase(it);
                break;
            }
        if (!saveStore(client->uid, client->bundle, store))
            return replyError(client, id, kVpnDomain, kReadWriteFailed, "The configuration could not be saved");
        if (Session *s = ownSession())
            stopSession(s, 0);
        reply(client, id, Json{{"ok", true}});
    } else if (kind == "start") {
        if (!manager)
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, "The configuration is not saved");
        startSession(client, id, *manager, message);
    } else if (kind == "stop") {
        if (Session *s = ownSession())
            stopSession(s, 0);
        reply(client, id, Json{{"ok", true}});
    } else if (kind == "message") {
        Session *s = ownSession();
        if (!s || !s->provider || !s->provider->isOpen())
            return replyError(client, id, kVpnDomain, kConnectionFailed, "The tunnel is not running");
        const long long request = m_nextProviderRequest++;
        s->messages[request] = {client->serial, id};
        s->provider->send(Json{{"kind", "appMessage"}, {"id", request}, {"data", message["data"]}});
        const std::shared_ptr<bool> alive = m_alive;
        const std::string sid = s->identifier;
        QTimer::singleShot(m_options.messageTimeoutMs, this, [this, alive, sid, request] {
            const auto it = m_sessions.find(sid);
            if (!*alive || it == m_sessions.end())
                return;
            const auto pending = it->second->messages.find(request);
            if (pending == it->second->messages.end())
                return;
            for (const auto &c : m_clients)
                if (c->serial == pending->second.first)
                    reply(c.get(), pending->second.second, Json{{"data", nullptr}});
            it->second->messages.erase(pending);
        });
    } else if (kind == "lastError") {
        if (!manager)
            return reply(client, id, Json{{"lastError", nullptr}});
        const auto it = m_lastErrors.find(identifier);
        reply(client, id, Json{{"lastError", it == m_lastErrors.end() ? Json() : it->second}});
    }
}

bool Daemon::isApprovedSystemExtension(const std::string &provider) const
{
    if (!isValidIdentifier(provider))
        return false;
    const Json record = readJsonFile(m_options.stateDir + "/extensions/" + provider + ".json");
    return record.is_object() && record.contains("approved") && record["approved"].is_boolean() && record["approved"].get<bool>();
}

void Daemon::writeSessionRecord(const Session &session) const
{
    Json record{{"identifier", session.identifier}, {"uid", session.uid}};
    if (session.process) {
        record["pid"] = session.process->processId();
        record["pidStart"] = processStartTime(session.process->processId());
    }
    if (session.network)
        record["network"] = session.network->record();
    replaceFileContents(m_options.stateDir + "/sessions/" + session.identifier + ".json", record.dump());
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

    // An approved system extension is the system's own and runs as root; any other provider is
    // an app extension of the user who asked, and runs as that user.
    const bool systemExtension = isApprovedSystemExtension(provider);
    const auto peer = peerIdentity(client->socket->descriptor());
    if (!peer)
        return replyError(client, id, kVpnDomain, kConnectionFailed, "The provider could not be started");
    const bool asUser = !systemExtension && peer->uid != ::geteuid();

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return replyError(client, id, kVpnDomain, kConnectionFailed, "The provider could not be started");

    auto session = std::make_unique<Session>();
    Session *s = session.get();
    s->identifier = identifier;
    s->uid = client->uid;
    s->bundle = client->bundle;
    while (m_slots.contains(s->slot))
        ++s->slot;
    m_slots.insert(s->slot);
    s->provider = std::make_unique<netext::FramedSocket>(pair[0]);
    s->process = new QProcess(this);
    s->process->setProgram(QString::fromStdString(program));
    s->process->setProcessChannelMode(QProcess::ForwardedChannels);
    s->process->setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(netext::kProviderDescriptorEnv), QStringLiteral("3"));
    if (asUser) {
        // Nothing of the service's own places goes to a process of the user.
        for (const char *name : {"HOME", "USER", "LOGNAME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "TARNVALE_SYSTEM_CONTAINERS",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(peer->home));
        if (!peer->name.empty()) {
            env.insert(QStringLiteral("USER"), QString::fromStdString(peer->name));
            env.insert(QStringLiteral("LOGNAME"), QString::fromStdString(peer->name));
        }
        s->process->setWorkingDirectory(QStringLiteral("/"));
    }
    if (!systemExtension) {
        // An app extension opens the app group where the client's own process does.
        const std::string dataHome = clientDataHome(request);
        if (!dataHome.empty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome));
    }
    s->process->setProcessEnvironment(env);
    const int childEnd = pair[1];
    const uid_t uid = peer->uid;
    const gid_t gid = peer->gid;
    const std::vector<gid_t> groups = peer->groups;
    s->process->setChildProcessModifier([childEnd, asUser, uid, gid, groups] {
        // Groups first, then the group, then the user: each later step gives up the right the
        // earlier ones need.
        if (asUser
            && (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0
                || ::setresuid(uid, uid, uid) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0))
            ::_exit(126);
        if (childEnd == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(childEnd, 3);
    });
    s->process->start();
    const bool started = s->process->waitForStarted(5000);
    ::close(childEnd);
    m_lastErrors.erase(identifier);
    m_sessions[identifier] = std::move(session);
    if (!started) {
        replyError(client, id, kVpnDomain, kConnectionFailed, "The provider could not be started");
        s->process->disconnect();
        providerEnded(s);
        m_lastErrors.erase(identifier);
        return;
    }
    writeSessionRecord(*s);
    connect(s->process, &QProcess::finished, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it != m_sessions.end())
            providerEnded(it->second.get());
    });
    s->provider->onMessage = [this, s](const Json &message) {
        try {
            providerMessage(s, message);
        } catch (const std::exception &e) {
            log("ignored a malformed provider message: " + std::string(e.what()));
        }
    };
    s->provider->onClosed = [this, identifier](const std::string &) {
        // A provider that closes its end is ending; make sure it does.
        const auto it = m_sessions.find(identifier);
        if (it == m_sessions.end() || it->second->stopping || it->second->ended)
            return;
        if (!it->second->error)
            it->second->error = Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", "The VPN provider ended unexpectedly"}};
        stopSession(it->second.get(), 0);
    };
    s->startTimer = new QTimer(this);
    s->startTimer->setSingleShot(true);
    connect(s->startTimer, &QTimer::timeout, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it == m_sessions.end() || it->second->stopping)
            return;
        it->second->error = Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", "The VPN provider did not start in time"}};
        stopSession(it->second.get(), 1);
    });
    s->startTimer->start(m_options.startTimeoutMs);
    setStatus(identifier, 2);
    s->provider->send(Json{{"kind", "startTunnel"}, {"options", options}, {"protocol", manager["protocol"]}, {"identifier", identifier}});
    log("started the provider of " + identifier + " (pid " + std::to_string(s->process->processId()) + ", uid "
        + std::to_string(asUser ? uid : ::geteuid()) + ")");
    reply(client, id, Json{{"ok", true}});
}

void Daemon::stopSession(Session *s, int reason)
{
    if (s->stopping || s->ended)
        return;
    s->stopping = true;
    if (s->startTimer)
        s->startTimer->stop();
    setStatus(s->identifier, 5);
    if (s->provider && s->provider->isOpen())
        s->provider->send(Json{{"kind", "stopTunnel"}, {"reason", reason}});
    s->stopTimer = new QTimer(this);
    s->stopTimer->setSingleShot(true);
    const std::string identifier = s->identifier;
    connect(s->stopTimer, &QTimer::timeout, this, [this, identifier] {
        const auto it = m_sessions.find(identifier);
        if (it != m_sessions.end() && it->second->process) {
            log("the provider of " + identifier + " did not stop in time; killing it");
            it->second->process->kill();
        }
    });
    s->stopTimer->start(m_options.stopTimeoutMs);
}

void Daemon::providerMessage(Session *s, const Json &message)
{
    const std::string kind = message.value("kind", "");
    if (kind == "setTunnelSettings") {
        const long long request = message.value("id", 0LL);
        Json answer{{"kind", "settingsApplied"}, {"id", request}};
        if (s->network) {
            s->network->closeDescriptor();
            TunnelNetwork::teardown(s->network->record());
            s->network.reset();
        }
        const Json settings = message.contains("settings") ? message["settings"] : Json();
        if (settings.is_null()) {
            writeSessionRecord(*s);
            s->provider->send(answer);
            return;
        }
        try {
            s->network = TunnelNetwork::apply(settings, s->slot, m_options.network);
        } catch (const std::exception &e) {
            log("tunnel settings of " + s->identifier + " refused: " + e.what());
            answer["error"] = e.what();
            writeSessionRecord(*s);
            s->provider->send(answer);
            return;
        }
        writeSessionRecord(*s);
        answer["interface"] = s->network->interfaceName();
        answer["mark"] = kProviderMark;
        answer["fd"] = true;
        s->provider->send(answer, s->network->descriptor());
    } else if (kind == "started") {
        if (s->stopping)
            return;
        if (s->startTimer)
            s->startTimer->stop();
        setStatus(s->identifier, 3);
    } else if (kind == "reasserting") {
        if (!s->stopping)
            setStatus(s->identifier, message.value("on", false) ? 4 : 3);
    } else if (kind == "failed") {
        const std::string text = message.contains("error") && message["error"].is_string() ? message["error"].get<std::string>() : "The tunnel failed";
        s->error = Json{{"domain", "com.brenmoor.tarnvale"}, {"code", -1}, {"description", text}};
        stopSession(s, 1);
    } else if (kind == "sleepDone") {
        const long long request = message.value("id", 0LL);
        const auto wait = m_sleepWaits.find(request);
        if (wait != m_sleepWaits.end() && wait->second.pending.erase(s->identifier) && wait->second.pending.empty())
            finishSleep(request);
    } else if (kind == "appMessageReply") {
        const auto pending = s->messages.find(message.value("id", 0LL));
        if (pending == s->messages.end())
            return;
        const Json data = message.contains("data") && message["data"].is_string() ? message["data"] : Json();
        for (const auto &c : m_clients)
            if (c->serial == pending->second.first)
                reply(c.get(), pending->second.second, Json{{"data", data}});
        s->messages.erase(pending);
    }
}

void Daemon::providerEnded(Session *s)
{
    if (s->ended)
        return;
    s->ended = true;
    const std::string identifier = s->identifier;
    if (!s->stopping && !s->error)
        s->error = Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", "The VPN provider ended unexpectedly"}};
    if (s->error)
        m_lastErrors[identifier] = *s->error;
    if (s->network) {
        s->network->closeDescriptor();
        TunnelNetwork::teardown(s->network->record());
        s->network.reset();
    }
    ::unlink((m_options.stateDir + "/sessions/" + identifier + ".json").c_str());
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
    if (s->process)
        s->process->deleteLater();
    log("the provider of " + identifier + " ended");
    // Notify with the session still known, so its owner gets the event.
    setStatus(identifier, 1);
    m_slots.erase(s->slot);
    auto it = m_sessions.find(identifier);
    if (it != m_sessions.end()) {
        Session *raw = it->second.release();
        m_sessions.erase(it);
        // Possibly inside the provider socket's callback.
        QTimer::singleShot(0, [raw] { delete raw; });
    }
    m_statuses.erase(identifier);
}

void Daemon::activate(Client *client, const Json &message)
{
    const long long id = message["id"].get<long long>();
    const std::string extension = message["extension"].get<std::string>();
    const std::string host = message["hostBundle"].get<std::string>();
    char resolved[PATH_MAX];
    if (host.empty() || host.front() != '/' || !::realpath(host.c_str(), resolved))
        return replyError(client, id, kSysexDomain, kSysexNotFound, "The application bundle was not found");
    const std::string hostPath = resolved;
    bool inApplications = false;
    for (const auto &dir : m_options.applicationDirs) {
        char base[PATH_MAX];
        if (::realpath(dir.c_str(), base) && hostPath.rfind(std::string(base) + "/", 0) == 0)
            inApplications = true;
    }
    if (!inApplications)
        return replyError(client, id, kSysexDomain, kSysexUnsupportedParentLocation, "The application is not in the Applications folder");
    const std::string extensionPath = hostPath + "/Contents/Library/SystemExtensions/" + extension + ".systemextension";
    struct stat st {};
    if (::stat(extensionPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return replyError(client, id, kSysexDomain, kSysexNotFound, "The system extension was not found in the application");
    Json info = readJsonFile(extensionPath + "/Info.json");
    if (!info.is_object())
        info = Json::object();
    const Json version{{"short_version", info.value("short_version", "")}, {"build", info.value("build", "")}};

    const std::string recordPath = m_options.stateDir + "/extensions/" + extension + ".json";
    Json record = readJsonFile(recordPath);
    if (!record.is_object())
        record = Json{{"approved", false}};
    if (record.contains("version") && record["version"] != version)
        client->socket->send(Json{{"kind", "activation"}, {"id", id}, {"event", "replacing"}, {"installed", record["version"]}, {"new", version}});
    record["version"] = version;
    record["source"] = extensionPath;
    if (!replaceFileContents(recordPath, record.dump()))
        return replyError(client, id, kSysexDomain, kSysexUnknown, "The extension record could not be written");
    if (record.value("approved", false))
        return reply(client, id, Json{{"result", 0}});
    client->activations.emplace_back(extension, id);
    client->socket->send(Json{{"kind", "activation"}, {"id", id}, {"event", "needsApproval"}});
}

void Daemon::approve(Client *client, const Json &message)
{
    const long long id = message["id"].get<long long>();
    if (client->uid != 0)
        return replyError(client, id, kSysexDomain, kSysexAuthorizationRequired, "Only an administrator can approve a system extension");
    const std::string extension = message["extension"].get<std::string>();
    const std::string recordPath = m_options.stateDir + "/extensions/" + extension + ".json";
    Json record = readJsonFile(recordPath);
    if (!record.is_object())
        record = Json::object();
    record["approved"] = true;
    if (!replaceFileContents(recordPath, record.dump()))
        return replyError(client, id, kSysexDomain, kSysexUnknown, "The approval could not be written");
    log("system extension " + extension + " approved");
    for (const auto &c : m_clients) {
        auto &list = c->activations;
        for (auto it = list.begin(); it != list.end();) {
            if (it->first == extension) {
                reply(c.get(), it->second, Json{{"result", 0}});
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    reply(client, id, Json{{"ok", true}});
}

void Daemon::sleepSessions(Client *client, long long id)
{
    const long long request = m_nextProviderRequest++;
    SleepWait &wait = m_sleepWaits[request];
    wait.clientSerial = client->serial;
    wait.clientId = id;
    for (auto &[identifier, s] : m_sessions) {
        if (s->stopping || !s->provider || !s->provider->isOpen())
            continue;
        s->provider->send(Json{{"kind", "sleep"}, {"id", request}});
        wait.pending.insert(identifier);
        ++wait.sessions;
    }
    if (wait.pending.empty())
        return finishSleep(request);
    // A provider that does not answer must not hold the system's sleep back.
    const std::shared_ptr<bool> alive = m_alive;
    QTimer::singleShot(m_options.messageTimeoutMs, this, [this, alive, request] {
        if (*alive && m_sleepWaits.count(request))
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
            reply(c.get(), wait.clientId, Json{{"sessions", wait.sessions}, {"answered", wait.sessions - int(wait.pending.size())}});
}

void Daemon::wakeSessions(Client *client, long long id)
{
    int sessions = 0;
    for (auto &[identifier, s] : m_sessions) {
        if (s->stopping || !s->provider || !s->provider->isOpen())
            continue;
        s->provider->send(Json{{"kind", "wake"}});
        ++sessions;
    }
    reply(client, id, Json{{"sessions", sessions}});
}

void Daemon::shutdown(std::function<void()> done)
{
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, done, check] {
        if (m_sessions.empty()) {
            done();
            return;
        }
        QTimer::singleShot(50, this, *check);
    };
    std::vector<Session *> sessions;
    for (auto &[id, s] : m_sessions)
        sessions.push_back(s.get());
    for (Session *s : sessions)
        stopSession(s, 0);
    (*check)();
}

} // namespace tv::netextd
