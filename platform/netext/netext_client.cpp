/*
 * Turns calls on a client into JSON requests to the VPN service over one socket at a time and
 * finishes each call when its reply comes. A request gets an id in Shared::send, its callback
 * waits in `pending` under that id, and received hands the reply over on a later turn of the event
 * loop, which resumes the waiting coroutine or makes it throw. Statuses are kept from events and
 * replies, so reading one needs no round trip. The state sits in Shared, which a suspended call
 * keeps alive, and lost and endAtExit answer the requests still waiting when the connection or the
 * application goes.
 */
#include "netext_client.h"

#include <coroutine>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "client_protocol.h"
#include "foundation/xdg_dirs.h"
#include "framed_socket.h"
#include "provider_launcher.h"

namespace tv::netext {

namespace {

const char *const kVpnDomain = "NEVPNErrorDomain";

// Joins a reply callback to the coroutine that awaits it, whichever comes first: an early reply
// sets `done` and await_ready skips the suspension, otherwise the callback resumes `waiter`.
// Nothing here is locked, so both sides must run on one thread.
struct ReplyState {
    bool done = false;
    Json value;
    std::coroutine_handle<> waiter;
};

struct ReplyAwaiter {
    std::shared_ptr<ReplyState> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    Json await_resume() const { return state->value; }
};

// Shaped like a reply that carries an error, so waiting requests can be answered with it and fail
// through the usual path in request.
Json lostConnection()
{
    return Json{{"error", {{"domain", kVpnDomain}, {"code", 5}, {"description", "The connection to the VPN service was lost"}}}};
}

NetextError errorFrom(const Json &error)
{
    return NetextError(QString::fromStdString(error.value("domain", std::string(kVpnDomain))), error.value("code", 0),
                       QString::fromStdString(error.value("description", std::string("The VPN service failed"))));
}

QString text(const Json &object, const char *key)
{
    return object.contains(key) && object[key].is_string() ? QString::fromStdString(object[key].get<std::string>()) : QString();
}

// The reverse of managerJson. A `protocol` or `providerConfiguration` that is null or absent
// leaves the optional empty, so a manager without them comes back the same after a round trip.
TunnelProviderManager managerFrom(const Json &m)
{
    TunnelProviderManager out;
    out.identifier = text(m, "identifier");
    out.localizedDescription = text(m, "localizedDescription");
    out.enabled = m.value("enabled", false);
    if (m.contains("protocol") && m["protocol"].is_object()) {
        const Json &p = m["protocol"];
        TunnelProviderProtocol protocol{text(p, "providerBundleIdentifier"), text(p, "serverAddress"), std::nullopt};
        if (p.contains("providerConfiguration") && p["providerConfiguration"].is_object())
            protocol.providerConfiguration = p["providerConfiguration"];
        out.protocolConfiguration = protocol;
    }
    return out;
}

Json managerJson(const TunnelProviderManager &m)
{
    Json out{{"identifier", m.identifier.toStdString()},
             {"localizedDescription", m.localizedDescription.toStdString()},
             {"enabled", m.enabled},
             {"protocol", nullptr}};
    if (m.protocolConfiguration)
        out["protocol"] = Json{{"providerBundleIdentifier", m.protocolConfiguration->providerBundleIdentifier.toStdString()},
                               {"serverAddress", m.protocolConfiguration->serverAddress.toStdString()},
                               {"providerConfiguration", m.protocolConfiguration->providerConfiguration.value_or(Json())}};
    return out;
}

} // namespace

QString defaultServiceSocketPath()
{
    const QByteArray env = qgetenv("TARNVALE_NETEXTD_SOCKET");
    return env.isEmpty() ? QStringLiteral("/run/tarnvale/netextd.sock") : QString::fromLocal8Bit(env);
}

// The client's state, held by shared_ptr so that it can outlive the NetextClient while a coroutine
// is suspended. It owns the socket, so the socket's callbacks hold it only weakly; a strong
// reference there would form a cycle.
struct NetextClient::Shared : std::enable_shared_from_this<NetextClient::Shared> {
    Options options;
    std::unique_ptr<FramedSocket> socket;
    // Requests and activations draw from one counter, so a reply's id can match an entry in only
    // one of the two maps. Counting starts at 1, and the 0 that received assumes for a missing id
    // matches nothing.
    long long nextId = 1;
    std::map<long long, std::function<void(const Json &)>> pending;
    std::map<long long, sysext::ActivationDelegate> activations;
    std::map<QString, int> statuses;
    std::map<ObserverId, std::pair<QString, std::function<void()>>> observers;
    ObserverId nextObserver = 1;
    Json refusal; // why the service cut the connection off, when it said so
    // Why the sessions ended when the service went away (its refusal, else the loss itself),
    // until a new session starts: the service that could have told is gone.
    Json serviceEnd;
    bool ended = false; // the application object is gone: no new connection

