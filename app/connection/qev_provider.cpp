/*
 * Keeps the last recognised tunnel status word and a busy flag, and announces changes to them
 * through one signal. Words arrive from the channel in onStatus. The awaitable toggle sets busy
 * before it asks for a stop; a refusal, an exception or a later word other than STARTING and
 * STOPPING clears it. An adapter lets the session use the holder as a TunnelControl.
 */
#include "connection/qev_provider.h"

#include "connection/qev_channel.h"
#include "core/async.h"
#include "session/tunnel_control.h"

namespace tv {
namespace {

class HolderTunnelControl final : public TunnelControl {
public:
    explicit HolderTunnelControl(QevProvider *holder) : m_holder(holder) {}
    QString status() const override { return m_holder ? m_holder->status() : QStringLiteral("STOPPED"); }
    QCoro::Task<void> toggle() override
    {
        if (!m_holder)
            co_return;
        auto run = m_holder->toggle(nullptr, QString());
        co_await run;
    }

private:
    // Becomes null when the holder is destroyed, which the checks above rely on.
    QPointer<QevProvider> m_holder;
};

bool isStatusWord(const QString &w)
{
    static const QStringList words{"STARTING", "STARTED", "STOPPING", "STOPPED", "INVALID"};
    return words.contains(w);
}

} // namespace

QevProvider::QevProvider(QevChannel *channel, QObject *parent)
    : QObject(parent), m_channel(channel), m_channelGuard(channel)
{
    if (m_channel)
        connect(m_channel, &QevChannel::statusChanged, this, &QevProvider::onStatus);
}

QevProvider::~QevProvider() = default;

QString QevProvider::statusColor() const
{
    if (m_status == QLatin1String("STARTED"))
        return QStringLiteral("#4CAF50");
    if (m_status == QLatin1String("STARTING") || m_status == QLatin1String("STOPPING"))
        return QStringLiteral("#FF9800");
    return QStringLiteral("#F44336");
}

void QevProvider::onStatus(const QString &word)
{
    if (m_disposed || !isStatusWord(word))
        return;  // "UNKNOWN" and anything else keep the last known state
    const bool changedStatus = word != m_status;
    m_status = word;
    // STARTING and STOPPING leave the request open; STARTED, STOPPED or INVALID ends it.
    if (m_busy && word != QLatin1String("STARTING") && word != QLatin1String("STOPPING"))
        m_busy = false;
    // A repeated word is announced too unless a request is still open, so a STARTED that only
    // clears busy reaches the views.
    if (changedStatus || !m_busy)
        emit changed();
}

QCoro::Task<void> QevProvider::toggle(QObject *, QString)
{
    if (m_busy || m_disposed || m_status == QLatin1String("STARTING") || m_status == QLatin1String("STOPPING"))
        co_return;
    if (m_status != QLatin1String("STARTED") || !channel())
        co_return;  // connecting belongs to the connect flow
    // Set before the first suspension, so a second toggle meanwhile returns at the top.
    m_busy = true;
    emit changed();
    // The holder may be destroyed while the coroutine is suspended, so members are reached only
    // through this guard after the await.
    QPointer<QevProvider> self(this);
    try {
        auto stop = channel()->stopQev();
        const bool accepted = co_await stop;
        // After an accepted stop busy stays set, and onStatus clears it.
        if (self && !accepted) {
            self->m_busy = false;
            emit self->changed();
        }
    } catch (...) {
        if (self) {
            self->m_busy = false;
            self->m_status = QStringLiteral("INVALID");
            emit self->changed();
        }
    }
}

void QevProvider::toggle()
{
    fireAndForget(toggle(nullptr, QString()), QStringLiteral("[QevProvider] "));
}

void QevProvider::clearLogs()
{
    if (m_logLines.isEmpty())
        return;
    m_logLines.clear();
    emit changed();
}

std::shared_ptr<TunnelControl> makeTunnelControl(QevProvider *holder)
{
    return std::make_shared<HolderTunnelControl>(holder);
}

void QevProvider::dispose()
{
    if (m_disposed)
        return;
    // onStatus and toggle test this flag as well, so neither acts after disposal.
    m_disposed = true;
    // channel() is null once the channel has been destroyed, which keeps the raw pointer from
    // being used then.
    if (channel())
        disconnect(m_channel, nullptr, this, nullptr);
}

} // namespace tv
