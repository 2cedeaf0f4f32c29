#pragma once
// The tunnel provider that netextd starts for one session: it speaks netextd's provider
// protocol on the Qt event loop and runs the start and stop sequences on a worker thread, which
// may block until netextd has applied the tunnel settings.
#include <atomic>
#include <condition_variable>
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
    // How long a stopped system extension waits for the host's last log pull (the host pulls
    // every second; netextd ends a provider 5 s after the stop).
    static constexpr int kLastRelayWaitMs = 3000;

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
    // A stop that comes while the start runs ends the start at its next wait: the pause between
    // attempts, or a settings request netextd has not answered.
    void cancelStart();
    void pauseUnlessStopped(std::chrono::milliseconds pause);
    // The end of a system-extension session: the process stays until the host's relay has
    // taken the last lines (or the wait runs out), so a session's final lines are not lost.
    void exitAfterLastRelay();
    void exitOnceSent();

    std::unique_ptr<tv::netext::FramedSocket> m_service;
    std::thread m_worker;  // the start; joined by the stop's thread once a stop came
    std::thread m_stopper; // the stop: waits for the start without holding the event loop
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    bool m_exitAfterRelay = false; // main thread only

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
