#pragma once
// The host as it runs for a user, over a netextd of the test's own: the direct packaging in a
// temporary applications folder with its system extension approved, and the host's channel
// bridge on a messenger. Needs root and a private network namespace (the caller enters it).
#include <memory>
#include <optional>

#include <QString>
#include <QTemporaryDir>

#include "platform/netextd/netextd_harness.h"

namespace tv {
class ChannelBridge;
class Messenger;
namespace netext {
class NetextClient;
}
} // namespace tv

namespace tv::test {

class HostOverNetextd {
public:
    HostOverNetextd();
    ~HostOverNetextd();

    // Starts the daemon, approves the extension and sets the bridge up on `messenger`; none when
    // that worked, else what failed.
    std::optional<QString> start(Messenger &messenger);
    // The host's side ends (its bridge and its service connection, as when the host quits) and
    // starts again on `messenger`; the daemon and its sessions stay.
    std::optional<QString> restartHost(Messenger &messenger);
    // The host's side ends; the daemon and its sessions stay.
    void endHost();

    NetextdInstance &daemon() { return m_daemon; }
    // The host's copy of the extension's log.
    QString userLogPath() const;
    // The provider process of the one session record, when there is exactly one.
    std::optional<long long> sessionPid() const;
    bool noSessionRecords() const;
    QByteArray resolvConf() const;

private:
    std::optional<QString> startHost(Messenger &messenger);

    QTemporaryDir m_root;
    NetextdInstance m_daemon;
    std::shared_ptr<netext::NetextClient> m_service;
    std::unique_ptr<ChannelBridge> m_bridge;
};

} // namespace tv::test