    // Runs `f` from the event loop, never from inside a socket callback.
    void later(std::function<void()> f)
    {
        // `f` is dropped if the state has gone by the time the timer fires, so a `this` captured
        // by a caller is still valid when `f` starts.
        QTimer::singleShot(0, [weak = weak_from_this(), f = std::move(f)] {
            if (weak.lock())
                f();
        });
    }

    void notify(const QString &identifier)
    {
        // Callbacks may add or remove observers, so the loop runs over a copy. The contains test
        // skips one that an earlier callback of this round removed; one added meanwhile is not
        // called in this round.
        const auto current = observers;
        for (const auto &[id, entry] : current)
            if (entry.first == identifier && observers.contains(id))
                entry.second();
    }

    void setStatus(const QString &identifier, int value)
    {
        const auto it = statuses.find(identifier);
        if (it != statuses.end() && it->second == value)
            return;
        // The new value can be read at once, while the observers hear of it on a later turn. Two
        // changes before that turn call an observer twice, and both times it reads the second
        // value.
        statuses[identifier] = value;
        if (value == Connecting)
            serviceEnd = Json();
        later([weak = weak_from_this(), identifier] {
            if (auto self = weak.lock())
                self->notify(identifier);
        });
    }

    bool ensureConnected()
    {
        if (socket && socket->isOpen())
            return true;
        if (ended)
            return false;
        socket = FramedSocket::connectTo(options.socketPath.toStdString());
        if (!socket)
            return false;
        const std::weak_ptr<Shared> weak = weak_from_this();
        socket->onMessage = [weak](const Json &message) {
            auto self = weak.lock();
            if (!self)
                return;
            try {
                self->received(message);
            } catch (const std::exception &) {
                // A malformed message from the service is dropped.
            }
        };
        socket->onClosed = [weak](const std::string &) {
            if (auto self = weak.lock())
                self->later([weak] {
                    if (auto s = weak.lock())
                        s->lost();
                });
        };
        // Hello is sent before the caller's own request and so comes first on each new connection.
        // post calls ensureConnected again through send, which finds the socket open and returns.
        post<ClientKind::Hello>([](const Json &) {}, options.hostBundleId.toStdString());
        return true;
    }

    void lost()
    {
        if (socket && socket->isOpen())
            return;
        // `pending` is emptied before any callback runs, as a callback may send a new request,
        // which must not be answered with this loss.
        auto waiting = std::exchange(pending, {});
        const Json refused = std::exchange(refusal, Json());
        const Json why = refused.is_object() ? Json{{"error", refused}} : lostConnection();
        // Set before the callbacks run, because answering a request resumes its coroutine at once,
        // and fetchLastDisconnectError looks at serviceEnd when its own request fails.
        serviceEnd = why["error"];
        for (auto &[id, f] : waiting)
            f(why);
        auto requests = std::exchange(activations, {});
        for (auto &[id, delegate] : requests)
            if (delegate.failed)
                delegate.failed(QString::fromLatin1(kVpnDomain), 5, QStringLiteral("The connection to the VPN service was lost"));
        for (auto &[identifier, value] : statuses)
            if (value != Invalid) {
                value = Invalid;
                notify(identifier);
            }
    }

    void send(Json message, std::function<void(const Json &)> onReply)
    {
        // The failure is reported on a later turn, as a real reply would be, so onReply does not
        // run before send has returned.
        if (!ensureConnected()) {
            later([onReply, path = options.socketPath] {
                onReply(Json{{"error",
                              {{"domain", kVpnDomain},
                               {"code", 5},
                               {"description", ("The VPN service is not running (" + path + ")").toStdString()}}}});
            });
            return;
        }
        const long long id = nextId++;
        message["id"] = id;
        pending[id] = std::move(onReply);
        // A request that cannot go out is answered with the others when the loss is handled.
        if (!socket->send(message))
            later([this] { lost(); });
    }

