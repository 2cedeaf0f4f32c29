#include "channel_bridge.h"

#include <QDir>

#include "foundation/app_group_container.h"
#include "netext/netext_client.h"

namespace tv {

namespace {

netext::NetextError bridgeGone()
{
    return netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1, QString::fromUtf8("Bridge deallocated"));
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

QString statusEventWord(int status)
{
    switch (status) {
    case netext::Invalid:
        return QString::fromUtf8("INVALID");
    case netext::Disconnected:
        return QString::fromUtf8("STOPPED");
    case netext::Connecting:
    case netext::Reasserting:
        return QString::fromUtf8("STARTING");
    case netext::Connected:
        return QString::fromUtf8("STARTED");
    case netext::Disconnecting:
        return QString::fromUtf8("STOPPING");
    default:
        return QString::fromUtf8("UNKNOWN");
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
    activation = std::make_unique<SysexActivation>(SysexActivation::Environment{
        m_packaging, m_env.extensions, m_env.standardDefaults, m_env.presentNotice, m_env.openSettings});
    logRelay = std::make_unique<LogRelay>(LogRelay::Environment{
        m_env.tunnels, m_packaging.systemExtension,
        [this]() -> std::optional<QString> { return vpnManager ? std::optional<QString>(vpnManager->identifier) : std::nullopt; },
        [this] { return logFilePath(); }});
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

void ChannelBridge::setup(Messenger &messenger)
{
    methodChannel.emplace(channelName, messenger);
    eventChannel.emplace(eventChannelName, messenger);
    const QPointer<ChannelBridge> weak(this);
    eventChannel->setStreamHandler(StreamHandler{
        [weak](const Json &arguments, EventSink sink) -> std::optional<ChannelError> {
            return weak ? weak->onListen(arguments, std::move(sink)) : std::nullopt;
        },
        [weak](const Json &arguments) -> std::optional<ChannelError> { return weak ? weak->onCancel(arguments) : std::nullopt; },
    });
    methodChannel->setMethodCallHandler([weak](const MethodCall &call, MethodResult result) {
        if (weak)
            weak->handleCall(call, std::move(result));
        else
            result.notImplemented();
    });
    fireAndForget(initializeExistingManager(), bridgeTag());
    activation->startAtLaunch();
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
            result.error(QString::fromUtf8("START_ERROR"),
                         QString::fromUtf8("The configuration could not be handed over to the network extension"));
            return;
        }
        fireAndForget(startQev(config, std::move(result)), bridgeTag());
    } else if (method == u"stopQev") {
        stopVPN(result);
    } else if (method == u"getQevStatus") {
        fireAndForget(getStatus(std::move(result)), bridgeTag());
    } else if (method == u"getLastDisconnectError") {
        fireAndForget(getLastDisconnectError(std::move(result)), bridgeTag());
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

std::optional<QString> ChannelBridge::groupFilePath(const QString &relative) const
{
    if (m_packaging.appGroup.isEmpty())
        return std::nullopt;
    const auto container = m_env.groupContainer(m_packaging.appGroup);
    if (!container)
        return std::nullopt;
    return QDir(*container).filePath(relative);
}

std::optional<QString> ChannelBridge::logFilePath() const { return groupFilePath(QString::fromUtf8("debug.log")); }

std::optional<QString> ChannelBridge::ruleSetDir() const
{
    const auto dir = groupFilePath(QString::fromUtf8("working/rules"));
    if (!dir)
        return std::nullopt;
    const QString path = *dir;
    if (!QDir().mkpath(path)) {
        bridgeLog(QString::fromUtf8("getRuleSetDir: failed to create %1: %2")
                      .arg(path, QString::fromUtf8("the folder cannot be made")));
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

void ChannelBridge::throwIfGone(const QPointer<ChannelBridge> &self)
{
    if (!self)
        throw bridgeGone();
}

} // namespace tv
