/*
 * Gives tests a netextd of their own: a private network namespace, a folder holding its socket,
 * state and resolv.conf, and the daemon process itself. A test enters the namespace first, because
 * processes started later inherit it; it then starts the daemon and can look at the resulting
 * network state through the JSON output of `ip`.
 */
#include "netextd_harness.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "support/test_async.h"

namespace tv::test {

// Empty on success, otherwise the reason it cannot be done. The TUN check comes after the unshare,
// so the caller can already be in the new namespace when a reason is returned.
std::optional<std::string> enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return "needs root (for a private network namespace and TUN devices)";
    if (::unshare(CLONE_NEWNET) != 0)
        return "cannot make a private network namespace (unshare -n)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun";
    // In a new namespace the loopback device starts out down.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    return std::nullopt;
}

// Missing or unparsable output both give an empty array, so callers can iterate without checking,
// but cannot tell a failure from an empty answer.
Json ipJson(const QStringList &args)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList{QStringLiteral("-j")} + args);
    ip.waitForFinished(5000);
    const QByteArray out = ip.readAllStandardOutput().trimmed();
    if (out.isEmpty())
        return Json::array();
    Json parsed = Json::parse(out.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json::array() : parsed;
}

NetextdInstance::NetextdInstance()
{
    QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
    // Other users must reach the socket to be refused by the daemon rather than by the folder.
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    ::chmod((m_dir.path() + QStringLiteral("/run")).toLocal8Bit().constData(), 0755);
    // The daemon is pointed at this file in place of the system's; the address is from a range
    // reserved for documentation.
    QFile resolv(resolvConf());
    resolv.open(QIODevice::WriteOnly);
    resolv.write("nameserver 192.0.2.53\n");
}

NetextdInstance::~NetextdInstance()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks first and allows 8 seconds for an orderly end, then kills.
        m_process.terminate();
        if (!m_process.waitForFinished(8000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString NetextdInstance::netextdProgram()
{
    return QStringLiteral(TARNVALE_NETEXTD);
}

QString NetextdInstance::providerProgram()
{
    return QStringLiteral(TARNVALE_TEST_PROVIDER);
}

// True once the socket exists and the daemon still runs. The `extra` arguments go after the
// standard ones.
bool NetextdInstance::start(const QStringList &extra)
{
    QStringList args{QStringLiteral("--socket"), socketPath(), QStringLiteral("--state-dir"), stateDir(),
                     QStringLiteral("--dns"), QStringLiteral("file"), QStringLiteral("--resolv-conf"), resolvConf(),
                     QStringLiteral("--default-provider"), providerProgram()};
    // A socket left by an earlier run must not pass for the new one.
    QFile::remove(socketPath());
    m_process.setProgram(netextdProgram());
    m_process.setArguments(args + extra);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // Watching the process state as well ends the wait at once when the daemon exits early.
    return waitUntil([&] { return QFile::exists(socketPath()) || m_process.state() == QProcess::NotRunning; }, 5000)
        && m_process.state() == QProcess::Running;
}

// The daemon gets no chance to clean up, so its state and socket stay in the folder for a later
// start() on this instance.
void NetextdInstance::kill9()
{
    m_process.kill();
    m_process.waitForFinished(2000);
}

} // namespace tv::test
