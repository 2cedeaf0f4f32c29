// netextd's clients: accepting a connection, who is served, and each request's dispatch.
#include "daemon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "client_messages.h"
#include "daemon_internal.h"
#include "netext/descriptor_closer.h"
#include "netext/provider_protocol.h"
#include "provider_process.h"

namespace tv::netextd {

namespace {

// Connections taken per wake-up of the loop, so that a burst of them does not hold up the rest.
constexpr int kMaxAcceptsPerWake = 32;
// Out of descriptors: how long to leave the waiting connections be before trying again.
constexpr int kAcceptPauseMs = 100;

// Below the descriptor limit, kept for the service itself: its socket, log, event loop and
// threads, and the files and netlink sockets it opens for a moment.
constexpr std::size_t kServiceDescriptors = 48;
// What a running session holds (its provider's connection, the pair to the system extension or
// the one an app extension's provider attached with, that one's output, its exit descriptor, the
// TUN device, a socket the provider passed to be marked) and opens on the way; kept for each
// running one and for one more to start.
constexpr std::size_t kDescriptorsPerSession = 10;
// Connections only root may take (the sleep hook, the administrator).
constexpr std::size_t kRootConnections = 16;

std::size_t descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    return std::size_t(limit.rlim_cur);
}

Json refusal(int code, const std::string &description)
{
    return Json{{"kind", netext::kRefusedKind},
                {"error", {{"domain", kVpnDomain}, {"code", code}, {"description", description}}}};
}

} // namespace

int Daemon::accept()
{
    int accepted = 0;
    for (; accepted < kMaxAcceptsPerWake; ++accepted) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connection stays queued and the socket readable: wait rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                log(std::string("cannot take a connection: ") + std::strerror(errno));
                m_acceptNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptPauseMs, this, [this] { m_acceptNotifier->setEnabled(true); });
            }
            return accepted;
        }
        ucred cred{};
        socklen_t length = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            m_closer->releaseSocket(fd, unsigned(-1));
            continue;
        }
        if (!serves(cred.uid, cred.gid)) {
            log("refused a connection of uid " + std::to_string(cred.uid));
            refuseConnection(fd, cred.uid, kConfigurationUnknown, "This user may not use the VPN service");
            continue;
        }
        if (m_closer->saturated(cred.uid)) {
            log("refused a connection of uid " + std::to_string(cred.uid) + ": its descriptors wait to be closed");
            refuseConnection(fd, cred.uid, kConfigurationInvalid, "Refused: too many descriptors of this user wait to be closed");
            continue;
        }
        if (const auto why = makeRoomFor(cred.uid)) {
            log("refused a connection of uid " + std::to_string(cred.uid) + ": " + *why);
            refuseConnection(fd, cred.uid, kConfigurationInvalid, "Refused: " + *why);
            continue;
        }
        netext::FramedSocket::Limits limits;
        limits.inlineMessageBytes = kMaxRequestBytes;
        limits.parser = m_parser.get();
        limits.acceptDescriptors = false;
        limits.closer = m_closer.get();
        limits.owner = cred.uid;
        limits.budget = budgetOf(cred.uid);
        limits.farewell = [](const std::string &why) { return refusal(kConfigurationInvalid, "Refused: " + why); };
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<netext::FramedSocket>(fd, std::move(limits));
        client->uid = cred.uid;
        static long long serial = 0;
        client->serial = ++serial;
        client->lastRequest = std::chrono::steady_clock::now();
        Client *raw = client.get();
        raw->socket->onMessage = [this, raw](const Json &message) {
            reapProviders();
            raw->lastRequest = std::chrono::steady_clock::now();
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
                log("dropped a client of uid " + std::to_string(raw->uid) + ": " + reason);
            dropClient(raw);
        };
        m_clients.push_back(std::move(client));
    }
    return accepted;
}

std::map<unsigned, std::size_t> Daemon::heldDescriptors() const
{
    std::map<unsigned, std::size_t> held;
    for (const auto &c : m_clients)
        if (c->socket->isOpen())
            ++held[c->uid];
    for (auto &[uid, count] : held)
        count += m_closer->pending(uid);
    return held;
}

