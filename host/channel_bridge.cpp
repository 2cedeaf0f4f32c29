#include "channel_bridge.h"

#include <QDir>

#include "foundation/app_group_container.h"
#include "foundation/system_log.h"

namespace tv {

namespace {

const QString kLogCategory = QString::fromUtf8("ChannelBridge");

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const netext::NetextError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QString::fromUtf8("unknown error");
    }
}

} // namespace

QString statusEventWord(int status)
{
    switch (status) {
    case netext::Invalid: return QString::fromUtf8("INVALID");
    case netext::Disconnected: return QString::fromUtf8("STOPPED");
    case netext::Connecting:
    case netext::Reasserting: return QString::fromUtf8("STARTING");
    case netext::Connected: return QString::fromUtf8("STARTED");
    case netext::Disconnecting: return QString::fromUtf8("STOPPING");
    default: return QString::fromUtf8("UNKNOWN");
    }
}

QString statusReplyWord(int status)
{
    const QString word = statusEventWord(status);
    return word == u"UNKNOWN" ? QString::fromUtf8("STOPPED") : word;
}

ChannelBridge::ChannelBridge() : ChannelBridge(Environment{}) {}

ChannelBridge::ChannelBridge(Environment environment) : m_env(std::move(environment))
{
    m_packaging = m_env.packaging ? *m_env.packaging : Packaging::current();
    if (!m_env.groupContainer)
        m_env.groupContainer = [](const QString &group) { return containerForAppGroup(group); };
    if (!m_env.sharedDefaults)
        m_env.sharedDefaults = [](const QString &group) { return UserDefaults::suite(group); };
    if (!m_env.standardDefaults)
        m_env.standardDefaults = UserDefaults::standard();
}

ChannelBridge::~ChannelBridge()
{
    if (statusObserver && m_env.tunnels)
        m_env.tunnels->removeStatusObserver(*statusObserver);
}

void ChannelBridge::log(const QString &message)
{
    SystemLog::notice(kLogCategory, QString::fromUtf8("[ChannelBridge] ") + message);
}

void ChannelBridge::setup(Messenger &messenger)
{
    methodChannel.emplace(channelName, messenger);
    eventChannel.emplace(eventChannelName, messenger);
    const QPointer<ChannelBridge> weak(this);
    eventChannel->setStreamHandler(StreamHandler{
        [weak](const Json &arguments, EventSink sink) -> std::optional<ChannelError> {
            return weak ? weak->onListen(arguments, std::move(sink)) : std::nullopt;
        },
        [weak](const Json &arguments) -> std::optional<ChannelError> {
            return weak ? weak->onCancel(arguments) : std::nullopt;
        },
    });
    methodChannel->setMethodCallHandler([weak](const MethodCall &call, MethodResult result) {
        if (weak)
            weak->handleCall(call, std::move(result));
        else
            result.notImplemented();
    });
    fireAndForget(initializeExistingManager(), QString::fromUtf8("[ChannelBridge] "));
    if (m_packaging.systemExtension && m_env.standardDefaults
        && m_env.standardDefaults->boolForKey(QString::fromLatin1(kSysexActivatedOnceKey)).value_or(false))
        fireAndForget(activateOnLaunch(), QString::fromUtf8("[ChannelBridge] "));
}

void ChannelBridge::handleCall(const MethodCall &call, MethodResult result)
{
    const QString &method = call.method;
    if (method == u"checkQevPermission" || method == u"requestQevPermission") {
        result.success(true);
    } else if (method == u"startQev") {
        const Json &args = call.arguments;
        const auto entry = args.is_object() ? args.find("config") : args.end();
        if (!args.is_object() || entry == args.end() || !entry->is_string()) {
            result.error(QString::fromUtf8("INVALID_ARGS"), QString::fromUtf8("Configuration is required"));
            return;
        }
        const QString config = QString::fromStdString(entry->get<std::string>());
        pendingHandoff = makeHandoff(config);
        fireAndForget(startQev(config, std::move(result)), QString::fromUtf8("[ChannelBridge] "));
    } else if (method == u"stopQev") {
        stopVPN(result);
    } else if (method == u"getQevStatus") {
        fireAndForget(getStatus(std::move(result)), QString::fromUtf8("[ChannelBridge] "));
    } else if (method == u"getLogFilePath") {
        if (const auto path = logFilePath())
            result.success(path->toStdString());
        else
            result.error(QString::fromUtf8("NO_APP_GROUP"), QString::fromUtf8("Failed to get App Group container"));
    } else if (method == u"getRuleSetDir") {
        const auto dir = ruleSetDir();
        result.success(dir ? Json(dir->toStdString()) : Json());
    } else if (method == u"getDistributionChannel") {
        result.success(m_packaging.distributionChannel.toStdString());
    } else {
        result.notImplemented();
    }
}