    // A request of kind K with its members' values in the table's order; the reply (or the
    // connection's loss) goes to `onReply`.
    template <ClientKind K, typename... Values>
    void post(std::function<void(const Json &)> onReply, Values &&...values)
    {
        // A kind without a reply would leave its entry in `pending` until the connection ends, so
        // it does not compile.
        static_assert(clientMessage(K).answer == Answer::Reply, "the service does not answer this kind");
        send(clientRequest<K>(std::forward<Values>(values)...), std::move(onReply));
    }

    // The same, awaited: its reply, or the error it carries thrown.
    template <ClientKind K, typename... Values>
    QCoro::Task<Json> ask(Values &&...values)
    {
        static_assert(clientMessage(K).answer == Answer::Reply, "the service does not answer this kind");
        return request(clientRequest<K>(std::forward<Values>(values)...));
    }

    QCoro::Task<Json> request(Json message)
    {
        auto state = std::make_shared<ReplyState>();
        send(std::move(message), [state](const Json &reply) {
            state->value = reply;
            state->done = true;
            if (state->waiter)
                std::exchange(state->waiter, {}).resume();
        });
        ReplyAwaiter awaiter{state};
        Json reply = co_await awaiter;
        if (reply.contains("error") && reply["error"].is_object())
            throw errorFrom(reply["error"]);
        co_return reply;
    }

    void received(const Json &message)
    {
        const std::string kind = message.value("kind", "");
        if (kind == kReplyKind) {
            const long long id = message.value("id", 0LL);
            // The reply is the last word on an activation, so its entry is removed here, while
            // activation events leave it in place.
            if (const auto a = activations.find(id); a != activations.end()) {
                sysext::ActivationDelegate delegate = std::move(a->second);
                activations.erase(a);
                later([delegate, message] {
                    if (message.contains("error") && message["error"].is_object()) {
                        const NetextError e = errorFrom(message["error"]);
                        if (delegate.failed)
                            delegate.failed(e.domain(), e.code(), e.localizedDescription());
                    } else if (delegate.finished) {
                        delegate.finished(message.value("result", 0));
                    }
                });
                return;
            }
            // The statuses a reply carries are the service's word when it answered: taken here,
            // in the order it spoke, so a status event that came after the reply is not undone
            // once the caller resumes.
            if (message.contains("manager") && message["manager"].is_object())
                track(message["manager"]);
            if (message.contains("managers") && message["managers"].is_array())
                for (const Json &m : message["managers"])
                    if (m.is_object())
                        track(m);
            if (!pending.contains(id))
                return;
            // It stays pending until delivered, so an answer still queued at exit is not lost
            // with its waiter.
            later([this, id, message] {
                // Looked up again, since lost or endAtExit may have answered this request in the
                // meantime. The entry is erased before the call because `f` may resume a coroutine
                // that sends another request and changes the map.
                const auto it = pending.find(id);
                if (it == pending.end())
                    return;
                auto f = std::move(it->second);
                pending.erase(it);
                f(message);
            });
        } else if (kind == kStatusKind) {
            setStatus(text(message, "identifier"), message.value("status", 0));
        } else if (kind == kActivationKind) {
            const auto a = activations.find(message.value("id", 0LL));
            if (a == activations.end())
                return;
            const sysext::ActivationDelegate delegate = a->second;
            const std::string event = message.value("event", "");
            later([delegate, event, message] {
                if (event == "needsApproval" && delegate.needsUserApproval) {
                    delegate.needsUserApproval();
                } else if (event == "replacing" && delegate.replacing) {
                    auto version = [&](const char *key) {
                        const Json v = message.contains(key) && message[key].is_object() ? message[key] : Json::object();
                        return sysext::ExtensionVersion{text(v, "short_version"), text(v, "build")};
                    };
                    delegate.replacing(version("installed"), version("new"));
                }
            });
        } else if (kind == kRefusedKind) {
            // Kept until lost runs, which the close below queues; the waiting requests then fail
            // with the service's own error instead of the general one.
            if (message.contains("error") && message["error"].is_object())
                refusal = message["error"];
            socket->close("refused");
        }
    }

