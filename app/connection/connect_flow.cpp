/*
 * Takes a press on the connect control through its gates (network, account, sign-in, membership),
 * then fetches, prepares and sends a configuration to the provider. A watchdog later reads the
 * provider's status: a tunnel still stopped gets one retry with a freshly fetched configuration
 * and a second watchdog, while one that started has its configuration saved to the account. The
 * two marks, the shown-failure flag and the first and retry configurations carry the attempt
 * between these steps. The steps are coroutines that may outlast the flow or its view, so they
 * look again after a wait before they use members.
 */
#include "connection/connect_flow.h"

#include <utility>

#include <QDebug>

#include "connection/membership_expiry.h"
#include "connection/qev_provider.h"
#include "connection/tunnel_config_codec.h"
#include "core/async.h"

namespace tv {

// Gives back the input unchanged when it does not decode or holds no `experimental.cache_file`
// object, so a retry can go on with whatever was fetched. A missing section is not created; an
// existing one is only switched off.
QString disableCacheFile(const QString &encoded)
{
    try {
        Json config = decodeTunnelConfig(encoded);
        if (!config.is_object())
            return encoded;
        auto experimental = config.find("experimental");
        if (experimental == config.end() || !experimental->is_object())
            return encoded;
        auto cache = experimental->find("cache_file");
        if (cache == experimental->end() || !cache->is_object())
            return encoded;
        (*cache)["enabled"] = false;
        return encodeTunnelConfig(config);
    } catch (const std::exception &) {
        return encoded;
    }
}

// A shared last configuration that is passed in is written through, so its other holders see each
// new value; without one the flow makes its own.
ConnectFlow::ConnectFlow(QevProvider *provider, std::optional<Account> account, Hooks hooks, QObject *parent,
                         SharedLastConfig lastConfig)
    : QObject(parent), m_provider(provider), m_account(std::move(account)), m_hooks(std::move(hooks)),
      m_lastConfig(lastConfig ? std::move(lastConfig) : makeSharedLastConfig())
{
}

// One failure is told per attempt: the first wins and its reason stays until `connectSequence`
// clears the flag. A refused toggle, for example, silences the StartFailed that a watchdog would
// add later.
void ConnectFlow::failOnce(Notice notice, std::optional<QString> path, QString reason)
{
    if (m_failureShown)
        return;
    m_failureShown = true;
    m_failureReason = std::move(reason);
    m_hooks.notify(notice, std::move(path));
}

// The holder shows nothing itself for the flow's starts: the flow tells the user once.
void ConnectFlow::reportToggle(const QevProvider::ToggleResult &result)
{
    using O = QevProvider::ToggleOutcome;
    if (!view())
        return;
    switch (result.outcome) {
    case O::PermissionRefused:
        failOnce(Notice::PermissionRefused);
        break;
    case O::NoConfiguration:
        failOnce(Notice::ConfigurationUnavailable);
        break;
    case O::Refused:
    case O::Failed:
        failOnce(Notice::StartFailed, std::nullopt, result.reason);
        break;
    // Neither outcome says whether the tunnel came up; the watchdog judges that from the status.
    case O::Sent:
    case O::Ignored:
        break;
    }
}

// Both marks are set before the single signal, so a listener reads them as a pair. A caller that
// means to change one passes the other's current value.
void ConnectFlow::setMarks(bool requested, bool awaiting)
{
    m_connectRequested = requested;
    m_awaitingStart = awaiting;
    emit stateChanged();
}

void ConnectFlow::cancelWatchdogs()
{
    m_startWatchdog.cancel();
    m_retryWatchdog.cancel();
}

QCoro::Task<void> ConnectFlow::onConnectPressed(bool connected)
{
    QPointer<ConnectFlow> self(this);
    if (m_provider)
        m_provider->clearLogs();
    auto network = m_hooks.hasNetwork();
    const bool online = co_await network;
    // `self` is tested first because `view()` is a member call, which must not run on a flow
    // destroyed during the wait.
    if (!self || !view())
        co_return;
    if (!online) {
        m_hooks.notify(Notice::NoNetwork, std::nullopt);
        co_return;
    }
    if (connected) {
        // A stop closes the open attempt: its watchdog would take the stop for a failed start and
        // connect again. The attempt that did start is saved, as its watchdog would have done.
        cancelWatchdogs();
        // Both configurations are emptied whichever is used, and the retry's wins as the later
        // one: with first A and retry B the result is B, with only A it is A.
        std::optional<QString> started = std::exchange(m_retryAttemptConfig, std::nullopt);
        if (auto first = std::exchange(m_firstAttemptConfig, std::nullopt); !started)
            started = std::move(first);
        const bool attemptOpen = m_awaitingStart;
        if (attemptOpen)
            setMarks(m_connectRequested, false);
        if (m_provider)
            fireAndForget(m_provider->toggle(view(), m_lastConfig->value_or(QString())), QStringLiteral("[Dashboard] "));
        // Saved only while the attempt was open: once a watchdog has settled it, the mark is down.
        // Nothing after this wait touches the flow, so no check of `self` follows.
        if (attemptOpen && started && m_account) {
            auto save = m_account->saveConnectionConfig(*started);
            co_await save;
        }
        co_return;
    }
    if (!m_account) {
        m_hooks.notify(Notice::AccountUnavailable, std::nullopt);
        co_return;
    }
    if (!m_account->isAuthenticated()) {
        m_hooks.notify(Notice::SignInNeeded, kSignInRoad);
        co_return;
    }
    if (m_account->isMember() || !m_account->isMembershipExpired()) {
        auto refresh = refreshMembershipIfExpired();
        const bool stillExpired = co_await refresh;
        if (!self || !view())
            co_return;
        if (stillExpired) {
            m_hooks.notify(Notice::MembershipExpired, QStringLiteral("/shop"));
            co_return;
        }
        auto sequence = connectSequence();
        co_await sequence;
        co_return;
    }
    m_hooks.notify(Notice::MembershipNeeded, QStringLiteral("/shop"));
}

// Answers true only when the expiry text is still past after a refresh; an unexpired text costs no
// request. A failed refresh answers false, so the connect goes on instead of being blocked by it.
QCoro::Task<bool> ConnectFlow::refreshMembershipIfExpired()
{
    QPointer<ConnectFlow> self(this);
    if (!isExpiredAt(m_account->expiryText()))
        co_return false;
    try {
        auto refresh = m_account->refreshMembership();
        co_await refresh;
    } catch (const std::exception &e) {
        qDebug().noquote() << "[Dashboard] membership refresh before connect failed: " + QString::fromUtf8(e.what());
        co_return false;
    }
    if (!self)
        co_return false;
    co_return isExpiredAt(m_account->expiryText());
}

// The requested mark lasts until the toggle answers, the awaiting mark until a watchdog or a stop
// settles the attempt. Each early return on a living flow must drop both, or the attempt would
// look pending for good.
QCoro::Task<void> ConnectFlow::connectSequence()
{
    QPointer<ConnectFlow> self(this);
    m_failureShown = false;
    m_failureReason.clear();
    setMarks(true, true);
    auto get = m_account->getConnectionConfig();
    std::optional<QString> config = co_await get;
    if (!self)
        co_return;
    // An account answer of none or empty text falls back to the last configuration used. That may
    // be missing too, hence the second test below.
    if (!config || config->isEmpty())
        config = *m_lastConfig;
    if (!view()) {
        setMarks(false, false);
        co_return;
    }
    if (!config || config->isEmpty()) {
        m_hooks.notify(Notice::ConfigurationUnavailable, std::nullopt);
        setMarks(false, false);
        co_return;
    }
    auto prepare = m_hooks.prepare(*config, m_hooks.globalRoute(), m_hooks.zone());
    const QString prepared = co_await prepare;
    if (!self)
        co_return;
    *m_lastConfig = config;
    // Kept as fetched, not as `prepared`, which was made with the route and zone of this moment
    // and is not what the account should store.
    m_firstAttemptConfig = config;
    emit stateChanged();
    if (!view()) {
        setMarks(false, false);
        co_return;
    }
    cancelWatchdogs();
    if (m_provider) {
        auto toggle = m_provider->toggle(nullptr, prepared);
        const QevProvider::ToggleResult result = co_await toggle;
        if (!self)
            co_return;
        reportToggle(result);
    }
    // The current awaiting mark is passed, not true: a stop pressed during the toggle's wait may
    // have cleared it, and raising it again would let the watchdog reconnect.
    setMarks(false, m_awaitingStart);
    cancelWatchdogs();
    m_startWatchdog.start(kWatchdogDelay, [this] { fireAndForget(connectWatchdog(), QStringLiteral("[Dashboard] ")); });
}

// Looks once, `kWatchdogDelay` after the toggle answered. STOPPED while a start is awaited leads
// to the retry or a failure, STARTED to a save; other statuses leave the attempt as it is.
QCoro::Task<void> ConnectFlow::connectWatchdog()
{
    QPointer<ConnectFlow> self(this);
    const QString status = m_provider ? m_provider->status() : QString();
    if (status == QStringLiteral("STOPPED") && m_awaitingStart) {
        if (m_account) {
            auto refresh = m_account->refreshMembership();
            co_await refresh;
            if (!self)
                co_return;
        }
        // Read after the refresh, so a start that failed over a lapsed membership ends with that
        // notice and no retry.
        if (!m_account || m_account->isCachedMembershipExpired()) {
            setMarks(m_connectRequested, false);
            if (view())
                failOnce(Notice::MembershipExpired, QStringLiteral("/shop"));
            co_return;
        }
        auto fetch = m_account->fetchUnstoredConfig();
        const std::optional<QString> fresh = co_await fetch;
        if (!self)
            co_return;
        if (fresh && !fresh->isEmpty() && view()) {
            // Only the text sent for the retry has the cache file off; the shared and the saved
            // configuration keep the fetched setting.
            auto prepare = m_hooks.prepare(disableCacheFile(*fresh), m_hooks.globalRoute(), m_hooks.zone());
            const QString prepared = co_await prepare;
            if (!self)
                co_return;
            *m_lastConfig = fresh;
            m_retryAttemptConfig = fresh;
            emit stateChanged();
            if (view()) {
                // Not awaited, so the second delay counts from the sending, not from the toggle's
                // answer. The awaiting mark stays up for `connectRetryWatchdog` to drop.
                fireAndForget(startRetry(prepared), QStringLiteral("[Dashboard] "));
                m_retryWatchdog.start(kWatchdogDelay,
                                      [this] { fireAndForget(connectRetryWatchdog(), QStringLiteral("[Dashboard] ")); });
            }
            co_return;
        }
        setMarks(m_connectRequested, false);
        if (view())
            failOnce(Notice::StartFailed, std::nullopt, m_provider ? m_provider->lastLogError() : QString());
        co_return;
    }
    if (status == QStringLiteral("STARTED") && m_firstAttemptConfig && m_account) {
        auto save = m_account->saveConnectionConfig(*m_firstAttemptConfig);
        co_await save;
        if (!self)
            co_return;
        m_firstAttemptConfig.reset();
        setMarks(m_connectRequested, false);
    }
}

// The last look: there is no third try, so a status other than STARTED ends the attempt as a
// failure.
QCoro::Task<void> ConnectFlow::connectRetryWatchdog()
{
    QPointer<ConnectFlow> self(this);
    const QString status = m_provider ? m_provider->status() : QString();
    if (status == QStringLiteral("STARTED") && m_retryAttemptConfig && m_account) {
        auto save = m_account->saveConnectionConfig(*m_retryAttemptConfig);
        co_await save;
        if (!self)
            co_return;
        m_retryAttemptConfig.reset();
        setMarks(m_connectRequested, false);
        co_return;
    }
    setMarks(m_connectRequested, false);
    if (view())
        failOnce(Notice::StartFailed, std::nullopt, m_provider ? m_provider->lastLogError() : QString());
}

// The caller does not wait for this coroutine, so the text is taken by value; a reference would
// dangle once `connectWatchdog` returned.
QCoro::Task<void> ConnectFlow::startRetry(QString prepared)
{
    QPointer<ConnectFlow> self(this);
    QPointer<QevProvider> provider = m_provider;
    if (!provider)
        co_return;
    auto toggle = provider->toggle(nullptr, prepared);
    const QevProvider::ToggleResult result = co_await toggle;
    if (self)
        self->reportToggle(result);
}

} // namespace tv
