#include "service_platform_interface.h"

#include <QRegularExpression>

#include "file_logger.h"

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
    std::lock_guard lock(currentMutex);
    return current ? current->startInterfaceMonitor(serviceId) : -1;
}

int32_t stopInterfaceMonitorCallback(int64_t)
{
    std::lock_guard lock(currentMutex);
    if (!current)
        return -1;
    current->stopInterfaceMonitor();
    return 0;
}

int32_t autoDetectInterfaceControlCallback(int32_t) { return 0; }
void sendNotificationCallback(const char *) {}
char *readWifiStateCallback() { return nullptr; }
void clearDnsCacheCallback() {}

} // extern "C"

} // namespace

ServicePlatformInterface::ServicePlatformInterface(std::weak_ptr<Provider> provider)
    : m_provider(std::move(provider))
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
    current = this;
}

ServicePlatformInterface::~ServicePlatformInterface()
{
    {
        std::lock_guard lock(currentMutex);
        if (current == this)
            current = nullptr;
    }
    std::lock_guard lock(m_monitorMutex);
    nwMonitor.reset();
}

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
        std::lock_guard lock(sinkMutex);
        target = sink;
    }
    if (target)
        target(level, message);
    else
        FileLogger::log(level, message);
}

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
    auto provider = m_provider.lock();
    auto monitor = provider && provider->makeMonitor ? provider->makeMonitor(serviceId) : nullptr;
    std::lock_guard lock(m_monitorMutex);
    nwMonitor = std::move(monitor);
    return 0;
}

void ServicePlatformInterface::stopInterfaceMonitor()
{
    std::unique_ptr<InterfaceMonitor> stopped;
    std::lock_guard lock(m_monitorMutex);
    stopped = std::move(nwMonitor);
}

bool ServicePlatformInterface::monitorRunning() const
{
    std::lock_guard lock(m_monitorMutex);
    return nwMonitor != nullptr;
}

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
        const auto message = options.is_array() ? QStringLiteral("setUpTunnel: json root not object")
                                                : QStringLiteral("setUpTunnel: json parse failed: not an object or array");
        log(QStringLiteral("I"), message);
        return -1;
    }
    const TunnelNetworkSettings settings = buildTunnelSettings(options);
    log(QStringLiteral("I"), QString::fromStdString(settings.describe()));
    const auto applied = provider->applySettings(settings);
    if (const auto *error = std::get_if<std::string>(&applied)) {
        log(QStringLiteral("I"), QStringLiteral("setUpTunnel: setTunnelNetworkSettings failed: ") + QString::fromStdString(*error));
        return -1;
    }
    const int32_t fd = std::get<int32_t>(applied);
    if (fd < 0) {
        log(QStringLiteral("I"), QStringLiteral("setUpTunnel: no tunnel fd via KVC or scan"));
        return -1;
    }
    log(QStringLiteral("I"), QStringLiteral("setUpTunnel: kvc fd=%1").arg(fd));
    return fd;
}

} // namespace kelvarn
