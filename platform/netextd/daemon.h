#pragma once
// netextd: the VPN service. Runs as root, listens on a Unix socket, accepts only the users it
// serves (SO_PEERCRED), keeps each user's saved tunnel configurations per host bundle, runs one
// provider process per tunnel session with the tunnel's network applied for it, and serves
// system-extension activation with an administrator's approval record.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "foundation/json.h"
#include "tunnel_network.h"

class QSocketNotifier;
class QTimer;

namespace tv::netext {
class FramedSocket;
}

namespace tv::netextd {

struct DaemonOptions {
    std::string socketPath = "/run/tarnvale/netextd.sock";
    std::string stateDir = "/var/lib/tarnvale/netextd";
    std::set<unsigned> allowedUids;                  // root is always served
    std::set<unsigned> allowedGids;                  // and members of these groups
    std::map<std::string, std::string> providers;    // provider bundle identifier -> executable
    std::string defaultProvider;                     // for identifiers not in the map ("" = none)
    std::vector<std::string> applicationDirs{"/opt", "/usr/lib", "/usr/local"};
    NetworkOptions network;
    int startTimeoutMs = 60000;
    int stopTimeoutMs = 5000;
    int messageTimeoutMs = 10000;
};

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

    void accept();
    bool serves(unsigned uid, unsigned gid) const;
    void handle(Client *client, const Json &message);
    void reply(Client *client, long long id, Json result);
    void replyError(Client *client, long long id, const std::string &domain, int code, const std::string &description);
    void dropClient(Client *client);

    // Saved configurations of one user and host bundle.
    std::string storePath(unsigned uid, const std::string &bundle) const;
    Json loadStore(unsigned uid, const std::string &bundle) const;
    bool saveStore(unsigned uid, const std::string &bundle, const Json &store) const;
    Json *findManager(Json &store, const std::string &identifier) const;
    Json managerWithStatus(const Json &manager) const;

    int status(const std::string &identifier) const;
    void setStatus(const std::string &identifier, int status);

    void startSession(Client *client, long long id, const Json &manager, const Json &request);
    bool isApprovedSystemExtension(const std::string &provider) const;
    void stopSession(Session *session, int reason);
    void providerMessage(Session *session, const Json &message);
    void providerEnded(Session *session);
    void writeSessionRecord(const Session &session) const;
    void recoverLeftovers();

    void activate(Client *client, const Json &message);
    void approve(Client *client, const Json &message);
    // The system's sleep and wake, told by its sleep hook (root only), passed to every provider.
    void sleepSessions(Client *client, long long id);
    void wakeSessions(Client *client, long long id);
    void finishSleep(long long request);

    DaemonOptions m_options;
    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::map<std::string, std::unique_ptr<Session>> m_sessions;  // by configuration identifier
    std::map<std::string, int> m_statuses;
    std::map<std::string, Json> m_lastErrors;
    std::set<int> m_slots;
    long long m_nextProviderRequest = 1;
    struct SleepWait {
        long long clientSerial = 0;
        long long clientId = 0;
        int sessions = 0;
        std::set<std::string> pending;  // sessions whose provider has not answered yet
    };
    std::map<long long, SleepWait> m_sleepWaits;  // by the request id the providers got
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tv::netextd
