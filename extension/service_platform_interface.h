#pragma once
// The callback record that the core library gets with NewService, the object that owns it, and
// the tunnel set-up that the service start runs before creating the service.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <QString>

#include "solvane.h"
#include "tunnel_settings.h"

namespace tv {
struct NetworkPath;
}

namespace kelvarn {

// A running default-interface monitor; destroying it stops it.
class InterfaceMonitor {
public:
    virtual ~InterfaceMonitor() = default;
};

class ServicePlatformInterface {
public:
    // What the provider does for the platform interface: apply settings and hand back the
    // tunnel descriptor (or an error text), where set make the monitor reporting for a service
    // (by default a path monitor reporting through pushDefaultInterface), and keep a socket of
    // the core library's off the tunnel (0 when done; unset: nothing to do).
    struct Provider {
        std::function<std::variant<int32_t, std::string>(const TunnelNetworkSettings &)> applySettings;
        std::function<std::unique_ptr<InterfaceMonitor>(int64_t serviceId)> makeMonitor;
        std::function<int32_t(int32_t fd)> keepOffTunnel;
    };

    // The provider is held weakly: a provider that is gone makes the callbacks do nothing.
    explicit ServicePlatformInterface(std::weak_ptr<Provider> provider);
    ~ServicePlatformInterface();
    ServicePlatformInterface(const ServicePlatformInterface &) = delete;
    ServicePlatformInterface &operator=(const ServicePlatformInterface &) = delete;

    // Its address goes to NewService; it stays put until this object is destroyed.
    PlatformInterface *record() { return &struct_; }

    // The options of GetTunnelOptions turned into settings, applied; the descriptor or -1.
    int32_t setUpTunnel(const std::string &tunnelOptionsJSON);

    // One or more lines of the core library, into the extension log without verbose ones.
    void writeLog(const std::string &text);
    int32_t startInterfaceMonitor(int64_t serviceId);
    // What keeps a socket of the core library's (its way to its node) off the tunnel, if anything.
    std::function<int32_t(int32_t fd)> socketKeeper() const;
    void stopInterfaceMonitor();
    bool monitorRunning() const;
    // For the callbacks, which hold the lock that a monitor's reports may wait on: swap the
    // monitor in or out and hand back the one that leaves, to be released after that lock.
    std::unique_ptr<InterfaceMonitor> replaceMonitor(int64_t serviceId);
    std::unique_ptr<InterfaceMonitor> takeMonitor();

    // One report of a path to the core library: the first available interface, or none for an
    // unsatisfied path; a path without interfaces reports nothing.
    static void pushDefaultInterface(int64_t serviceId, const tv::NetworkPath &path);

    // Lines the core library writes only when verbose: "DEBUG…"/"TRACE…", also behind one
    // leading colour sequence.
    static bool isVerboseEngineLine(const QString &line);

    // Where information lines go (FileLogger by default; tests record them).
    static void setLogSink(std::function<void(const QString &level, const QString &message)> sink);
    static void log(const QString &level, const QString &message);

private:
    std::weak_ptr<Provider> m_provider;
    mutable std::mutex m_monitorMutex;
    std::unique_ptr<InterfaceMonitor> nwMonitor;
    PlatformInterface struct_{};
};

} // namespace kelvarn
