#pragma once
// netextd: the VPN service. Runs as root, listens on a Unix socket, accepts only the users it
// serves (SO_PEERCRED), keeps each user's saved tunnel configurations per host bundle, runs one
// provider process per tunnel session with the tunnel's network applied for it, and serves
// system-extension activation with an administrator's approval record.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "foundation/epoch.h"
#include "foundation/json.h"
#include "netext/client_protocol.h"
#include "network_queue.h"
#include "tunnel_network.h"

class QSocketNotifier;
class QTimer;

namespace tv::netext {
class DescriptorCloser;
class FramedSocket;
class FrameParser;
struct ByteBudget;
}

namespace tv::netextd {

class PendingRestores;
class RelayAllowance;

struct DaemonOptions {
    std::string socketPath = "/run/tarnvale/netextd.sock";
    std::string stateDir = "/var/lib/tarnvale/netextd";
    std::set<unsigned> allowedUids;               // root is always served
    std::set<unsigned> allowedGids;               // and members of these groups
    std::map<std::string, std::string> providers; // provider bundle identifier -> executable
    std::string defaultProvider;                  // for identifiers not in the map ("" = none)
    std::vector<std::string> applicationDirs{"/opt", "/usr/lib", "/usr/local"};
    NetworkOptions network;
    int startTimeoutMs = 60000;
    int stopTimeoutMs = 5000;
    int messageTimeoutMs = 10000;
    int frameTimeoutMs = 10000; // a message that stops arriving for this long ends its connection
    int idleTimeoutMs = 30000;  // so does a connection that never said hello and waits for nothing
    // A session changes its tunnel settings at most kSettingsBurst times at once, then once per
    // this interval: each change holds the service's thread while the kernel takes it.
    int settingsIntervalMs = 1000;
};

inline constexpr int kSettingsBurst = 5;
// What one change at the bounds costs a user's share of the kernel work: applying it and, later,
// removing it again.
inline constexpr double kMaxChangeOperations = 2.0 * double(kMaxAddresses + kMaxRoutes + 8);

// What one user may hold of the service at once.
inline constexpr std::size_t kMaxConnectionsPerUser = 32;
// Unread input and unsent output of all of a user's connections: a few of the largest messages.
inline constexpr std::size_t kMaxBytesPerUser = 48u * 1024u * 1024u;
// Descriptors of a user (its connections, what they passed) waiting to be closed.
inline constexpr std::size_t kMaxPendingClosesPerUser = 64;
// Saved configurations of a user, over all host bundles.
inline constexpr std::size_t kMaxConfigurationsPerUser = 16;
inline constexpr std::size_t kMaxConfigurationBytesPerUser = 32u * 1024u * 1024u;

class Daemon : public QObject {
    Q_OBJECT
public:
    explicit Daemon(DaemonOptions options);
    ~Daemon() override;

    // Tears down what an earlier run left behind, then listens. False with a reason on failure.
    bool start(std::string *error);
    // Stops every session (waiting for the providers within the stop limit), then `done`.
    void shutdown(std::function<void()> done);

private:
    struct Client;
    struct Session;
    struct SettingsChange;
    // A client's request, checked against its kind's members.
    struct Request {
        netext::ClientKind kind;
        long long id = 0;
        const Json &message;
    };
    using Handler = void (Daemon::*)(Client *client, const Request &request);
    // How each kind of request is taken: what it needs first, and what serves it.
    enum class Needs { Nothing, Root, Hello, Stores };
    struct Binding {
        netext::ClientKind kind;
        Needs needs;
        Handler handler;
    };
    static const Binding &bindingOf(netext::ClientKind kind);
    struct StoreRequest {
        long long clientSerial = 0;
        netext::ClientKind kind = netext::ClientKind::Load;
        long long id = 0;
        Json message;
        std::uint64_t place = 0; // of the reply in the client's output, kept from its arrival
        std::size_t bytes = 0;   // the request's own size
    };
    struct UserStores {
        // host bundle -> {"managers": [...]}; never changed in place, so the worker may read one
        // while the loop goes on
        std::map<std::string, std::shared_ptr<const Json>> bundles;
        std::map<std::string, std::size_t> bytes; // host bundle -> the size of its file
        // Read from the user's files on first use (the large ones off the loop), let go when
        // the user has neither connections nor sessions.
        bool loaded = false;
        // One configuration request of the user at a time is worked on off the loop (or the
        // files are read); the others wait in order.
        bool busy = false;
        std::deque<StoreRequest> waiting;
        // The user's other requests that need the configurations, until they are read.
        std::deque<std::pair<long long, Json>> deferred; // client serial, request
    };

