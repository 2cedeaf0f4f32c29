#include "log_relay.h"

#include <utility>

#include <QDateTime>
#include <QFile>
#include <QPointer>

#include "bridge_support.h"
#include "foundation/json.h"

namespace tv {

LogRelay::LogRelay(Environment environment) : m_env(std::move(environment)) {}

std::optional<QString> LogRelay::configuration() const { return m_env.configuration ? m_env.configuration() : std::nullopt; }

void LogRelay::update(int status)
{
    if (!m_env.systemExtension) {
        // The app extension writes this log itself, but one that was killed cannot tell why it
        // ended: the reason the service recorded is added for it.
        if (status == netext::Disconnected && logRelayLastStatus >= netext::Connecting)
            fireAndForget(appendLastDisconnectError(), bridgeTag());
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
            const QPointer<LogRelay> self(this);
            logRelayTimer.start(
                BridgeTimings::logRelayInterval,
                [self] {
                    if (self)
                        self->pullProviderLog();
                },
                true);
            pullProviderLog();
        } else if (status == netext::Disconnecting && logRelayLastStatus != netext::Disconnecting) {
            // A stopping system extension holds this pull until its last line and then ends:
            // asked at once, its session ends without waiting for the next tick.
            if (logRelayBusy)
                m_pullAgain = true;
            else
                pullProviderLog();
        }
    } else {
        if (logRelayTimer.isActive()) {
            logRelayTimer.cancel();
            pullProviderLog();
        }
        if (status == netext::Disconnected && logRelayLastStatus >= netext::Connecting)
            fireAndForget(appendLastDisconnectError(), bridgeTag());
    }
    logRelayLastStatus = status;
}

void LogRelay::pullProviderLog()
{
    if (logRelayBusy || !m_env.tunnels)
        return;
    const std::optional<QString> identifier = configuration();
    if (!identifier)
        return;
    logRelayBusy = true;
    fireAndForget(pullProviderLogOnce(*identifier, logRelayCursor), bridgeTag());
}

QCoro::Task<void> LogRelay::pullProviderLogOnce(QString identifier, std::int64_t cursor)
{
    const QPointer<LogRelay> self(this);
    auto tunnels = m_env.tunnels;
    std::optional<QByteArray> data;
    try {
        auto send = tunnels->sendProviderMessage(identifier, QByteArray("log:") + QByteArray::number(qint64(cursor)));
        data = co_await send;
    } catch (...) {
        if (self) {
            logRelayBusy = false;
            m_pullAgain = false;
        }
        co_return;
    }
    if (!self)
        co_return;
    logRelayBusy = false;
    const bool again = std::exchange(m_pullAgain, false);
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
    // While the session stops, lines still come until the provider's last: ask for the rest.
    if (again || (logRelayLastStatus == netext::Disconnecting && !texts.isEmpty()))
        pullProviderLog();
}

void LogRelay::appendToUserLog(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const auto path = m_env.logFile ? m_env.logFile() : std::nullopt;
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.close();
}

QCoro::Task<void> LogRelay::appendLastDisconnectError()
{
    const std::optional<QString> identifier = configuration();
    if (!identifier || !m_env.tunnels)
        co_return;
    const QPointer<LogRelay> self(this);
    auto tunnels = m_env.tunnels;
    std::optional<netext::NetextError> error;
    try {
        auto fetch = tunnels->fetchLastDisconnectError(*identifier);
        error = co_await fetch;
    } catch (...) {
        co_return;
    }
    if (!error || !self)
        co_return;
    const QString time =
        QDateTime::fromMSecsSinceEpoch(Clock::instance().now().millisSinceEpoch()).toString(QStringLiteral("HH:mm:ss.zzz"));
    appendToUserLog(
        {QString::fromUtf8("[") + time + QString::fromUtf8("] [E] Tunnel stopped: ") + error->localizedDescription()});
}

} // namespace tv
