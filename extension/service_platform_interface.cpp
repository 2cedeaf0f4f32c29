/*
 * Links the core library to the provider: C callbacks lead from the core into C++, and setUpTunnel
 * turns the core's tunnel options into settings and gets the tunnel's descriptor back. The
 * callbacks carry no pointer to an object, so those that need one find it through `current`, under
 * currentMutex. The object holds the provider weakly and checks at each use that it is still
 * there. Log lines share one static path, to a sink when one is set, else to FileLogger.
 */
#include "service_platform_interface.h"

#include <QRegularExpression>

#include "file_logger.h"
#include "pathmonitor/path_monitor.h"

namespace kelvarn {

namespace {

// The object the callbacks reach; the lock keeps it alive for the length of a callback.
std::mutex currentMutex;
ServicePlatformInterface *current = nullptr;

std::mutex sinkMutex;
std::function<void(const QString &, const QString &)> sink;

extern "C" {

void writeLogCallback(const char *message)
{
    if (!message)
        return;
    const std::string text(message);
    std::lock_guard lock(currentMutex);
    if (current)
        current->writeLog(text);
}

int32_t findConnectionOwnerCallback(int32_t, const char *, int32_t, const char *, int32_t) { return -1; }
char *packageNameByUidCallback(int32_t) { return nullptr; }
int32_t uidByPackageNameCallback(const char *) { return -1; }

int32_t startInterfaceMonitorCallback(int64_t serviceId)
{
    // Declared before the lock and so destroyed after its release: ending the old monitor may wait
    // for a report that itself logs through writeLogCallback and needs currentMutex.
    std::unique_ptr<InterfaceMonitor> replaced;
    std::lock_guard lock(currentMutex);
    if (!current)
        return -1;
    replaced = current->replaceMonitor(serviceId);
    return 0;
}

int32_t stopInterfaceMonitorCallback(int64_t)
{
    std::unique_ptr<InterfaceMonitor> stopped; // released after the lock (declared before it)
    std::lock_guard lock(currentMutex);
    if (!current)
        return -1;
    stopped = current->takeMonitor();
    return 0;
}

int32_t autoDetectInterfaceControlCallback(int32_t fd)
{
    // The provider may wait for the service: not under the lock every other callback takes.
    std::function<int32_t(int32_t)> keepOff;
    {
        std::lock_guard lock(currentMutex);
        if (current)
            keepOff = current->socketKeeper();
    }
    // With no object or no provider the socket is left as it is and the answer is 0, as when no
    // tunnel is up.
    return keepOff ? keepOff(fd) : 0;
}
void sendNotificationCallback(const char *) {}
char *readWifiStateCallback() { return nullptr; }
void clearDnsCacheCallback() {}

} // extern "C"

// The platform's path monitor, reporting every path of one service to the core library. It is
// owned by the platform interface and cancelled before that goes, so no report outlives it.
class PathInterfaceMonitor : public InterfaceMonitor {
public:
    // The handler is set before the start, so the first path already reaches it, and it captures
    // the service id by value. A failed start is only logged.
    explicit PathInterfaceMonitor(int64_t serviceId)
    {
        m_monitor.pathUpdateHandler = [serviceId](const tv::NetworkPath &path) {
            ServicePlatformInterface::pushDefaultInterface(serviceId, path);
        };
        std::string error;
        if (!m_monitor.start(&error))
            ServicePlatformInterface::log(QStringLiteral("I"),
                                          QStringLiteral("interface monitor: ") + QString::fromStdString(error));
    }

private:
    tv::PathMonitor m_monitor;
};

} // namespace

ServicePlatformInterface::ServicePlatformInterface(std::weak_ptr<Provider> provider) : m_provider(std::move(provider))
{
    struct_.underNetworkExtension = 1;
    struct_.includeAllNetworks = 0;
    struct_.useProcFS = 0;
    struct_.usePlatformAutoDetectInterfaceControl = 1;
    struct_.writeLog = writeLogCallback;
    struct_.findConnectionOwner = findConnectionOwnerCallback;
    struct_.packageNameByUid = packageNameByUidCallback;
    struct_.uidByPackageName = uidByPackageNameCallback;
    struct_.startInterfaceMonitor = startInterfaceMonitorCallback;
    struct_.stopInterfaceMonitor = stopInterfaceMonitorCallback;
    struct_.autoDetectInterfaceControl = autoDetectInterfaceControlCallback;
    struct_.sendNotification = sendNotificationCallback;
    struct_.readWifiState = readWifiStateCallback;
    struct_.clearDnsCache = clearDnsCacheCallback;
    struct_.getInterfaces = nullptr;
    std::lock_guard lock(currentMutex);
    // Comes last, once the record is complete: from here on callbacks reach this object, in place
    // of an older one.
    current = this;
}

ServicePlatformInterface::~ServicePlatformInterface()
{
    {
        // A newer object may have taken over: if A was made before B, the end of A must leave
        // `current` at B.
        std::lock_guard lock(currentMutex);
        if (current == this)
            current = nullptr;
    }
    // Outside the callbacks' lock: the monitor's last report may be waiting on it.
    takeMonitor();
}

// Skips one colour code at the front before it looks for the level. ESC[36mDEBUG loses its first
// two characters, the m is then found at index 2, and the rest begins with DEBUG. Case counts, and
// a level further into the line does not.
bool ServicePlatformInterface::isVerboseEngineLine(const QString &line)
{
    QStringView rest(line);
    if (rest.startsWith(QChar(27)) && rest.size() >= 2 && rest[1] == QLatin1Char('[')) {
        rest = rest.mid(2);
        const auto m = rest.indexOf(QLatin1Char('m'));
        if (m >= 0)
            rest = rest.mid(m + 1);
    }
    return rest.startsWith(QLatin1String("DEBUG")) || rest.startsWith(QLatin1String("TRACE"));
}

// An empty function sends the lines to FileLogger again.
void ServicePlatformInterface::setLogSink(std::function<void(const QString &, const QString &)> newSink)
{
    std::lock_guard lock(sinkMutex);
    sink = std::move(newSink);
}

void ServicePlatformInterface::log(const QString &level, const QString &message)
{
    if (isVerboseEngineLine(message))
        return;
    std::function<void(const QString &, const QString &)> target;
    {
        // Copied under the lock but called outside it, so a sink may itself log or set another
        // sink without a deadlock.
        std::lock_guard lock(sinkMutex);
        target = sink;
    }
    if (target)
        target(level, message);
    else
        FileLogger::log(level, message);
}

// Splits first, so that log tests each line for its level separately. "a\r\nb" gives "a", "" and
// "b", and the empty piece is dropped. Once the provider is gone, every piece is.
void ServicePlatformInterface::writeLog(const std::string &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{85}\\v\\f]"));
    for (const QString &piece : QString::fromStdString(text).split(lineBreaks)) {
        const QString line = piece.trimmed();
        if (line.isEmpty() || m_provider.expired())
            continue;
        log(QStringLiteral("I"), line);
    }
}

