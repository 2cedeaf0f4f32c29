#include "channel_bridge.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/app_group_container.h"
#include "foundation/system_log.h"
#include "netext/netext_client.h"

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

netext::NetextError bridgeGone()
{
    return netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1, QString::fromUtf8("Bridge deallocated"));
}

netext::NetextError sysexError(const QString &message)
{
    return netext::NetextError(QString::fromLatin1(sysext::kErrorDomain), -1, message);
}

} // namespace

ChannelBridge::Environment ChannelBridge::processEnvironment()
{
    ChannelBridge::Environment env;
    const Bundle bundle = Bundle::main();
    auto client = std::make_shared<netext::NetextClient>(netext::NetextClient::Options{
        netext::defaultServiceSocketPath(),
        bundle.identifier().isEmpty() ? QString::fromLatin1(kDefaultBundleIdentifier) : bundle.identifier(),
        Bundle::mainBundlePath()});
    env.tunnels = client;
    env.extensions = client;
    return env;
}

SysexNotice approvalNotice(const QString &hostName, const QString &extensionName)
{
    return {QString::fromUtf8("Allow the ") + hostName + QString::fromUtf8(" network extension / 请允许 ") + hostName + QString::fromUtf8(" 网络扩展"),
            QString::fromUtf8("macOS needs your permission once before the VPN can start. In System Settings, allow \"") + extensionName
                + QString::fromUtf8("\" (macOS 15+: General \u203a Login Items & Extensions \u203a Network Extensions; earlier: Privacy & Security), then the connection continues by itself.")
                + QString::fromUtf8("\n\n") + QString::fromUtf8("macOS 需要你允许一次才能启动 VPN。请在「系统设置」里允许「") + extensionName
                + QString::fromUtf8("」(macOS 15 以上:通用 \u203a 登录项与扩展 \u203a 网络扩展;更早版本:隐私与安全性),之后连接会自动继续。")};
}

QString adminApprovalNote(const QString &extensionIdentifier)
{
    const QString command = QString::fromUtf8("netextd --approve ") + extensionIdentifier;
    return QString::fromUtf8("\n\nThis system has no settings pane for it: an administrator allows the extension with the command\n    ")
        + command + QString::fromUtf8("\n\n此系统没有相应的设置面板:请管理员用以下命令允许该扩展:\n    ") + command;
}

SysexNotice restartNotice(const QString &hostName)
{
    return {QString::fromUtf8("Restart required / 需要重启"),
            QString::fromUtf8("macOS will finish installing the ") + hostName + QString::fromUtf8(" network extension after the next restart.")
                + QString::fromUtf8("\n\n") + QString::fromUtf8("macOS 会在下次重启后完成 ") + hostName + QString::fromUtf8(" 网络扩展的安装。")};
}

SysexNotice moveNotice(const QString &hostName, const QString &appFileName)
{
    return {QString::fromUtf8("Move ") + hostName + QString::fromUtf8(" to Applications / 请把 ") + hostName + QString::fromUtf8(" 移到「应用程序」"),
            QString::fromUtf8("macOS only installs network extensions from apps inside the Applications folder. Drag ") + appFileName
                + QString::fromUtf8(" from the disk image (or Downloads) into Applications, open it from there, and connect again.")
                + QString::fromUtf8("\n\n") + QString::fromUtf8("macOS 只允许安装位于「应用程序」文件夹内的 App 的网络扩展。请把 ") + appFileName
                + QString::fromUtf8(" 从磁盘映像(或「下载」)拖进「应用程序」,从那里打开后再连接。")};
}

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

ChannelBridge::ChannelBridge() : ChannelBridge(processEnvironment()) {}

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
    // Our handlers go with us: a dead one would answer the next listener with silence.
    if (eventChannel)
        eventChannel->setStreamHandler({});
    if (methodChannel)
        methodChannel->setMethodCallHandler({});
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
        // The system extension only gets its configuration through the hand-over: without one
        // it would run an older configuration, so the start fails instead.
        if (m_packaging.systemExtension && !pendingHandoff) {
            result.error(QString::fromUtf8("START_ERROR"), QString::fromUtf8("The configuration could not be handed over to the network extension"));
            return;
        }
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

void ChannelBridge::throwIfGone(const QPointer<ChannelBridge> &self) const
{
    if (!self)
        throw bridgeGone();
}