std::optional<ChannelError> ChannelBridge::onListen(const Json &, EventSink sink)
{
    eventSink = std::move(sink);
    sendStatusUpdate();
    return std::nullopt;
}

std::optional<ChannelError> ChannelBridge::onCancel(const Json &)
{
    eventSink.reset();
    return std::nullopt;
}

std::optional<QString> ChannelBridge::logFilePath() const
{
    if (m_packaging.appGroup.isEmpty())
        return std::nullopt;
    const auto container = m_env.groupContainer(m_packaging.appGroup);
    if (!container)
        return std::nullopt;
    return QDir(*container).filePath(QString::fromUtf8("debug.log"));
}

std::optional<QString> ChannelBridge::ruleSetDir() const
{
    if (m_packaging.appGroup.isEmpty())
        return std::nullopt;
    const auto container = m_env.groupContainer(m_packaging.appGroup);
    if (!container)
        return std::nullopt;
    const QString path = QDir(*container).filePath(QString::fromUtf8("working/rules"));
    if (!QDir().mkpath(path)) {
        log(QString::fromUtf8("getRuleSetDir: failed to create %1: %2").arg(path, QString::fromUtf8("the folder cannot be made")));
        return std::nullopt;
    }
    return path;
}

std::optional<UserDefaults> ChannelBridge::sharedSuite() const
{
    if (m_packaging.appGroup.isEmpty())
        return std::nullopt;
    return m_env.sharedDefaults(m_packaging.appGroup);
}

std::optional<Json> ChannelBridge::makeHandoff(const QString &config) const
{
    // Only the system extension needs the configuration carried along; the app extension reads
    // the shared suite.
    if (!m_packaging.systemExtension)
        return std::nullopt;
    return Json{{"config", config.toStdString()}};
}

bool ChannelBridge::matches(const netext::TunnelProviderManager &manager) const
{
    return manager.protocolConfiguration && manager.protocolConfiguration->providerBundleIdentifier == m_packaging.providerBundleId;
}

