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
    // How long a stopped system extension waits for the host's last log pull, should none come
    // (the host asks as the stop begins; netextd ends a provider 5 s after the stop).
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
    // Gives a socket of the core library the session's mark: itself where it may (as root),
    // else through netextd. 0 when marked, or when no tunnel is there to keep it off; -1 else.
    int32_t keepOffTunnel(int32_t fd);
    // Sends `message` with a fresh "id" (and a copy of `fd` when >= 0) and blocks this worker
    // thread until netextd answers it, or the stop gives it up.
    std::variant<int32_t, std::string> askService(tv::Json message, int fd = -1);
    // False when no one waits for request `id` (any more).
    bool answerRequest(int id, std::variant<int32_t, std::string> result);
    // From any thread; `fd`, when >= 0, is this call's to close once sent.
    void sendFromAnyThread(tv::Json message, int fd = -1);
    void joinWorker();
    // A stop that comes while the start runs ends the start at its next wait: the pause between
    // attempts, or a settings request netextd has not answered.
    void cancelStart();
    void pauseUnlessStopped(std::chrono::milliseconds pause);
    // The end of a system-extension session: the process stays until the host's relay has
    // taken the last lines (or the wait runs out), so a session's final lines are not lost.
    void exitAfterLastRelay();
    void exitOnceSent();
    // Sends the answer to provider message `id`.
    void sendAppMessageAnswer(const tv::Json &id, const QByteArray &data);
    bool inSystemExtensionMode();

    std::unique_ptr<tv::netext::FramedSocket> m_service;
    std::thread m_worker;  // the start; joined by the stop's thread once a stop came
    std::thread m_stopper; // the stop: waits for the start without holding the event loop
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    bool m_exitAfterRelay = false; // main thread only
    struct HeldPull {
        tv::Json id;
        QByteArray data;
    };
    std::optional<HeldPull> m_heldPull; // main thread only
    bool m_lastPullComes = true;        // main thread only

    // Written by the worker only; sleep and wake read them on the main thread under the lock.
    std::mutex m_stateMutex;
    int64_t serviceID = 0;
    std::unique_ptr<ServicePlatformInterface> platformInterface;
    std::optional<SystemExtensionHandoff> handoff;

    std::shared_ptr<ServicePlatformInterface::Provider> m_hooks;
    // The mark of the session's own traffic, from the applied settings (0 before).
    std::atomic<unsigned> m_mark{0};
    // One socket at a time goes to be marked (the service holds no more of it at once).
    std::mutex m_markMutex;
    std::mutex m_settingsMutex;
    int m_nextSettingsId = 1;
    std::map<int, std::promise<std::variant<int32_t, std::string>>> m_pendingSettings; // and marks
};

} // namespace kelvarn