// ---- Tunnel-provider manager ----

std::optional<Json> ChannelBridge::makeHandoff(const QString &config) const
{
    // Only the system extension needs the configuration carried along; the app extension reads
    // the shared suite.
    if (!m_packaging.systemExtension)
        return std::nullopt;
    if (m_packaging.appGroup.isEmpty() || !m_env.groupContainer(m_packaging.appGroup)) {
        log(QString::fromUtf8("makeHandoff: no App Group container"));
        return std::nullopt;
    }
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
            log(QString::fromUtf8("Error loading service configurations at startup: ") + describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    for (const auto &manager : managers) {
        if (matches(manager)) {
            log(QString::fromUtf8("Found existing service configuration at startup, syncing status"));
            vpnManager = manager;
            observeVPNStatus();
            sendStatusUpdate();
            co_return;
        }
    }
    log(QString::fromUtf8("No existing service configuration found at startup"));
}

QCoro::Task<void> ChannelBridge::ensureServiceManager()
{
    auto tunnels = m_env.tunnels;
    if (!tunnels)
        throw netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1, QString::fromUtf8("The VPN service is not available"));
    const QPointer<ChannelBridge> self(this);

    std::vector<netext::TunnelProviderManager> managers;
    try {
        managers = co_await tunnels->loadAllFromPreferences();
    } catch (...) {
        if (self)
            log(QString::fromUtf8("Error loading service manager: ") + describe(std::current_exception()));
        throw;
    }
    throwIfGone(self);
    log(QString::fromUtf8("Found %1 VPN configuration(s)").arg(managers.size()));
    for (const auto &m : managers)
        if (m.protocolConfiguration)
            log(QString::fromUtf8("- Bundle ID: ")
                + (m.protocolConfiguration->providerBundleIdentifier.isEmpty() ? QString::fromUtf8("nil") : m.protocolConfiguration->providerBundleIdentifier));

    std::optional<netext::TunnelProviderManager> found;
    for (const auto &m : managers)
        if (matches(m)) {
            found = m;
            break;
        }

    if (found) {
        log(QString::fromUtf8("Found existing configuration, refreshing with loadFromPreferences"));
        netext::TunnelProviderManager manager;
        bool refreshed = true;
        try {
            auto reload = tunnels->loadFromPreferences(found->identifier);
            manager = co_await reload;
        } catch (...) {
            throwIfGone(self);
            log(QString::fromUtf8("Error refreshing configuration: ") + describe(std::current_exception()));
            refreshed = false;
        }
        throwIfGone(self);
        if (!refreshed) {
            log(QString::fromUtf8("Falling back to creating fresh configuration"));
            auto create = createServiceManager();
            co_await create;
            co_return;
        }
        manager.enabled = true;
        manager.localizedDescription = m_packaging.vpnDisplayName;
        if (manager.protocolConfiguration) {
            manager.protocolConfiguration->serverAddress = QString::fromUtf8("Tarnvale");
            if (pendingHandoff)
                manager.protocolConfiguration->providerConfiguration = pendingHandoff;
        }
        std::optional<netext::TunnelProviderManager> saved;
        try {
            auto save = tunnels->saveToPreferences(manager);
            saved = co_await save;
        } catch (...) {
            throwIfGone(self);
            log(QString::fromUtf8("Error saving refreshed configuration: ") + describe(std::current_exception()));
        }
        throwIfGone(self);
        if (!saved) {
            log(QString::fromUtf8("Falling back to creating fresh configuration"));
            auto create = createServiceManager();
            co_await create;
            co_return;
        }
        vpnManager = *saved;
        log(QString::fromUtf8("Existing configuration refreshed and ready"));
        co_return;
    }

    if (vpnManager) {
        // The configuration was removed behind the application's back.
        log(QString::fromUtf8("Configuration was manually deleted, cleaning up cache"));
        log(QString::fromUtf8("Stopping VPN connection (current status: %1)").arg(tunnels->status(vpnManager->identifier)));
        tunnels->stopVPNTunnel(vpnManager->identifier);
        if (statusObserver) {
            log(QString::fromUtf8("Removing status observer"));
            tunnels->removeStatusObserver(*statusObserver);
            statusObserver.reset();
        }
        vpnManager.reset();
        log(QString::fromUtf8("Waiting for system VPN state cleanup..."));
        auto settle = Clock::instance().sleepFor(BridgeTimings::deletedConfigurationSettle);
        co_await settle;
        throwIfGone(self);
    }
    auto cleanup = proceedWithManagerCleanupAndCreation(std::move(managers));
    co_await cleanup;
}