    // When the application object goes, no event loop will answer what is still waiting: the
    // connection is ended as if the service had gone, so every waiting request finishes (and its
    // frames, which hold this client, are freed) instead of keeping the client alive in a cycle.
    void endAtExit()
    {
        // Set first, because answering the waiting requests resumes coroutines, and one that sends
        // again must not open a new connection.
        ended = true;
        if (socket) {
            socket->onMessage = nullptr;
            socket->onClosed = nullptr; // the loss is handled here, not on a later turn
            socket->close("shutdown");
        }
        auto waiting = std::exchange(pending, {});
        for (auto &[id, f] : waiting)
            f(lostConnection());
        activations.clear();
        observers.clear();
        socket.reset();
    }

    static std::vector<std::weak_ptr<Shared>> &live()
    {
        static std::vector<std::weak_ptr<Shared>> clients;
        return clients;
    }

    static inline bool hooked = false;

    static void endAllAtExit()
    {
        hooked = false; // a later application object hooks again
        auto clients = std::exchange(live(), {});
        for (const auto &weak : clients)
            if (auto self = weak.lock())
                self->endAtExit();
    }

    void watchApplication()
    {
        // Expired clients are swept out whenever a new one joins. The hook is added once per
        // application object; a client made before that object exists is listed all the same, and
        // is ended with it if a later client adds the hook. weak_from_this needs an owning
        // shared_ptr, so this cannot be called from Shared's constructor.
        std::erase_if(live(), [](const std::weak_ptr<Shared> &w) { return w.expired(); });
        if (!hooked && QCoreApplication::instance()) {
            hooked = true;
            qAddPostRoutine(&Shared::endAllAtExit);
        }
        live().push_back(weak_from_this());
    }

