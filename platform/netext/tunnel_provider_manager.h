#pragma once
// Client side of the VPN service (netextd): the saved tunnel configurations of this application,
// their connections and status changes. Shaped after the tunnel-provider manager it stands in
// for, so the host's logic ports call by call.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "foundation/json.h"

namespace tv::netext {

// Connection status numbers, as the service reports them.
enum VpnStatus : int {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

struct TunnelProviderProtocol {
    QString providerBundleIdentifier;
    QString serverAddress;
    std::optional<Json> providerConfiguration; // an object when present
};

// One saved configuration. `identifier` is given by the service on the first save.
struct TunnelProviderManager {
    QString identifier;
    QString localizedDescription;
    bool enabled = false;
    std::optional<TunnelProviderProtocol> protocolConfiguration;
};

// A failure reported by the service: domain, code and a readable description.
class NetextError : public std::runtime_error {
public:
    NetextError(QString domain, int code, QString description)
        : std::runtime_error(description.toStdString()),
          m_domain(std::move(domain)),
          m_code(code),
          m_description(std::move(description))
    {
    }
    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

class TunnelProviderService {
public:
    using ObserverId = std::uint64_t;

    virtual ~TunnelProviderService() = default;

    // Completions are delivered on the main thread; failures throw NetextError.
    virtual QCoro::Task<std::vector<TunnelProviderManager>> loadAllFromPreferences() = 0;
    // Reloads one saved configuration; throws when it no longer exists.
    virtual QCoro::Task<TunnelProviderManager> loadFromPreferences(QString identifier) = 0;
    // Saves (creates when `identifier` is empty) and answers the saved configuration.
    virtual QCoro::Task<TunnelProviderManager> saveToPreferences(TunnelProviderManager manager) = 0;
    virtual QCoro::Task<void> removeFromPreferences(QString identifier) = 0;

    // The service accepts or refuses the request (NetextError); progress comes as status changes.
    virtual QCoro::Task<void> startVPNTunnel(QString identifier, std::optional<Json> options) = 0;
    virtual void stopVPNTunnel(const QString &identifier) = 0;
    virtual int status(const QString &identifier) const = 0;

    // `onChange` runs on the main thread after each status change of that configuration.
    virtual ObserverId addStatusObserver(const QString &identifier, std::function<void()> onChange) = 0;
    virtual void removeStatusObserver(ObserverId id) = 0;

    // A message to the running provider and its answer (none when it answered without data).
    // Throws when the message cannot be delivered (no running tunnel, no service).
    virtual QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QString identifier, QByteArray data) = 0;
    // Why the configuration's tunnel last went down, when the service recorded a reason; once the
    // service itself went away under a session, that end.
    virtual QCoro::Task<std::optional<NetextError>> fetchLastDisconnectError(QString identifier) = 0;
};

} // namespace tv::netext