QCoro::Task<void> ChannelBridge::removeLeftover(QString identifier)
{
    auto tunnels = m_env.tunnels;
    const QPointer<ChannelBridge> self(this);
    try {
        auto removal = tunnels->removeFromPreferences(identifier);
        co_await removal;
    } catch (...) {
        if (self)
            log(QString::fromUtf8("Error removing old configuration: ") + describe(std::current_exception()));
    }
}

QCoro::Task<void> ChannelBridge::proceedWithManagerCleanupAndCreation(std::vector<netext::TunnelProviderManager> managers)
{
    const QPointer<ChannelBridge> self(this);
    if (managers.empty()) {
        log(QString::fromUtf8("No existing configurations found, creating new one"));
    } else {
        log(QString::fromUtf8("Found %1 leftover VPN configuration(s), removing them").arg(managers.size()));
        std::vector<QCoro::Task<void>> removals;
        for (const auto &m : managers)
            removals.push_back(removeLeftover(m.identifier));
        auto everything = all(std::move(removals));
        co_await everything;
        throwIfGone(self);
        log(QString::fromUtf8("All old configurations removed, creating fresh one"));
    }
    auto create = createServiceManager();
    co_await create;
}

QCoro::Task<void> ChannelBridge::createServiceManager()
{
    auto tunnels = m_env.tunnels;
    const QPointer<ChannelBridge> self(this);
    netext::TunnelProviderManager manager;
    manager.localizedDescription = m_packaging.vpnDisplayName;
    manager.protocolConfiguration = netext::TunnelProviderProtocol{m_packaging.providerBundleId, QString::fromUtf8("Tarnvale"), pendingHandoff};
    manager.enabled = true;
    netext::TunnelProviderManager saved;
    try {
        auto save = tunnels->saveToPreferences(manager);
        saved = co_await save;
    } catch (...) {
        if (self)
            log(QString::fromUtf8("Error saving Service manager: ") + describe(std::current_exception()));
        throw;
    }
    throwIfGone(self);
    log(QString::fromUtf8("Manager saved, reloading to get system-assigned instance"));
    netext::TunnelProviderManager reloaded;
    try {
        auto reload = tunnels->loadFromPreferences(saved.identifier);
        reloaded = co_await reload;
    } catch (...) {
        if (self)
            log(QString::fromUtf8("Error reloading manager: ") + describe(std::current_exception()));
        throw;
    }
    throwIfGone(self);
    vpnManager = reloaded;
    log(QString::fromUtf8("Manager successfully created and ready"));
}

void ChannelBridge::validateAndClearStaleStatus()
{
    if (!vpnManager || !m_env.tunnels)
        return;
    auto shared = sharedSuite();
    const QString key = QString::fromLatin1(kSharedStatusKey);
    const QString word = shared ? shared->stringForKey(key).value_or(QString::fromUtf8("STOPPED")) : QString::fromUtf8("STOPPED");
    const int status = m_env.tunnels->status(vpnManager->identifier);
    if (status != netext::Invalid && status != netext::Disconnected)
        return;
    if (word == u"STARTING" || word == u"STOPPING") {
        log(QString::fromUtf8("Clearing stale status: ") + word);
        shared->remove(key);
    }
}

// ---- Start, stop and status ----