int32_t ServicePlatformInterface::startInterfaceMonitor(int64_t serviceId)
{
    // The old monitor comes back as a temporary and ends right here, so this must not be called
    // under currentMutex; the callback uses replaceMonitor directly to put that end off past its
    // lock.
    replaceMonitor(serviceId);
    return 0;
}

void ServicePlatformInterface::stopInterfaceMonitor() { takeMonitor(); }

std::function<int32_t(int32_t)> ServicePlatformInterface::socketKeeper() const
{
    const auto provider = m_provider.lock();
    return provider ? provider->keepOffTunnel : nullptr;
}

// The new monitor is made before the mutex is taken, and the old one goes to the caller to destroy
// outside it. With the provider gone the new one is null, so the old one is simply removed.
std::unique_ptr<InterfaceMonitor> ServicePlatformInterface::replaceMonitor(int64_t serviceId)
{
    auto provider = m_provider.lock();
    std::unique_ptr<InterfaceMonitor> monitor;
    if (provider && provider->makeMonitor)
        monitor = provider->makeMonitor(serviceId);
    else if (provider)
        monitor = std::make_unique<PathInterfaceMonitor>(serviceId);
    std::lock_guard lock(m_monitorMutex);
    std::swap(nwMonitor, monitor);
    return monitor;
}

