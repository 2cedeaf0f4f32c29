#pragma once
// The VPN service and extension activation over netextd's socket. One connection, made on first
// use and again after it was lost; every answer and notification is delivered on the Qt main
// thread from the event loop.
#include <map>
#include <memory>

#include "sysext/extension_manager.h"
#include "tunnel_provider_manager.h"

namespace tv::netext {

class FramedSocket;

// The socket of the service: $TARNVALE_NETEXTD_SOCKET, else /run/tarnvale/netextd.sock.
QString defaultServiceSocketPath();

class NetextClient : public TunnelProviderService, public sysext::ExtensionManager {
public:
    struct Options {
        QString socketPath;     // default: defaultServiceSocketPath()
        QString hostBundleId;   // the saved configurations belong to this host bundle
        QString hostBundlePath; // where activation looks for the extension
    };

    explicit NetextClient(Options options);
    ~NetextClient() override;

    QCoro::Task<std::vector<TunnelProviderManager>> loadAllFromPreferences() override;
    QCoro::Task<TunnelProviderManager> loadFromPreferences(QString identifier) override;
    QCoro::Task<TunnelProviderManager> saveToPreferences(TunnelProviderManager manager) override;
    QCoro::Task<void> removeFromPreferences(QString identifier) override;
    QCoro::Task<void> startVPNTunnel(QString identifier, std::optional<Json> options) override;
    void stopVPNTunnel(const QString &identifier) override;
    int status(const QString &identifier) const override;
    ObserverId addStatusObserver(const QString &identifier, std::function<void()> onChange) override;
    void removeStatusObserver(ObserverId id) override;
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QString identifier, QByteArray data) override;
    QCoro::Task<std::optional<NetextError>> fetchLastDisconnectError(QString identifier) override;

    void submitRequest(const QString &extensionIdentifier, sysext::ActivationDelegate delegate) override;

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};

} // namespace tv::netext
