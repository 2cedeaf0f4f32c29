#pragma once
// The tunnel provider that netextd starts for one session: it speaks netextd's provider
// protocol on the Qt event loop and runs the start and stop sequences on a worker thread, which
// may block until netextd has applied the tunnel settings.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QObject>

#include "foundation/json.h"
#include "service_platform_interface.h"
#include "system_extension_handoff.h"

namespace tv::netext {
class FramedSocket;
}

namespace kelvarn {

class PacketTunnelProvider : public QObject {
public:
    explicit PacketTunnelProvider(int serviceSocket, QObject *parent = nullptr);
    ~PacketTunnelProvider() override;

    // The answer to a provider message: "log:<cursor>" gets the relay's JSON, anything else
    // (and a malformed cursor) its own bytes.
    static QByteArray answerAppMessage(const QByteArray &message);

private:
    void handle(const tv::Json &message);
    void startTunnel(tv::Json options, tv::Json protocol);
    void stopTunnel(int reason);
    std::variant<int32_t, std::string> applySettings(const TunnelNetworkSettings &settings);
    void sendFromAnyThread(tv::Json message);
    void joinWorker();

    std::unique_ptr<tv::netext::FramedSocket> m_service;
    std::thread m_worker;

    // Written by the worker only; sleep and wake read them on the main thread under the lock.
    std::mutex m_stateMutex;
    int64_t serviceID = 0;
    std::unique_ptr<ServicePlatformInterface> platformInterface;
    std::optional<SystemExtensionHandoff> handoff;

    std::shared_ptr<ServicePlatformInterface::Provider> m_hooks;
    std::mutex m_settingsMutex;
    int m_nextSettingsId = 1;
    std::map<int, std::promise<std::variant<int32_t, std::string>>> m_pendingSettings;
};

} // namespace kelvarn
