/*
 * Connects the two channels to the bridge and answers the core channel's calls. The constructor
 * fills in what the environment left out and then builds the activation and log relay parts from
 * it; setup must follow to install the handlers, look for a saved configuration and start the
 * activation's launch work. handleCall answers simple questions at once, while calls that have to
 * wait become unawaited coroutines that carry the result with them. Status events take the other
 * way: onListen keeps the sink, and sendStatusUpdate writes to it until onCancel drops it.
 */
#include "channel_bridge.h"

#include <QDir>

#include "channels/app_host_protocol.h"
#include "foundation/app_group_container.h"
#include "netext/netext_client.h"

namespace tv {

namespace {

// What throwIfGone throws from a coroutine that outlived the bridge. startVPNWithManager tests for
// the missing bridge before it describes an error, so there the caller gets NO_BRIDGE and not this
// text.
netext::NetextError bridgeGone()
{
    return netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1, QString::fromUtf8("Bridge deallocated"));
}

} // namespace

ChannelBridge::Environment ChannelBridge::processEnvironment()
{
    ChannelBridge::Environment env;
    const Bundle bundle = Bundle::main();
    // One client serves as both the tunnel service and the extension manager. Members not set here
    // get their defaults in the constructor.
    auto client = std::make_shared<netext::NetextClient>(netext::NetextClient::Options{
        netext::defaultServiceSocketPath(),
        bundle.identifier().isEmpty() ? QString::fromLatin1(kDefaultBundleIdentifier) : bundle.identifier(),
        Bundle::mainBundlePath()});
    env.tunnels = client;
    env.extensions = client;
    return env;
}

// Reasserting counts as Starting, so a tunnel that is re-establishing itself does not read as
// started. A number without a case, such as 6, becomes Unknown.
apphost::TunnelStatus statusOf(int status)
{
    using apphost::TunnelStatus;
    switch (status) {
    case netext::Invalid:
        return TunnelStatus::Invalid;
    case netext::Disconnected:
        return TunnelStatus::Stopped;
    case netext::Connecting:
    case netext::Reasserting:
        return TunnelStatus::Starting;
    case netext::Connected:
        return TunnelStatus::Started;
    case netext::Disconnecting:
        return TunnelStatus::Stopping;
    default:
        return TunnelStatus::Unknown;
    }
}

QString statusEventWord(int status) { return apphost::wireText(statusOf(status)); }

QString statusReplyWord(int status)
{
    // For a status of 6 statusOf gives Unknown, so the reply says stopped, while statusEventWord
    // passes the unknown word on.
    const apphost::TunnelStatus state = statusOf(status);
    return apphost::wireText(state == apphost::TunnelStatus::Unknown ? apphost::TunnelStatus::Stopped : state);
}

ChannelBridge::ChannelBridge() : ChannelBridge(processEnvironment()) {}

ChannelBridge::ChannelBridge(Environment environment) : m_env(std::move(environment))
{
    // Packaging and the defaults are settled first, because the two parts built below take them
    // over from here.
    m_packaging = m_env.packaging ? *m_env.packaging : Packaging::current();
    if (!m_env.groupContainer)
        m_env.groupContainer = [](const QString &group) { return containerForAppGroup(group); };
    if (!m_env.sharedDefaults)
        m_env.sharedDefaults = [](const QString &group) { return UserDefaults::suite(group); };
    if (!m_env.standardDefaults)
        m_env.standardDefaults = UserDefaults::standard();
    activation = std::make_unique<SysexActivation>(SysexActivation::Environment{
        m_packaging, m_env.extensions, m_env.standardDefaults, m_env.presentNotice, m_env.openSettings});
    // The callbacks hold a plain `this`, which works because the bridge owns the relay. They look
    // up the manager and the path when called, so the relay follows a manager that is replaced
    // later.
    logRelay = std::make_unique<LogRelay>(LogRelay::Environment{
        m_env.tunnels, m_packaging.systemExtension,
        [this]() -> std::optional<QString> { return vpnManager ? std::optional<QString>(vpnManager->identifier) : std::nullopt; },
        [this] { return logFilePath(); }});
}