QCoro::Task<void> ChannelBridge::initializeExistingManager()
{
    if (!m_env.tunnels)
        co_return;
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    std::vector<netext::TunnelProviderManager> managers;
    try {
        managers = co_await tunnels->loadAllFromPreferences();
    } catch (...) {
        if (self)
            log(QString::fromUtf8("initializeExistingManager: ") + describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    for (const auto &manager : managers) {
        if (matches(manager)) {
            vpnManager = manager;
            observeVPNStatus();
            sendStatusUpdate();
            break;
        }
    }
}

QCoro::Task<void> ChannelBridge::activateOnLaunch()
{
    const QPointer<ChannelBridge> self(this);
    try {
        co_await ensureSystemExtensionActivated();
    } catch (...) {
        if (self)
            log(QString::fromUtf8("launch-time system extension activation failed: ") + describe(std::current_exception()));
    }
}

QCoro::Task<void> ChannelBridge::ensureSystemExtensionActivated()
{
    if (!m_packaging.systemExtension || sysexActivated)
        co_return;
    // Operands are made before the co_await: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    auto flight = sysexRequest.run([this] { return runActivation(); });
    co_await std::move(flight);
}

QCoro::Task<void> ChannelBridge::runActivation()
{
    auto extensions = m_env.extensions;
    if (!extensions)
        throw std::runtime_error("System extensions are not available");
    const QPointer<ChannelBridge> self(this);
    const QString identifier = m_packaging.sysexProviderBundleId;
    std::function<void()> onNeedsApproval = [self] {
        if (self)
            self->sysexAwaitingApproval = true;
    };
    auto activation = extensions->activate(identifier, std::move(onNeedsApproval));
    co_await std::move(activation);
    if (!self)
        co_return;
    sysexActivated = true;
    sysexAwaitingApproval = false;
    if (m_env.standardDefaults)
        m_env.standardDefaults->setBool(QString::fromLatin1(kSysexActivatedOnceKey), true);
}

QCoro::Task<void> ChannelBridge::startQev(QString config, MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    try {
        co_await ensureSystemExtensionActivated();
    } catch (...) {
        const QString description = describe(std::current_exception());
        if (!self) {
            result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
            co_return;
        }
        log(QString::fromUtf8("system extension not activated: ") + description);
        result.error(QString::fromUtf8("SYSEXT_ACTIVATION_FAILED"), description);
        co_return;
    }
    if (!self) {
        result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
        co_return;
    }
    try {
        co_await ensureServiceManager();
    } catch (...) {
        if (!self) {
            result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
            co_return;
        }
        result.error(QString::fromUtf8("MANAGER_INIT_ERROR"), describe(std::current_exception()));
        co_return;
    }
    if (!self) {
        result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
        co_return;
    }
    if (!vpnManager) {
        result.error(QString::fromUtf8("NO_MANAGER"), QString::fromUtf8("Service manager not initialized"));
        co_return;
    }
    observeVPNStatus();
    if (auto shared = sharedSuite()) {
        shared->setString(QString::fromLatin1(kSharedConfigKey), config);
        log(QString::fromUtf8("Saved config to UserDefaults, length: %1").arg(config.size()));
    }
    // A connection that is still up or going down is the tunnel runtime's business (stop and
    // wait); here the start request goes out directly.
    doStartTunnel(result);
}

QCoro::Task<void> ChannelBridge::ensureServiceManager()
{
    auto tunnels = m_env.tunnels;
    if (!tunnels)
        throw netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1, QString::fromUtf8("The VPN service is not available"));
    const QPointer<ChannelBridge> self(this);
    const Packaging packaging = m_packaging;
    std::optional<Json> handoff = pendingHandoff;

    const auto managers = co_await tunnels->loadAllFromPreferences();
    std::optional<netext::TunnelProviderManager> found;
    for (const auto &manager : managers)
        if (manager.protocolConfiguration && manager.protocolConfiguration->providerBundleIdentifier == packaging.providerBundleId) {
            found = manager;
            break;
        }
    netext::TunnelProviderManager manager = found.value_or(netext::TunnelProviderManager{});
    if (!manager.protocolConfiguration)
        manager.protocolConfiguration = netext::TunnelProviderProtocol{packaging.providerBundleId, {}, std::nullopt};
    manager.localizedDescription = packaging.vpnDisplayName;
    manager.enabled = true;
    manager.protocolConfiguration->serverAddress = QString::fromUtf8("Tarnvale");
    if (handoff)
        manager.protocolConfiguration->providerConfiguration = handoff;
    auto saving = tunnels->saveToPreferences(std::move(manager));
    const auto saved = co_await std::move(saving);
    if (self)
        vpnManager = saved;
}

void ChannelBridge::doStartTunnel(const MethodResult &result)
{
    try {
        m_env.tunnels->startVPNTunnel(vpnManager->identifier, pendingHandoff);
    } catch (...) {
        const QString description = describe(std::current_exception());
        log(QString::fromUtf8("ERROR starting Service: ") + description);
        if (auto shared = sharedSuite())
            shared->setString(QString::fromLatin1(kSharedStatusKey), QString::fromUtf8("STOPPED"));
        result.error(QString::fromUtf8("START_ERROR"), description);
        return;
    }
    log(QString::fromUtf8("startVPNTunnel() call succeeded"));
    result.success(true);
}

void ChannelBridge::stopVPN(const MethodResult &result)
{
    if (!vpnManager || !m_env.tunnels) {
        result.error(QString::fromUtf8("NO_MANAGER"), QString::fromUtf8("Solvane manager not initialized"));
        return;
    }
    m_env.tunnels->stopVPNTunnel(vpnManager->identifier);
    result.success(true);
}

QCoro::Task<void> ChannelBridge::getStatus(MethodResult result)
{
    auto tunnels = m_env.tunnels;
    if (!tunnels) {
        result.success(std::string("STOPPED"));
        co_return;
    }
    const QPointer<ChannelBridge> self(this);
    std::vector<netext::TunnelProviderManager> managers;
    try {
        managers = co_await tunnels->loadAllFromPreferences();
    } catch (...) {
        if (self)
            log(QString::fromUtf8("Error loading preferences for status: ") + describe(std::current_exception()));
        result.success(std::string("STOPPED"));
        co_return;
    }
    if (!self) {
        result.success(std::string("STOPPED"));
        co_return;
    }
    vpnManager.reset();
    for (const auto &manager : managers)
        if (matches(manager)) {
            vpnManager = manager;
            break;
        }
    observeVPNStatus();
    if (!vpnManager) {
        result.success(std::string("STOPPED"));
        co_return;
    }
    sendStatusUpdate();
    result.success(statusReplyWord(tunnels->status(vpnManager->identifier)).toStdString());
}

void ChannelBridge::observeVPNStatus()
{
    if (!m_env.tunnels)
        return;
    if (statusObserver) {
        m_env.tunnels->removeStatusObserver(*statusObserver);
        statusObserver.reset();
    }
    if (vpnManager) {
        const QPointer<ChannelBridge> weak(this);
        statusObserver = m_env.tunnels->addStatusObserver(vpnManager->identifier, [weak] {
            if (weak)
                weak->sendStatusUpdate();
        });
    }
}

void ChannelBridge::sendStatusUpdate()
{
    if (!vpnManager || !m_env.tunnels)
        return;
    const int status = m_env.tunnels->status(vpnManager->identifier);
    logRelayLastStatus = status;
    if (eventSink)
        eventSink->success(Json{{"type", "status"}, {"data", statusEventWord(status).toStdString()}});
}

} // namespace tv