std::unique_ptr<InterfaceMonitor> ServicePlatformInterface::takeMonitor()
{
    std::lock_guard lock(m_monitorMutex);
    // Moving from a unique_ptr leaves it null, so a second call returns null and monitorRunning
    // turns false.
    return std::move(nwMonitor);
}

// An unsatisfied path is reported as no interface, with an empty name and index -1. Another path
// without interfaces is not reported at all; otherwise the first in the list is taken as the best.
void ServicePlatformInterface::pushDefaultInterface(int64_t serviceId, const tv::NetworkPath &path)
{
    if (path.status == tv::NetworkPath::Status::unsatisfied) {
        LibsolvaneUpdateDefaultInterface(serviceId, "", -1, 0, 0);
        return;
    }
    if (path.availableInterfaces.empty())
        return;
    const auto &best = path.availableInterfaces.front();
    LibsolvaneUpdateDefaultInterface(serviceId, best.name.c_str(), static_cast<int32_t>(best.index), path.isExpensive ? 1 : 0,
                                     path.isConstrained ? 1 : 0);
}

bool ServicePlatformInterface::monitorRunning() const
{
    std::lock_guard lock(m_monitorMutex);
    return nwMonitor != nullptr;
}

// Blocks in applySettings until the provider has its answer, so it must not run on the provider's
// event loop. Each failure is logged and returned as -1, which leaves the reason in the log alone.
int32_t ServicePlatformInterface::setUpTunnel(const std::string &tunnelOptionsJSON)
{
    auto provider = m_provider.lock();
    if (!provider) {
        log(QStringLiteral("E"), QStringLiteral("setUpTunnel: provider gone"));
        return -1;
    }
    if (!QUtf8StringView(tunnelOptionsJSON).isValidUtf8()) {
        log(QStringLiteral("I"), QStringLiteral("setUpTunnel: json string not utf8"));
        return -1;
    }
    tv::Json options;
    try {
        options = tv::Json::parse(tunnelOptionsJSON);
    } catch (const tv::Json::exception &error) {
        log(QStringLiteral("I"), QStringLiteral("setUpTunnel: json parse failed: ") + QString::fromUtf8(error.what()));
        return -1;
    }
    if (!options.is_object()) {
        // A bare value such as 5 is valid JSON and gets past the parser, so it is refused here: []
        // gives the first message, 5 the second.
        const auto message = options.is_array() ? QStringLiteral("setUpTunnel: json root not object")
                                                : QStringLiteral("setUpTunnel: json parse failed: not an object or array");
        log(QStringLiteral("I"), message);
        return -1;
    }
    const TunnelNetworkSettings settings = buildTunnelSettings(options);
    log(QStringLiteral("I"), QString::fromStdString(settings.describe()));
    if (settings.proxySettings)
        // Sent with the settings, but the service has no system proxy to set on this platform.
        log(QStringLiteral("I"),
            QStringLiteral("setUpTunnel: HTTP proxy %1:%2 not applied: the system has no proxy setting")
                .arg(QString::fromStdString(settings.proxySettings->address))
                .arg(settings.proxySettings->port));
    const auto applied = provider->applySettings(settings);
    if (const auto *error = std::get_if<std::string>(&applied)) {
        log(QStringLiteral("I"),
            QStringLiteral("setUpTunnel: setTunnelNetworkSettings failed: ") + QString::fromStdString(*error));
        return -1;
    }
    // An answer without an error text is not yet a success: -1 means that no descriptor came with
    // it, while 0 would be a valid one.
    const int32_t fd = std::get<int32_t>(applied);
    if (fd < 0) {
        log(QStringLiteral("I"), QStringLiteral("setUpTunnel: no tunnel fd via KVC or scan"));
        return -1;
    }
    log(QStringLiteral("I"), QStringLiteral("setUpTunnel: kvc fd=%1").arg(fd));
    return fd;
}

} // namespace kelvarn