QCoro::Task<void> ChannelBridge::startQev(QString config, MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    try {
        auto activation = ensureSystemExtensionActivated();
        co_await activation;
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
    auto start = startVPNWithManager(config, result);
    co_await start;
}

QCoro::Task<void> ChannelBridge::startVPNWithManager(QString config, MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    try {
        auto ensure = ensureServiceManager();
        co_await ensure;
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
    validateAndClearStaleStatus();
    const QString identifier = vpnManager->identifier;
    const int status = m_env.tunnels->status(identifier);
    if (status == netext::Connecting || status == netext::Connected || status == netext::Reasserting) {
        log(QString::fromUtf8("Detected stale connection (status: %1), stopping before restart").arg(status));
        m_env.tunnels->stopVPNTunnel(identifier);
    } else if (status == netext::Disconnecting) {
        log(QString::fromUtf8("Detected stale connection (status: disconnecting), waiting before start"));
    }
    if (status >= netext::Connecting && status <= netext::Disconnecting) {
        auto wait = waitForDisconnected(identifier, BridgeTimings::staleConnectionWait);
        co_await wait;
        if (!self) {
            result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
            co_return;
        }
        // A status query during the wait may have found the configuration gone.
        if (!vpnManager) {
            result.error(QString::fromUtf8("NO_MANAGER"), QString::fromUtf8("Service manager not initialized"));
            co_return;
        }
    }
    auto start = doStartTunnel(result);
    co_await start;
}

QCoro::Task<void> ChannelBridge::waitForDisconnected(QString identifier, Millis timeout)
{
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    const auto started = Clock::instance().monotonic();
    for (;;) {
        const int status = tunnels->status(identifier);
        if (status == netext::Disconnected || status == netext::Invalid) {
            if (self)
                log(QString::fromUtf8("Connection reached disconnected state"));
            co_return;
        }
        if (Clock::instance().monotonic() - started >= timeout) {
            if (self)
                log(QString::fromUtf8("Timeout waiting for disconnected state, proceeding anyway"));
            co_return;
        }
        auto pause = Clock::instance().sleepFor(BridgeTimings::disconnectPoll);
        co_await pause;
        if (!self)
            co_return;
    }
}

QCoro::Task<void> ChannelBridge::doStartTunnel(MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    const QString identifier = vpnManager->identifier;
    const std::optional<Json> options = pendingHandoff;
    try {
        auto start = tunnels->startVPNTunnel(identifier, options);
        co_await start;
    } catch (...) {
        const QString description = describe(std::current_exception());
        if (!self) {
            result.error(QString::fromUtf8("START_ERROR"), description);
            co_return;
        }
        log(QString::fromUtf8("ERROR starting Service: ") + description);
        if (auto shared = sharedSuite())
            shared->setString(QString::fromLatin1(kSharedStatusKey), QString::fromUtf8("STOPPED"));
        result.error(QString::fromUtf8("START_ERROR"), description);
        co_return;
    }
    if (self)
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
    validateAndClearStaleStatus();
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
    updateLogRelay(status);
    if (eventSink)
        eventSink->success(Json{{"type", "status"}, {"data", statusEventWord(status).toStdString()}});
}

// ---- System-extension activation ----

QString ChannelBridge::sysexDisplayName() const
{
    const Bundle extension(m_packaging.sysexBundlePath);
    const Json &info = extension.info();
    for (const char *key : {"display_name", "name"}) {
        const auto it = info.find(key);
        if (it != info.end() && it->is_string()) {
            const QString name = QString::fromStdString(it->get<std::string>());
            if (!name.isEmpty())
                return name;
            break;
        }
    }
    return m_packaging.vpnDisplayName + QString::fromUtf8(" Tunnel");
}

QCoro::Task<void> ChannelBridge::activateOnLaunch()
{
    const QPointer<ChannelBridge> self(this);
    try {
        auto activation = ensureSystemExtensionActivated();
        co_await activation;
    } catch (...) {
        if (self)
            log(QString::fromUtf8("launch-time system extension activation failed: ") + describe(std::current_exception()));
    }
}

QCoro::Task<void> ChannelBridge::ensureSystemExtensionActivated()
{
    if (!m_packaging.systemExtension || sysexActivated)
        co_return;
    Completion<void> waiter;
    sysexWaiters.push_back(waiter);
    if (sysexRequest) {  // in flight
        if (sysexAwaitingApproval && !sysexApprovalTimer.isActive())
            armSysexApprovalTimer();
    } else {
        submitSysexRequest();
    }
    auto wait = waiter.wait();
    co_await wait;
}

void ChannelBridge::submitSysexRequest()
{
    if (!m_env.extensions) {
        finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("System extensions are not available"))));
        return;
    }
    const Epoch::Ticket request = sysexRequests.advance();
    sysexRequest = request;
    const QPointer<ChannelBridge> self(this);
    sysext::ActivationDelegate delegate;
    delegate.replacing = [self](const sysext::ExtensionVersion &installed, const sysext::ExtensionVersion &replacement) {
        if (self)
            log(QString::fromUtf8("replacing system extension %1 (%2) with %3 (%4)")
                    .arg(installed.shortVersion, installed.build, replacement.shortVersion, replacement.build));
    };
    delegate.needsUserApproval = [self, request] {
        if (self)
            self->sysexNeedsApproval(request);
    };
    delegate.finished = [self, request](int result) {
        if (self)
            self->sysexFinished(request, result);
    };
    delegate.failed = [self, request](const QString &domain, int code, const QString &description) {
        if (self)
            self->sysexFailed(request, domain, code, description);
    };
    log(QString::fromUtf8("submitting system extension activation request"));
    m_env.extensions->submitRequest(m_packaging.sysexProviderBundleId, std::move(delegate));
}

