/*
 * Builds a host installation under a temporary folder and runs the host's channel bridge against a
 * real netextd. start() lays out the bundle, starts the daemon and approves the extension, then
 * hands over to startHost(), which connects a client and sets up the bridge. The host side can end
 * and start again while the daemon keeps running. The remaining methods read the files the daemon
 * and the host leave behind.
 */
#include "host_over_netextd.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "channel_bridge.h"
#include "channels/messenger.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "netext/netext_client.h"
#include "packaging.h"

namespace tv::test {

// Constructor and destructor are defined here because the header only declares the bridge and the
// client, and unique_ptr needs the complete type to delete its object.
HostOverNetextd::HostOverNetextd() = default;

HostOverNetextd::~HostOverNetextd()
{
    // The bridge goes first because its environment shares ownership of the client. The daemon and
    // the folder are members declared earlier, so they outlive both.
    m_bridge.reset();
    m_service.reset();
}

std::optional<QString> HostOverNetextd::start(Messenger &messenger)
{
    const QString r = m_root.path();
    // Set before the daemon and the bridge exist, so that both start with the variable in place.
    qputenv("TARNVALE_SYSTEM_CONTAINERS", (r + "/system").toUtf8());
    // The direct packaging: the host in an applications folder, the system extension inside.
    const QString bundlePath = r + "/apps/Tarnvale.app";
    QDir().mkpath(bundlePath);
    QFile info(bundlePath + "/Info.json");
    if (!info.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the bundle description");
    info.write(R"({"identifier": "com.brenmoor.tarnvale.direct", "team_identifier": "T1", "display_name": "Tarnvale"})");
    // Closing flushes the description to disk before the bundle is used.
    info.close();
    const Bundle bundle(bundlePath);
    QDir().mkpath(Packaging::sysexBundlePathFor(bundle));
    if (!m_daemon.start({"--applications-dir", r + "/apps"}))
        return QStringLiteral("netextd did not start");
    // Runs the netextd program a second time as a command against the running daemon's socket and
    // waits for it. A failed start or a crash gives a negative result, so both count as failure
    // here.
    if (QProcess::execute(NetextdInstance::netextdProgram(),
                          {"--socket", m_daemon.socketPath(), "--approve", "com.brenmoor.tarnvale.direct.kelvarn"})
        != 0)
        return QStringLiteral("the extension's approval failed");
    return startHost(messenger);
}

std::optional<QString> HostOverNetextd::restartHost(Messenger &messenger)
{
    endHost();
    return startHost(messenger);
}

void HostOverNetextd::endHost()
{
    m_bridge.reset();
    m_service.reset();
}

std::optional<QString> HostOverNetextd::startHost(Messenger &messenger)
{
    const QString r = m_root.path();
    const QString bundlePath = r + "/apps/Tarnvale.app";
    const Bundle bundle(bundlePath);
    // A new client for each host start; the old one was released by endHost().
    m_service = std::make_shared<netext::NetextClient>(
        netext::NetextClient::Options{m_daemon.socketPath(), "com.brenmoor.tarnvale.direct", bundlePath});
    ChannelBridge::Environment env;
    env.packaging = Packaging::detect(bundle);
    if (!env.packaging->systemExtension)
        return QStringLiteral("the bundle is not the direct packaging");
    // One client serves both roles, so tunnels and extension requests use the same connection
    // object.
    env.tunnels = m_service;
    env.extensions = m_service;
    // The root path is captured by value because the bridge keeps these functions after this
    // method has returned.
    env.groupContainer = [r](const QString &group) -> std::optional<QString> {
        const QString path = r + "/user/" + group;
        QDir().mkpath(path);
        return path;
    };
    env.sharedDefaults = [r](const QString &group) {
        return std::optional<UserDefaults>(UserDefaults(r + "/shared-" + group + ".json"));
    };
    env.standardDefaults = UserDefaults(r + "/standard.json");
    m_bridge = std::make_unique<ChannelBridge>(std::move(env));
    m_bridge->setup(messenger);
    return std::nullopt;
}

// Must match the folder groupContainer makes for this group; the T1 prefix is the team identifier
// written in start().
QString HostOverNetextd::userLogPath() const { return m_root.path() + "/user/T1.group.com.brenmoor.tarnvale/debug.log"; }

std::optional<long long> HostOverNetextd::sessionPid() const
{
    const QString dir = m_daemon.stateDir() + "/sessions";
    const QStringList records = QDir(dir).entryList({"*.json"}, QDir::Files);
    if (records.size() != 1)
        return std::nullopt;
    QFile record(dir + "/" + records[0]);
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Parsing without exceptions turns a half-written record into a value that is no object, which
    // ends as pid 0 and so as none.
    const Json parsed = Json::parse(record.readAll().toStdString(), nullptr, false);
    const long long pid = parsed.is_object() ? parsed.value("pid", 0LL) : 0;
    return pid > 0 ? std::optional<long long>(pid) : std::nullopt;
}

bool HostOverNetextd::noSessionRecords() const
{
    // A sessions folder that does not exist lists as empty too.
    return QDir(m_daemon.stateDir() + "/sessions").entryList({"*.json"}, QDir::Files).isEmpty();
}

QByteArray HostOverNetextd::resolvConf() const
{
    QFile resolv(m_daemon.resolvConf());
    return resolv.open(QIODevice::ReadOnly) ? resolv.readAll() : QByteArray();
}

} // namespace tv::test