std::size_t Daemon::sharedConnections() const
{
    const std::size_t reserved = kServiceDescriptors + kDescriptorsPerSession * (m_sessions.size() + 1) + kRootConnections;
    const std::size_t limit = descriptorLimit();
    return limit > reserved ? limit - reserved : 0;
}

std::size_t Daemon::fairShare(const std::map<unsigned, std::size_t> &held, std::optional<unsigned> newcomer) const
{
    std::size_t users = std::size_t(std::count_if(held.begin(), held.end(), [](const auto &h) { return h.first != 0; }));
    if (newcomer && *newcomer != 0 && !held.contains(*newcomer))
        ++users;
    return std::min(kMaxConnectionsPerUser, sharedConnections() / std::max<std::size_t>(users, 1));
}

bool Daemon::servesASession(const Client &c) const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(), [&](const auto &entry) {
        const Session &s = *entry.second;
        // It hears the session's status changes, or waits for its provider's answer.
        return (s.uid == c.uid && s.bundle == c.bundle)
            || std::any_of(s.messages.begin(), s.messages.end(), [&](const auto &m) { return m.second.first == c.serial; });
    });
}

std::size_t Daemon::awaitedProviders(unsigned uid) const
{
    return std::size_t(std::count_if(m_sessions.begin(), m_sessions.end(), [uid](const auto &entry) {
        const Session &s = *entry.second;
        return s.uid == uid && !s.token.empty() && !s.provider && !s.stopping && !s.ended;
    }));
}

bool Daemon::waitsForSomething(const Client &c) const
{
    if (!c.activations.empty() || c.socket->midMessage() || c.socket->hasPendingOutput())
        return true;
    if (std::any_of(m_sleepWaits.begin(), m_sleepWaits.end(), [&](const auto &w) { return w.second.clientSerial == c.serial; }))
        return true;
    if (servesASession(c))
        return true;
    const auto stores = m_stores.find(c.uid);
    return stores != m_stores.end()
        && (std::any_of(stores->second.waiting.begin(), stores->second.waiting.end(),
                        [&](const auto &r) { return r.clientSerial == c.serial; })
            || std::any_of(stores->second.deferred.begin(), stores->second.deferred.end(),
                           [&](const auto &r) { return r.first == c.serial; }));
}

Daemon::Client *Daemon::leastNeededClient(unsigned uid) const
{
    Client *best = nullptr;
    bool bestWaits = true;
    for (const auto &c : m_clients) {
        // A session's connections are its own, never given up for another user.
        if (c->uid != uid || !c->socket->isOpen() || servesASession(*c))
            continue;
        const bool waits = waitsForSomething(*c);
        if (!best || (bestWaits && !waits) || (bestWaits == waits && c->lastRequest < best->lastRequest)) {
            best = c.get();
            bestWaits = waits;
        }
    }
    return best;
}

std::optional<std::string> Daemon::makeRoomFor(unsigned uid)
{
    const auto held = heldDescriptors();
    const auto mine = held.find(uid);
    const std::size_t own = (mine == held.end() ? 0 : mine->second);
    if (uid == 0) {
        std::size_t all = m_closer->pending();
        for (const auto &c : m_clients)
            all += c->socket->isOpen();
        const std::size_t limit = descriptorLimit();
        const std::size_t reserved = kServiceDescriptors + kDescriptorsPerSession * (m_sessions.size() + 1);
        if (own >= kMaxConnectionsPerUser)
            return "too many connections of this user";
        if (reserved + all >= limit)
            return "the VPN service has no descriptors left";
        return std::nullopt;
    }
    // The users share what is left once the service, its sessions and root have their part.
    const std::size_t share = fairShare(held, uid);
    // A provider that a session of the user waits for connects on that session's part: over
    // the user's share, and while the shared part is full.
    const std::size_t awaited = awaitedProviders(uid);
    if (own >= share + awaited)
        return "too many connections of this user";
    if (awaited > 0)
        return std::nullopt;
    std::size_t used = 0;
    for (const auto &[user, count] : held)
        if (user != 0)
            used += count;
    if (used < sharedConnections())
        return std::nullopt;
    // Full: the user who holds the most gives up its least needed connection, if that is more
    // than its share.
    const auto most = std::max_element(held.begin(), held.end(), [](const auto &a, const auto &b) {
        return (a.first == 0 ? 0 : a.second) < (b.first == 0 ? 0 : b.second);
    });
    Client *victim = most != held.end() && most->first != 0 && most->second > share ? leastNeededClient(most->first) : nullptr;
    if (!victim)
        return "the VPN service is serving too many connections";
    log("ended a connection of uid " + std::to_string(victim->uid) + " to make room for uid " + std::to_string(uid));
    victim->socket->refuse("room was made for another user");
    return std::nullopt;
}