    void track(const Json &manager)
    {
        if (manager.contains("status") && manager["status"].is_number_integer())
            setStatus(text(manager, "identifier"), manager["status"].get<int>());
    }
};

// No connection is opened here; the first request or observer does that.
NetextClient::NetextClient(Options options) : d(std::make_shared<Shared>())
{
    if (options.socketPath.isEmpty())
        options.socketPath = defaultServiceSocketPath();
    d->options = std::move(options);
    d->watchApplication();
}

NetextClient::~NetextClient() = default;

QCoro::Task<std::vector<TunnelProviderManager>> NetextClient::loadAllFromPreferences()
{
    // The copy keeps the state alive across the await even if the NetextClient is destroyed
    // meanwhile; the other coroutines here do the same.
    auto shared = d;
    auto call = shared->ask<ClientKind::Load>();
    const Json reply = co_await call;
    std::vector<TunnelProviderManager> out;
    if (reply.contains("managers") && reply["managers"].is_array())
        for (const auto &m : reply["managers"])
            out.push_back(managerFrom(m));
    co_return out;
}

QCoro::Task<TunnelProviderManager> NetextClient::loadFromPreferences(QString identifier)
{
    auto shared = d;
    auto call = shared->ask<ClientKind::LoadOne>(identifier.toStdString());
    const Json reply = co_await call;
    co_return managerFrom(reply.value("manager", Json::object()));
}

QCoro::Task<TunnelProviderManager> NetextClient::saveToPreferences(TunnelProviderManager manager)
{
    auto shared = d;
    auto call = shared->ask<ClientKind::Save>(managerJson(manager));
    const Json reply = co_await call;
    co_return managerFrom(reply.value("manager", Json::object()));
}

QCoro::Task<void> NetextClient::removeFromPreferences(QString identifier)
{
    auto shared = d;
    auto call = shared->ask<ClientKind::Remove>(identifier.toStdString());
    co_await call;
}

// Runs in up to two steps. The service answers the start, and a reply without `launch` ends the
// call there. Otherwise the reply names a program and a token, and this process launches the
// program with an attach message built from them.
QCoro::Task<void> NetextClient::startVPNTunnel(QString identifier, std::optional<Json> options)
{
    auto shared = d;
    auto call = shared->ask<ClientKind::Start>(identifier.toStdString(), options.value_or(Json()));
    const Json reply = co_await call;
    // An app extension is this user's own: started here, detached, it opens the app group's
    // container where this process does and takes over the session from the service.
    if (!reply.contains("launch") || !reply["launch"].is_object())
        co_return;
    const Json &launch = reply["launch"];
    Json attach =
        clientRequest<ClientKind::Attach>(launch.value("identifier", std::string()), launch.value("token", std::string()));
    // This message does not go through send, which would give it an id, so the id is set here.
    attach["id"] = 1;
    const ProviderLaunch provider{launch.value("program", std::string()), shared->options.socketPath.toStdString(),
                                  std::move(attach), appExtensionEnvironment(xdgDataHome().toStdString())};
    if (const auto why = launchProvider(provider)) {
        // The service has already answered the start without an error, so it is told to stop
        // before the failure is thrown; its reply is not awaited.
        shared->post<ClientKind::Stop>([](const Json &) {}, identifier.toStdString());
        throw NetextError(QString::fromLatin1(kVpnDomain), 3,
                          QStringLiteral("The VPN provider could not be started: %1").arg(QString::fromStdString(*why)));
    }
}

// Returns without waiting; the reply is ignored, even when it carries an error.
void NetextClient::stopVPNTunnel(const QString &identifier)
{
    d->post<ClientKind::Stop>([](const Json &) {}, identifier.toStdString());
}

int NetextClient::status(const QString &identifier) const
{
    const auto it = d->statuses.find(identifier);
    return it == d->statuses.end() ? Invalid : it->second;
}

TunnelProviderService::ObserverId NetextClient::addStatusObserver(const QString &identifier, std::function<void()> onChange)
{
    const ObserverId id = d->nextObserver++;
    // The observer stays registered even if connecting fails, and is served once a later call
    // connects. It is not called with the present status, which the caller can read from status().
    d->observers[id] = {identifier, std::move(onChange)};
    // Events only reach a connected client.
    d->ensureConnected();
    return id;
}

void NetextClient::removeStatusObserver(ObserverId id) { d->observers.erase(id); }

QCoro::Task<std::optional<QByteArray>> NetextClient::sendProviderMessage(QString identifier, QByteArray data)
{
    auto shared = d;
    // JSON strings hold text, so the raw bytes travel as base64 both ways. A reply without `data`
    // gives nullopt, while an empty string gives an empty array.
    auto call = shared->ask<ClientKind::Message>(identifier.toStdString(), data.toBase64().toStdString());
    const Json reply = co_await call;
    std::optional<QByteArray> out;
    if (reply.contains("data") && reply["data"].is_string())
        out = QByteArray::fromBase64(QByteArray::fromStdString(reply["data"].get<std::string>()));
    co_return out;
}

QCoro::Task<std::optional<NetextError>> NetextClient::fetchLastDisconnectError(QString identifier)
{
    auto shared = d;
    Json reply;
    // The service's own record comes first, then serviceEnd. If the service dies during a session,
    // lost stores the reason; when asking again fails, the exception is swallowed because
    // serviceEnd is an object, `reply` stays null and the stored reason is returned. Without a
    // stored reason the failure is rethrown.
    try {
        auto call = shared->ask<ClientKind::LastError>(identifier.toStdString());
        reply = co_await call;
    } catch (const NetextError &) {
        if (!shared->serviceEnd.is_object())
            throw;
    }
    std::optional<NetextError> out;
    if (reply.contains(kLastErrorMember) && reply[kLastErrorMember].is_object())
        out = errorFrom(reply[kLastErrorMember]);
    else if (shared->serviceEnd.is_object())
        out = errorFrom(shared->serviceEnd); // the session ended with the service
    co_return out;
}

void NetextClient::submitRequest(const QString &extensionIdentifier, sysext::ActivationDelegate delegate)
{
    auto shared = d;
    if (!shared->ensureConnected()) {
        shared->later([delegate, path = shared->options.socketPath] {
            if (delegate.failed)
                delegate.failed(QString::fromLatin1(kVpnDomain), 5,
                                QStringLiteral("The VPN service is not running (%1)").arg(path));
        });
        return;
    }
    // Activations bypass Shared::send because their answers go to a delegate and not to `pending`.
    // The delegate is entered before sending, so if the send closes the socket, lost finds it and
    // reports the failure.
    const long long id = shared->nextId++;
    shared->activations[id] = std::move(delegate);
    Json request =
        clientRequest<ClientKind::Activate>(extensionIdentifier.toStdString(), shared->options.hostBundlePath.toStdString());
    request["id"] = id;
    shared->socket->send(request);
}

} // namespace tv::netext