    // Takes the connections waiting, a burst's worth at most; how many it took or turned away.
    int accept();
    void refuseConnection(int fd, unsigned uid, int code, const std::string &why);
    std::shared_ptr<netext::ByteBudget> budgetOf(unsigned uid);
    // What the user's providers may still write into the service's log.
    std::shared_ptr<RelayAllowance> relayAllowanceOf(unsigned uid);
    bool serves(unsigned uid, unsigned gid) const;
    // Ends the connections whose message stopped arriving and those idle past the limit, and
    // the idle ones of users over their share.
    void sweepClients();
    // Descriptors below the limit are shared out: some for the service and its sessions, some
    // for root alone, the rest between the users fairly. None when a connection of `uid` may be
    // taken (possibly after ending another user's least needed one), else why not.
    std::optional<std::string> makeRoomFor(unsigned uid);
    // Per user: open connections and descriptors still waiting to be closed.
    std::map<unsigned, std::size_t> heldDescriptors() const;
    std::size_t sharedConnections() const;
    std::size_t fairShare(const std::map<unsigned, std::size_t> &held, std::optional<unsigned> newcomer) const;
    bool waitsForSomething(const Client &client) const;
    // It hears a session's status or waits for its provider: the session's, not the user's to spare.
    bool servesASession(const Client &client) const;
    // The user's sessions whose provider, started on the user's side, has yet to attach.
    std::size_t awaitedProviders(unsigned uid) const;
    // The user's connection that is missed least: one waiting for nothing, idle the longest.
    Client *leastNeededClient(unsigned uid) const;
    void handle(Client *client, const Json &message);
    // Runs the handler of a checked request whose needs are met.
    void serve(Client *client, const Json &message);
    void sayHello(Client *client, const Request &request);
    void handleConfiguration(Client *client, const Request &request);
    // Requests about the caller's sessions, once its saved configurations are read.
    void startRequest(Client *client, const Request &request);
    void stopRequest(Client *client, const Request &request);
    void relayMessage(Client *client, const Request &request);
    void lastErrorRequest(Client *client, const Request &request);
    // The caller's own session of the request's configuration, if one runs.
    Session *ownSession(const Client &client, const Json &message) const;
    void reply(Client *client, long long id, Json result);
    void replyError(Client *client, long long id, const std::string &domain, int code, const std::string &description);
    void dropClient(Client *client);
    // Ends the sessions that the connection `serial` (of `uid`) asked for and whose provider did
    // not attach: once that connection has closed, none will.
    void endAbandonedStarts(long long serial, unsigned uid);

    // Saved configurations of one user and host bundle, read once and kept while in use.
    std::string storePath(unsigned uid, const std::string &bundle) const;
    UserStores &userStores(unsigned uid);
    // Starts reading the user's files unless they are read or being read; small ones at once.
    void readStores(unsigned uid);
    void storesRead(unsigned uid);
    // Drops what no connection or session of its user needs.
    void releaseUnusedStores();
    const Json &loadStore(unsigned uid, const std::string &bundle);
    // Encodes the answer to a configuration request, and writes a changed store, off the loop.
    void workOnStore(Client *client, StoreRequest request);
    void storeWorkDone(unsigned uid);
    const Json *findManager(const Json &store, const std::string &identifier) const;

    int status(const std::string &identifier) const;
    void setStatus(const std::string &identifier, int status);