void Daemon::refuseConnection(int fd, unsigned uid, int code, const std::string &why)
{
    // One small message into an empty socket: it goes at once, or the peer never learns why.
    const std::string bytes = netext::encodeMessage(refusal(code, why));
    [[maybe_unused]] const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Descriptors the peer sent ahead still wait in it.
    m_closer->releaseSocket(fd, uid);
}

std::shared_ptr<netext::ByteBudget> Daemon::budgetOf(unsigned uid)
{
    std::weak_ptr<netext::ByteBudget> &entry = m_budgets[uid];
    auto budget = entry.lock();
    if (!budget) {
        budget = std::make_shared<netext::ByteBudget>(kMaxBytesPerUser);
        entry = budget;
    }
    return budget;
}

std::shared_ptr<RelayAllowance> Daemon::relayAllowanceOf(unsigned uid)
{
    auto &entry = m_relayAllowances[uid];
    if (!entry)
        entry = std::make_shared<RelayAllowance>();
    return entry;
}

void Daemon::sweepClients()
{
    const auto now = std::chrono::steady_clock::now();
    const auto frameLimit = std::chrono::milliseconds(m_options.frameTimeoutMs);
    const auto idleLimit = std::chrono::milliseconds(m_options.idleTimeoutMs);
    std::vector<std::pair<Client *, const char *>> ending;
    for (const auto &c : m_clients) {
        if (!c->socket->isOpen())
            continue;
        if (c->socket->midMessage() && now - c->socket->lastInput() > frameLimit) {
            ending.emplace_back(c.get(), "a message stopped arriving");
            continue;
        }
        // A client that said hello listens for status changes; the others must be doing something.
        const bool waiting = !c->bundle.empty() || !c->activations.empty()
            || std::any_of(m_sleepWaits.begin(), m_sleepWaits.end(),
                           [&](const auto &w) { return w.second.clientSerial == c->serial; });
        if (!waiting && !c->socket->midMessage() && now - c->lastRequest > idleLimit)
            ending.emplace_back(c.get(), "the connection was idle");
    }
    for (const auto &[client, why] : ending)
        client->socket->refuse(why);
    // Users over their share (as more users came) give up the connections they leave idle, the
    // longest idle first.
    const auto held = heldDescriptors();
    const std::size_t share = fairShare(held, std::nullopt);
    std::map<unsigned, std::vector<Client *>> idle;
    for (const auto &c : m_clients) {
        const auto h = held.find(c->uid);
        if (c->uid != 0 && h != held.end() && h->second > share && c->socket->isOpen() && now - c->lastRequest > idleLimit
            && !waitsForSomething(*c))
            idle[c->uid].push_back(c.get());
    }
    for (auto &[uid, clients] : idle) {
        std::sort(clients.begin(), clients.end(),
                  [](const Client *a, const Client *b) { return a->lastRequest < b->lastRequest; });
        clients.resize(std::min(clients.size(), held.at(uid) - share));
        for (Client *c : clients)
            c->socket->refuse("the connection was idle");
    }
    std::erase_if(m_budgets, [](const auto &entry) { return entry.second.expired(); });
    releaseUnusedStores();
    std::erase_if(m_relayAllowances, [](const auto &entry) { return entry.second.use_count() == 1 && entry.second->full(); });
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
    client->socket->onMessage = nullptr;
    // Possibly called while the clients are gone through (a send that cut this one off), and
    // from inside its socket's own callback: the list changes once the loop comes back.
    QTimer::singleShot(0, this, [this, client, serial = client->serial, uid = client->uid] {
        const auto it = std::find_if(m_clients.begin(), m_clients.end(), [client](const auto &c) { return c.get() == client; });
        if (it != m_clients.end())
            m_clients.erase(it);
        endAbandonedStarts(serial, uid);
    });
}

