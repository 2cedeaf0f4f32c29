// netextd's clients: accepting a connection, who is served, and each request's dispatch.
#include "daemon.h"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "client_messages.h"
#include "daemon_internal.h"

namespace tv::netextd {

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
        startSession(client, id, *manager, message["options"]);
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

} // namespace tv::netextd
