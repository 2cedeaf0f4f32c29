#include "provider_process.h"

#include <QProcess>

#include "daemon_internal.h"
#include "netext/provider_launcher.h"
#include "netext/provider_protocol.h"

namespace tv::netextd {

QProcessEnvironment providerEnvironment(const QProcessEnvironment &service)
{
    QProcessEnvironment env;
    for (const QString &name : service.keys())
        if (netext::providerKeepsVariable(name.toStdString()) || name == u"TARNVALE_SYSTEM_CONTAINERS")
            env.insert(name, service.value(name));
    env.insert(QString::fromLatin1(netext::kProviderDescriptorEnv), QStringLiteral("3"));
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
