#include "provider_process.h"

#include <cerrno>
#include <climits>

#include <pwd.h>
#include <sys/socket.h>

#include <QProcess>

#include "daemon_internal.h"
#include "netext/provider_protocol.h"

namespace tv::netextd {

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

std::optional<ProviderIdentity> peerIdentity(int fd)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    ProviderIdentity identity;
    identity.uid = cred.uid;
    identity.gid = cred.gid;
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t bytes = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t))
            return std::nullopt;
        groups.resize(bytes / sizeof(gid_t));
    }
    identity.groups = std::move(groups);
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(cred.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        identity.name = found->pw_name ? found->pw_name : "";
        if (found->pw_dir && found->pw_dir[0] == '/')
            identity.home = found->pw_dir;
    }
    return identity;
}

std::string clientDataHome(const Json &message)
{
    const auto it = message.find("dataHome");
    if (it == message.end() || !it->is_string())
        return {};
    const std::string path = it->get<std::string>();
    if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return {};
    return path;
}

QProcessEnvironment providerEnvironment(const QProcessEnvironment &service, const ProviderIdentity &peer, bool systemExtension,
                                        bool asUser, const std::string &dataHome)
{
    QProcessEnvironment env;
    for (const QString &name : service.keys()) {
        const bool kept = name == u"PATH" || name == u"LANG" || name == u"LANGUAGE" || name == u"TZ" || name.startsWith(u"LC_")
            || name == u"ASAN_OPTIONS" || name == u"LSAN_OPTIONS"
            || name == u"UBSAN_OPTIONS"
            // Root's containers are the service's to place; a user's are not.
            || (!asUser && name == u"TARNVALE_SYSTEM_CONTAINERS");
        if (kept)
            env.insert(name, service.value(name));
    }
    env.insert(QString::fromLatin1(netext::kProviderDescriptorEnv), QStringLiteral("3"));
    if (!systemExtension) {
        env.insert(QStringLiteral("HOME"), QString::fromStdString(peer.home));
        if (!peer.name.empty()) {
            env.insert(QStringLiteral("USER"), QString::fromStdString(peer.name));
            env.insert(QStringLiteral("LOGNAME"), QString::fromStdString(peer.name));
        }
        // An app extension opens the app group where the client's own process does.
        if (!dataHome.empty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome));
    }
    return env;
}

OutputRelay::OutputRelay(QProcess *process, std::string prefix)
    : QObject(process), m_process(process), m_prefix(std::move(prefix))
{
    connect(process, &QProcess::readyReadStandardOutput, this, [this] { take(0); });
    connect(process, &QProcess::readyReadStandardError, this, [this] { take(1); });
}

void OutputRelay::take(int channel)
{
    m_process->setReadChannel(channel == 0 ? QProcess::StandardOutput : QProcess::StandardError);
    const QByteArray bytes = m_process->readAll();
    std::string &partial = m_partial[channel];
    for (const char c : bytes) {
        if (c == '\n') {
            emitLine(std::exchange(partial, {}));
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        partial.push_back(u < 0x20 || u == 0x7f ? '?' : c);
        if (partial.size() >= kMaxRelayedLineBytes) {
            partial += " [cut]";
            emitLine(std::exchange(partial, {}));
        }
    }
}

void OutputRelay::flush()
{
    for (int channel : {0, 1}) {
        take(channel);
        if (!m_partial[channel].empty())
            emitLine(std::exchange(m_partial[channel], {}));
    }
}

void OutputRelay::emitLine(std::string line)
{
    if (m_dropped)
        return;
    m_relayed += line.size();
    if (m_relayed > kMaxRelayedBytesPerProvider) {
        m_dropped = true;
        log(m_prefix + "more output dropped");
        return;
    }
    log(m_prefix + line);
}

} // namespace tv::netextd