void ChannelBridge::finishSysexWaiters(std::exception_ptr error)
{
    sysexApprovalTimer.cancel();
    std::vector<Completion<void>> waiters = std::exchange(sysexWaiters, {});
    for (auto &waiter : waiters) {
        if (error)
            waiter.fail(error);
        else
            waiter.complete();
    }
}

void ChannelBridge::armSysexApprovalTimer()
{
    const QPointer<ChannelBridge> self(this);
    sysexApprovalTimer.start(BridgeTimings::approvalWait, [self] {
        if (!self)
            return;
        log(QString::fromUtf8("system extension approval still pending after %1s; failing the waiting start")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(BridgeTimings::approvalWait).count()));
        self->finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("Waiting for the network extension to be allowed in System Settings"))));
    });
}

void ChannelBridge::guideUserToApproveSystemExtension()
{
    const QString address = QString::fromUtf8(
        "x-apple.systempreferences:com.apple.ExtensionsPreferences?extensionPointIdentifier=com.apple.system_extension.network_extension.extension-point");
    SysexNotice notice = approvalNotice(m_packaging.vpnDisplayName, sysexDisplayName());
    if (m_env.openSettings) {
        m_env.openSettings(address);
    } else {
        // No settings pane to open here: the notice says what the approval takes instead.
        log(QString::fromUtf8("approve the extension with: netextd --approve ") + m_packaging.sysexProviderBundleId);
        notice.message += adminApprovalNote(m_packaging.sysexProviderBundleId);
    }
    presentSysexNotice(notice.title, notice.message);
}

void ChannelBridge::presentSysexNotice(const QString &title, const QString &message)
{
    if (m_env.presentNotice)
        m_env.presentNotice(title, message);
    else
        log(title + QString::fromUtf8(": ") + message);
}

void ChannelBridge::sysexNeedsApproval(const Epoch::Ticket &request)
{
    if (!request)
        return;
    log(QString::fromUtf8("system extension needs user approval in System Settings"));
    sysexAwaitingApproval = true;
    guideUserToApproveSystemExtension();
    armSysexApprovalTimer();
}

void ChannelBridge::sysexFinished(const Epoch::Ticket &request, int result)
{
    if (!request)
        return;
    sysexRequests.advance();
    sysexAwaitingApproval = false;
    if (result == sysext::kResultCompleted) {
        log(QString::fromUtf8("system extension activated"));
        sysexActivated = true;
        if (m_env.standardDefaults)
            m_env.standardDefaults->setBool(QString::fromLatin1(kSysexActivatedOnceKey), true);
        finishSysexWaiters(nullptr);
    } else if (result == sysext::kResultWillCompleteAfterReboot) {
        log(QString::fromUtf8("system extension activation completes after reboot"));
        const SysexNotice notice = restartNotice(m_packaging.vpnDisplayName);
        presentSysexNotice(notice.title, notice.message);
        finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("Restart required to finish installing the network extension"))));
    } else {
        log(QString::fromUtf8("system extension activation finished with unknown result %1").arg(result));
        finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("Unknown system extension activation result"))));
    }
}