ChannelBridge::~ChannelBridge()
{
    // The service is shared and can outlive the bridge, so the registration has to be taken back
    // here.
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
    // Handlers and coroutines may run after the bridge is destroyed, so they hold a weak pointer
    // and test it before each use.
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
    // Runs unawaited, so the handlers above are in place before its result is known. A call that
    // comes in meanwhile may find no manager yet.
    fireAndForget(initializeExistingManager(), bridgeTag());
    activation->startAtLaunch();
}

void ChannelBridge::handleCall(const MethodCall &call, MethodResult result)
{
    using apphost::CoreMethod;
    // The switch below works on the enum, so a name the protocol does not know is turned away here
    // as not implemented.
    const std::optional<CoreMethod> method = apphost::coreMethodNamed(call.method);
    if (!method) {
        result.notImplemented();
        return;
    }
    switch (*method) {
    case CoreMethod::CheckQevPermission:
    case CoreMethod::RequestQevPermission:
        result.success(true);
        return;
    case CoreMethod::StartQev: {
        const Json &args = call.arguments;
        const auto entry = args.is_object() ? args.find("config") : args.end();
        // The entry is only dereferenced once the arguments are known to be an object and the key
        // was found. Null arguments, a missing key and a non-string value all end in INVALID_ARGS.
        if (!args.is_object() || entry == args.end() || !entry->is_string()) {
            result.error(QString::fromUtf8("INVALID_ARGS"), QString::fromUtf8("Configuration is required"));
            return;
        }
        const QString config = QString::fromStdString(entry->get<std::string>());
        // Set before the start begins, because refreshExistingManager, createServiceManager and
        // doStartTunnel read this member instead of getting the configuration passed to them. Each
        // valid start replaces it, also with none.
        pendingHandoff = makeHandoff(config);
        // The system extension only gets its configuration through the hand-over: without one
        // it would run an older configuration, so the start fails instead.
        if (m_packaging.systemExtension && !pendingHandoff) {
            result.error(QString::fromUtf8("START_ERROR"),
                         QString::fromUtf8("The configuration could not be handed over to the network extension"));
            return;
        }
        fireAndForget(startQev(config, std::move(result)), bridgeTag());
        return;
    }
    case CoreMethod::StopQev:
        stopVPN(result);
        return;
    case CoreMethod::GetQevStatus:
        fireAndForget(getStatus(std::move(result)), bridgeTag());
        return;
    case CoreMethod::GetLastDisconnectError:
        fireAndForget(getLastDisconnectError(std::move(result)), bridgeTag());
        return;
    case CoreMethod::GetLogFilePath:
        if (const auto path = logFilePath())
            result.success(path->toStdString());
        else
            result.error(QString::fromUtf8("NO_APP_GROUP"), QString::fromUtf8("Failed to get App Group container"));
        return;
    case CoreMethod::GetRuleSetDir: {
        const auto dir = ruleSetDir();
        // A missing folder is answered with null, not with an error as for the log file path.
        result.success(dir ? Json(dir->toStdString()) : Json());
        return;
    }
    case CoreMethod::GetDistributionChannel:
        result.success(m_packaging.distributionChannel.toStdString());
        return;
    case CoreMethod::SelectOutbound:
        // This host has no outbound groups to switch.
        result.notImplemented();
        return;
    }
}

std::optional<ChannelError> ChannelBridge::onListen(const Json &, EventSink sink)
{
    // The sink has to be stored before the update, so that a new listener hears the current status
    // at once. Without a manager or a service nothing is sent until a later update.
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
    // Only joins the path and does not look whether it exists: a container "/g" and "debug.log"
    // give "/g/debug.log".
    return QDir(*container).filePath(relative);
}

std::optional<QString> ChannelBridge::logFilePath() const { return groupFilePath(QString::fromUtf8("debug.log")); }

std::optional<QString> ChannelBridge::ruleSetDir() const
{
    const auto dir = groupFilePath(QString::fromUtf8("working/rules"));
    if (!dir)
        return std::nullopt;
    const QString path = *dir;
    // mkpath also succeeds when the folder is already there, so repeated calls are harmless. It
    // creates missing parent folders too.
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

// Static and given the weak pointer, because it is called after a wait, when `this` may no longer
// be valid.
void ChannelBridge::throwIfGone(const QPointer<ChannelBridge> &self)
{
    if (!self)
        throw bridgeGone();
}

} // namespace tv