    void startSession(Client *client, long long id, const Json &manager, const Json &request);
    // Starts a system extension's provider here, as root.
    bool spawnProvider(Session *session, const std::string &program);
    // An app extension's provider, started by its user, takes over its connection for `session`.
    void attachProvider(Client *client, const Request &request);
    // Wires the provider's connection to the session and tells it to start.
    void connectProvider(Session *session);
    void killProvider(Session *session);
    bool isApprovedSystemExtension(const std::string &provider) const;
    // Why an app extension's provider could not open the client's data folder, if it could not.
    void stopSession(Session *session, int reason);
    void providerMessage(Session *session, const Json &message);
    // Whether the session may change its tunnel settings now (and counts the change).
    bool takeSettingsChange(Session *session) const;
    // Checks `settings` at once (a refusal leaves the network in place), then queues the change
    // behind other users' work: the network in place goes only when the change begins.
    void changeSettings(Session *session, long long request, const Json &settings);
    // One slice of the session's change `serial` (done too when the session ended).
    NetworkQueue::Turn changeSlice(const std::string &identifier, long long serial);
    // Makes the device of the session's change off the loop, then records what the change may
    // apply; the change waits for both.
    void makeDevice(Session *session);
    // Answers the change's provider; a failed change that took a working network ends the session.
    void finishChange(Session *session);
    // What the session still has applied, handed over to be torn down (its descriptors closed).
    static std::vector<Json> leftNetworks(Session *session);
    // Removes what `records` describe, a first slice at once and the rest through the queue,
    // then runs `done`.
    void removeNetworks(unsigned uid, std::vector<Json> records, std::function<void()> done);
    // A mark no running session has, nor had recently.
    unsigned newSessionMark();
    void providerEnded(Session *session);
    // Handles the ends of providers that have exited, before anything a client asks.
    void reapProviders();
    void finishShutdownWhenDone();
    // With `network` in place of the session's own (what is about to be applied). Written (and
    // synced) off the loop, in order with the other records' writes and removals; `written`
    // runs on the loop once it is on disk.
    void writeSessionRecord(const Session &session, const Json *network = nullptr, std::function<void()> written = {}) const;
    void removeSessionRecord(const std::string &identifier) const;
    void recoverLeftovers();

    void activate(Client *client, const Request &request);
    void approve(Client *client, const Request &request);
    // The system's sleep and wake, told by its sleep hook (root only), passed to every provider.
    void sleepSessions(Client *client, const Request &request);
    void wakeSessions(Client *client, const Request &request);
    void finishSleep(long long request);

    DaemonOptions m_options;
    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer *m_sweepTimer = nullptr;
    PendingRestores *m_pendingRestores = nullptr;
    // Before the clients and sessions: they outlive their sockets.
    std::unique_ptr<netext::DescriptorCloser> m_closer;
    std::unique_ptr<netext::FrameParser> m_parser;
    // The large stores' encoding and writing, apart from the parsing of large messages.
    std::unique_ptr<netext::FrameParser> m_storeWorker;
    // The sessions' record writes (each synced) and the making of their devices, which may wait
    // long for the disk or the kernel: off the loop, in order.
    std::unique_ptr<netext::FrameParser> m_networkWorker;
    std::unique_ptr<NetworkQueue> m_networkQueue;
    long long m_nextChange = 1;
    unsigned m_nextMark = 0;
    std::map<unsigned, std::weak_ptr<netext::ByteBudget>> m_budgets;
    // Kept after the user's sessions end, until what they spent has come back.
    std::map<unsigned, std::shared_ptr<RelayAllowance>> m_relayAllowances;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::map<unsigned, UserStores> m_stores;
    std::map<std::string, std::unique_ptr<Session>> m_sessions; // by configuration identifier
    std::vector<std::unique_ptr<Session>> m_endedSessions;
    std::map<std::string, int> m_statuses;
    std::map<std::string, Json> m_lastErrors;
    std::set<int> m_slots;
    long long m_nextProviderRequest = 1;
    struct SleepWait {
        long long clientSerial = 0;
        long long clientId = 0;
        int sessions = 0;
        std::set<std::string> pending; // sessions whose provider has not answered yet
    };
    std::map<long long, SleepWait> m_sleepWaits; // by the request id the providers got
    std::function<void()> m_shutdownDone;
    // Last, so it ends first: the timers of a daemon being taken down act no more.
    Lifetime m_lifetime;
};

} // namespace tv::netextd