void Daemon::endAbandonedStarts(long long serial, unsigned uid)
{
    const auto abandoned = [&] {
        std::vector<std::string> out;
        for (const auto &[identifier, s] : m_sessions)
            if (s->askedBy == serial && !s->provider && !s->process && !s->stopping && !s->ended)
                out.push_back(identifier);
        return out;
    };
    if (abandoned().empty())
        return;
    // A provider launched from that side has connected and sent its attach before the launch
    // returned: what has arrived is taken in before the session is given up.
    while (accept() == kMaxAcceptsPerWake) {
    }
    std::vector<long long> unsaid;
    for (const auto &c : m_clients)
        if (c->uid == uid && c->bundle.empty() && c->socket->isOpen())
            unsaid.push_back(c->serial);
    for (const long long other : unsaid) {
        const auto c = std::find_if(m_clients.begin(), m_clients.end(), [other](const auto &c) { return c->serial == other; });
        if (c != m_clients.end() && (*c)->socket->isOpen())
            (*c)->socket->readAvailable();
    }
    for (const std::string &identifier : abandoned()) {
        Session *s = m_sessions.at(identifier).get();
        log("the connection that started " + identifier + " closed before its provider attached");
        s->error = Json{{"domain", kVpnDomain},
                        {"code", kConnectionFailed},
                        {"description", "The VPN provider did not attach: the connection that started it closed"}};
        stopSession(s, 1);
    }
}

void Daemon::reply(Client *client, long long id, Json result)
{
    result["kind"] = netext::kReplyKind;
    result["id"] = id;
    client->socket->send(result);
}

void Daemon::replyError(Client *client, long long id, const std::string &domain, int code, const std::string &description)
{
    reply(client, id, Json{{"error", {{"domain", domain}, {"code", code}, {"description", description}}}});
}

const Daemon::Binding &Daemon::bindingOf(netext::ClientKind kind)
{
    using K = netext::ClientKind;
    // A kind without a handler here does not build.
    static constexpr std::array<Binding, netext::kClientKindCount> bindings{{
        {K::Hello, Needs::Nothing, &Daemon::sayHello},
        {K::Load, Needs::Hello, &Daemon::handleConfiguration},
        {K::LoadOne, Needs::Hello, &Daemon::handleConfiguration},
        {K::Save, Needs::Hello, &Daemon::handleConfiguration},
        {K::Remove, Needs::Hello, &Daemon::handleConfiguration},
        {K::Start, Needs::Stores, &Daemon::startRequest},
        {K::Stop, Needs::Stores, &Daemon::stopRequest},
        {K::Attach, Needs::Nothing, &Daemon::attachProvider},
        {K::Message, Needs::Stores, &Daemon::relayMessage},
        {K::LastError, Needs::Stores, &Daemon::lastErrorRequest},
        {K::Activate, Needs::Nothing, &Daemon::activate},
        {K::Approve, Needs::Nothing, &Daemon::approve},
        {K::Sleep, Needs::Root, &Daemon::sleepSessions},
        {K::Wake, Needs::Root, &Daemon::wakeSessions},
    }};
    // Each row names its handler; comparing member pointers is not constant under -fsanitize=undefined.
    static_assert(netext::oneRowPerClientKind(bindings),
                  "every kind of request is bound to its handler, in the protocol's order");
    return bindings[std::size_t(kind)];
}