void ChannelBridge::sysexFailed(const Epoch::Ticket &request, const QString &domain, int code, const QString &description)
{
    if (!request)
        return;
    sysexRequests.advance();
    sysexAwaitingApproval = false;
    log(QString::fromUtf8("system extension activation failed: %1 %2 %3").arg(domain).arg(code).arg(description));
    if (domain == QLatin1String(sysext::kSystemErrorDomain) && code == sysext::kErrorUnsupportedParentBundleLocation) {
        // The host bundle is four levels above the extension bundle.
        QDir host(m_packaging.sysexBundlePath);
        for (int i = 0; i < 4; ++i)
            host.cdUp();
        const SysexNotice notice = moveNotice(m_packaging.vpnDisplayName, QFileInfo(host.absolutePath()).fileName());
        presentSysexNotice(notice.title, notice.message);
    }
    finishSysexWaiters(std::make_exception_ptr(netext::NetextError(domain, code, description)));
}

// ---- Log relay ----

void ChannelBridge::updateLogRelay(int status)
{
    if (!m_packaging.systemExtension) {
        // The app extension writes this log itself, but one that was killed cannot tell why it
        // ended: the reason the service recorded is added for it.
        if (status == netext::Disconnected && logRelayLastStatus >= netext::Connecting)
            fireAndForget(appendLastDisconnectError(), QString::fromUtf8("[ChannelBridge] "));
        logRelayLastStatus = status;
        return;
    }
    if (status >= netext::Connecting && status <= netext::Disconnecting) {
        if (!logRelayTimer.isActive()) {
            // A new provider process counts its lines from the start again: netextd starts one
            // at "connecting", and a system extension's process ends with its session. The same
            // process seen again (after an invalid status) keeps its place.
            if (status == netext::Connecting || logRelayLastStatus == netext::Disconnected)
                logRelayCursor = 0;
            const QPointer<ChannelBridge> self(this);
            logRelayTimer.start(BridgeTimings::logRelayInterval, [self] {
                if (self)
                    self->pullProviderLog();
            }, true);
            pullProviderLog();
        }
    } else {
        if (logRelayTimer.isActive()) {
            logRelayTimer.cancel();
            pullProviderLog();
        }
        if (status == netext::Disconnected && logRelayLastStatus >= netext::Connecting)
            fireAndForget(appendLastDisconnectError(), QString::fromUtf8("[ChannelBridge] "));
    }
    logRelayLastStatus = status;
}

void ChannelBridge::pullProviderLog()
{
    if (logRelayBusy || !vpnManager || !m_env.tunnels)
        return;
    logRelayBusy = true;
    fireAndForget(pullProviderLogOnce(vpnManager->identifier, logRelayCursor), QString::fromUtf8("[ChannelBridge] "));
}

QCoro::Task<void> ChannelBridge::pullProviderLogOnce(QString identifier, std::int64_t cursor)
{
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    std::optional<QByteArray> data;
    try {
        auto send = tunnels->sendProviderMessage(identifier, QByteArray("log:") + QByteArray::number(qint64(cursor)));
        data = co_await send;
    } catch (...) {
        if (self)
            logRelayBusy = false;
        co_return;
    }
    if (!self)
        co_return;
    logRelayBusy = false;
    if (!data)
        co_return;
    const Json reply = Json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        co_return;
    const auto next = reply.find("next");
    const auto lines = reply.find("lines");
    if (next == reply.end() || !next->is_number_integer() || lines == reply.end() || !lines->is_array())
        co_return;
    QStringList texts;
    for (const auto &line : *lines) {
        if (!line.is_string())
            co_return;
        texts.append(QString::fromStdString(line.get<std::string>()));
    }
    logRelayCursor = next->get<std::int64_t>();
    appendToUserLog(texts);
}

void ChannelBridge::appendToUserLog(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const auto path = logFilePath();
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.close();
}

QCoro::Task<void> ChannelBridge::appendLastDisconnectError()
{
    if (!vpnManager || !m_env.tunnels)
        co_return;
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    std::optional<netext::NetextError> error;
    try {
        auto fetch = tunnels->fetchLastDisconnectError(vpnManager->identifier);
        error = co_await fetch;
    } catch (...) {
        co_return;
    }
    if (!error || !self)
        co_return;
    const QString time = QDateTime::fromMSecsSinceEpoch(Clock::instance().now().millisSinceEpoch()).toString(QStringLiteral("HH:mm:ss.zzz"));
    appendToUserLog({QString::fromUtf8("[") + time + QString::fromUtf8("] [E] Tunnel stopped: ") + error->localizedDescription()});
}

} // namespace tv