void Daemon::handle(Client *client, const Json &message)
{
    if (const auto refused = checkClientMessage(message, client->socket->lastMessageBytes())) {
        const auto id = message.find("id");
        if (id != message.end() && id->is_number_integer())
            replyError(client, id->get<long long>(), kVpnDomain, kConfigurationInvalid, "Refused: " + *refused);
        else
            client->socket->send(refusal(kConfigurationInvalid, "Refused: " + *refused));
        return;
    }
    const Binding &binding = bindingOf(*netext::clientKindNamed(message["kind"].get<std::string>()));
    const long long id = message["id"].get<long long>();
    switch (binding.needs) {
    case Needs::Nothing:
        break;
    case Needs::Root:
        if (client->uid != 0)
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, "Refused: only the system reports sleep and wake");
        break;
    case Needs::Hello:
    case Needs::Stores:
        if (client->bundle.empty())
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, "Refused: no hello");
        break;
    }
    if (binding.needs == Needs::Stores) {
        readStores(client->uid);
        if (UserStores &stores = userStores(client->uid); !stores.loaded) {
            stores.deferred.emplace_back(client->serial, message);
            return;
        }
    }
    serve(client, message);
}

void Daemon::serve(Client *client, const Json &message)
{
    const Request request{*netext::clientKindNamed(message["kind"].get<std::string>()), message["id"].get<long long>(), message};
    (this->*bindingOf(request.kind).handler)(client, request);
}

void Daemon::sayHello(Client *client, const Request &request)
{
    client->bundle = request.message["bundle"].get<std::string>();
    reply(client, request.id, Json{{"ok", true}});
}

Daemon::Session *Daemon::ownSession(const Client &client, const Json &message) const
{
    const auto it = m_sessions.find(message["identifier"].get<std::string>());
    return it != m_sessions.end() && it->second->uid == client.uid && it->second->bundle == client.bundle ? it->second.get()
                                                                                                          : nullptr;
}

// Configurations are only ever looked up within the caller's own user and bundle.
void Daemon::startRequest(Client *client, const Request &request)
{
    const Json *manager = findManager(loadStore(client->uid, client->bundle), request.message["identifier"].get<std::string>());
    if (!manager)
        return replyError(client, request.id, kVpnDomain, kConfigurationInvalid, "The configuration is not saved");
    startSession(client, request.id, *manager, request.message);
}

void Daemon::stopRequest(Client *client, const Request &request)
{
    if (Session *s = ownSession(*client, request.message))
        stopSession(s, 0);
    reply(client, request.id, Json{{"ok", true}});
}

void Daemon::relayMessage(Client *client, const Request &request)
{
    Session *s = ownSession(*client, request.message);
    if (!s || !s->provider || !s->provider->isOpen())
        return replyError(client, request.id, kVpnDomain, kConnectionFailed, "The tunnel is not running");
    const long long providerRequest = m_nextProviderRequest++;
    s->messages[providerRequest] = {client->serial, request.id};
    s->provider->send(
        netext::messageOf(netext::ServiceKind::AppMessage, {{"id", providerRequest}, {"data", request.message["data"]}}));
    const std::string sid = s->identifier;
    QTimer::singleShot(m_options.messageTimeoutMs, this, [this, alive = m_lifetime.token(), sid, providerRequest] {
        const auto it = m_sessions.find(sid);
        if (!alive || it == m_sessions.end())
            return;
        const auto pending = it->second->messages.find(providerRequest);
        if (pending == it->second->messages.end())
            return;
        for (const auto &c : m_clients)
            if (c->serial == pending->second.first)
                reply(c.get(), pending->second.second, Json{{"data", nullptr}});
        it->second->messages.erase(pending);
    });
}

void Daemon::lastErrorRequest(Client *client, const Request &request)
{
    const std::string identifier = request.message["identifier"].get<std::string>();
    if (!findManager(loadStore(client->uid, client->bundle), identifier))
        return reply(client, request.id, Json{{netext::kLastErrorMember, nullptr}});
    const auto it = m_lastErrors.find(identifier);
    reply(client, request.id, Json{{netext::kLastErrorMember, it == m_lastErrors.end() ? Json() : it->second}});
}

} // namespace tv::netextd
