/*
 * Carries one connect attempt from the tap to its verdict through coroutines and timers.
 * onConnectPressed runs the gates, connectSequence obtains, prepares and starts a configuration,
 * and connectWatchdog judges the outcome after 5 s: it saves, retries once, reports a failure, or
 * leaves a slow start to onStatusChanged. These steps share the two marks, the two attempt
 * configurations and the failure flags. beginAttempt outdates earlier tickets, and steps test
 * their ticket after a wait, so work resumed for a closed attempt returns before it touches the
 * state of a newer one.
 */
#include "connection/attempt/connect_flow.h"

#include <utility>

#include <QDebug>

#include "connection/channel/qev_provider.h"
#include "connection/config/tunnel_config_codec.h"
#include "core/async.h"
#include "core/log_categories.h"
#include "session/membership_expiry.h"
#include "shell/kit/haptics.h"

namespace tv {

using apphost::TunnelStatus;

// Only an existing experimental.cache_file object is edited. If a level is absent or has another
// type, as in "cache_file": true, the input string itself comes back without being encoded again.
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
        // Text that cannot be decoded or encoded again is still handed on as it came, so the retry
        // goes ahead with it.
        return encoded;
    }
}

// An empty lastConfig is replaced here because the methods dereference m_lastConfig without a
// check.
ConnectFlow::ConnectFlow(QevProvider *provider, std::optional<Account> account, Hooks hooks, QObject *parent,
                         SharedLastConfig lastConfig)
    : QObject(parent),
      m_provider(provider),
      m_account(std::move(account)),
      m_hooks(std::move(hooks)),
      m_lastConfig(lastConfig ? std::move(lastConfig) : makeSharedLastConfig())
{
    if (m_provider) {
        // Seeds the comparison in onStatusChanged, so a first signal that repeats the present
        // status does not count as a move.
        m_seenStatus = m_provider->state();
        connect(m_provider, &QevProvider::changed, this, &ConnectFlow::onStatusChanged);
    }
}

// The first failure wins. If a refused toggle was told as StartFailed and the watchdog later finds
// no fresh configuration, the second call does nothing. connectSequence and endForAccount clear
// the flag; beginAttempt does not.
void ConnectFlow::failOnce(Notice notice, std::optional<QString> path, QString reason)
{
    if (m_failureShown)
        return;
    m_failureShown = true;
    // Stored before notify, so a handler that calls startFailureReason() during the notice reads
    // the reason of this failure.
    m_failureReason = std::move(reason);
    // Only a StartFailed notice can be taken back when the tunnel comes up later; a refused
    // permission or an expired membership stays told.
    m_failureMayGiveWay = notice == Notice::StartFailed;
    m_hooks.notify(notice, std::move(path));
}

// The holder shows nothing itself for the flow's starts: the flow tells the user once.
void ConnectFlow::reportToggle(const QevProvider::ToggleResult &result)
{
    using O = QevProvider::ToggleOutcome;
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
    // Neither outcome is a failure to report here; whether the tunnel comes up is for the watchdog
    // to judge.
    case O::Sent:
    case O::Ignored:
        break;
    }
}

// Writes both marks before the single signal, so a listener reads a matching pair. Callers that
// only settle the start pass m_connectRequested back in to keep it unchanged.
void ConnectFlow::setMarks(bool requested, bool awaiting)
{
    m_connectRequested = requested;
    m_awaitingStart = awaiting;
    emit stateChanged();
}

void ConnectFlow::stopTimers()
{
    m_startWatchdog.cancel();
    m_retryWatchdog.cancel();
}

// Closes whatever attempt is open and returns the ticket of a new one. The marks and the obtained
// configurations are left alone, so each caller has to settle those itself.
ConnectFlow::Ticket ConnectFlow::beginAttempt()
{
    stopTimers();
    m_watchdogPassed = false;
    m_cameUp = false;
    m_restarting = false;
    m_attempts.advance();
    // Cleared first, so without an account or a scope hook the new ticket does not carry the scope
    // of the previous attempt.
    m_scope.reset();
    if (m_account && m_account->scope)
        m_scope = m_account->scope();
    return ticket();
}

void ConnectFlow::endForAccount()
{
    // Comes first so that waiting work is outdated before its configurations are dropped; setMarks
    // comes last so that listeners see everything already cleared.
    beginAttempt();
    m_firstAttemptConfig.reset();
    m_retryAttemptConfig.reset();
    m_lastConfig->reset();
    m_failureShown = false;
    m_failureMayGiveWay = false;
    m_failureReason.clear();
    setMarks(false, false);
}

// A told start failure counts as well: with both marks down, it can still be withdrawn by a tunnel
// that comes up.
bool ConnectFlow::holdsAttempt() const
{
    return m_connectRequested || m_awaitingStart || m_firstAttemptConfig || m_retryAttemptConfig || m_failureMayGiveWay;
}

// Written as first/retry plus the raised marks: a first configuration "abc", no retry and a start
// still awaited give "abc/none/awaiting".
std::string ConnectFlow::attemptShown() const
{
    const auto text = [](const std::optional<QString> &config) { return config ? config->toStdString() : std::string("none"); };
    return text(m_firstAttemptConfig) + "/" + text(m_retryAttemptConfig) + (m_connectRequested ? "/requested" : "")
        + (m_awaitingStart ? "/awaiting" : "");
}

// Stops both timers first, so a retry watchdog does not run beside the new one. The ticket is
// captured by value and ties the verdict to the attempt the timer was armed for.
void ConnectFlow::startWatchdog(Ticket attempt)
{
    stopTimers();
    m_startWatchdog.start(kWatchdogDelay,
                          [this, attempt] { fireAndForget(connectWatchdog(attempt), QStringLiteral("[Dashboard] ")); });
}

void ConnectFlow::restartBegins()
{
    // With no start awaited the restart is not tracked, and restartEnded then finds m_restarting
    // false and returns.
    if (!m_awaitingStart)
        return;
    // The retry's configuration, if one was fetched, is the newest the attempt obtained.
    if (m_retryAttemptConfig)
        m_firstAttemptConfig = std::exchange(m_retryAttemptConfig, std::nullopt);
    // Has to come before m_restarting is set, because beginAttempt clears that flag.
    beginAttempt();
    m_restarting = true;
}

void ConnectFlow::restartEnded(bool started)
{
    // The exchange stands first in the condition, so the restarting flag is lowered even when no
    // start is awaited any more.
    if (!std::exchange(m_restarting, false) || !m_awaitingStart)
        return;
    // A restart that did not start has said so itself.
    if (!started) {
        setMarks(m_connectRequested, false);
        return;
    }
    // The restarted tunnel gets a full 5 s of its own, and a fresh ticket because restartBegins
    // outdated the earlier one.
    startWatchdog(ticket());
}

void ConnectFlow::onStatusChanged()
{
    if (!m_provider)
        return;
    const TunnelStatus status = m_provider->state();
    // The signal can arrive without a new status. The exchange compares and stores in one step, so
    // a repeated status is handled once.
    const bool moved = status != std::exchange(m_seenStatus, status);
    if (!moved)
        return;
    if (status == TunnelStatus::Started) {
        // A failure told over a tunnel that is up now would tell the wrong thing.
        if (std::exchange(m_failureMayGiveWay, false) && m_hooks.startFailureGivesWay)
            m_hooks.startFailureGivesWay();
        // Remembers a start that may be gone again before the watchdog looks. During a restart a
        // Started word may still belong to the old tunnel, so it is not counted.
        if (m_awaitingStart && !m_restarting)
            m_cameUp = true;
    }
    // Until the first watchdog has passed, the verdict is its own; acting here too would settle
    // the same start twice.
    if (!m_awaitingStart || !m_watchdogPassed || m_restarting)
        return;
    if (status == TunnelStatus::Started) {
        m_watchdogPassed = false;
        // The configuration is moved out of the member and the flag is already down, so another
        // Started word does not save it again.
        fireAndForget(saveStarted(std::exchange(m_firstAttemptConfig, std::nullopt), ticket()), QStringLiteral("[Dashboard] "));
    } else if (status == TunnelStatus::Stopped || status == TunnelStatus::Invalid) {
        // The provider gave up after the watchdog let the start be: the attempt ends here.
        m_watchdogPassed = false;
        // The mark goes down at once, while the failure notice waits until the provider has
        // answered with the end reason.
        setMarks(m_connectRequested, false);
        fireAndForget(failWithEndReason(ticket()), QStringLiteral("[Dashboard] "));
    }
}

// The notice goes out only if the attempt is still the open one once the reason arrives. Without a
// provider the reason stays empty.
QCoro::Task<void> ConnectFlow::failWithEndReason(Ticket attempt)
{
    QPointer<QevProvider> provider = m_provider;
    QString reason;
    if (provider) {
        auto ask = provider->lastEndReason();
        reason = co_await ask;
    }
    if (attempt)
        failOnce(Notice::StartFailed, std::nullopt, reason);
}

// Keeps the start awaited until the save is done, then lowers the mark. An attempt closed during
// the save returns early and leaves the marks to its successor.
QCoro::Task<void> ConnectFlow::saveStarted(std::optional<QString> config, Ticket attempt)
{
    if (!attempt)
        co_return;
    if (config && m_account) {
        auto save = m_account->saveConnectionConfig(*config);
        co_await save;
        if (!attempt)
            co_return;
    }
    setMarks(m_connectRequested, false);
}

// Marks and obtained configurations keep their values; endForAccount is the call that clears them
// too.
void ConnectFlow::cancelWatchdogs() { beginAttempt(); }

// Read anew on each call so that callers can detect a change during a wait. A hook that is not set
// counts as no global route or no zone.
ConnectFlow::Choice ConnectFlow::currentChoice() const
{
    return {m_hooks.globalRoute ? m_hooks.globalRoute() : false, m_hooks.zone ? m_hooks.zone() : std::nullopt};
}

QCoro::Task<void> ConnectFlow::onConnectPressed(bool connected)
{
    // A connect already in hand: a second tap must not run the sequence again.
    if (!connected && m_connectRequested)
        co_return;
    // A stop has no ticket of its own, so this pointer is what tells after the network wait
    // whether the flow still exists.
    QPointer<ConnectFlow> self(this);
    if (m_provider)
        m_provider->clearLogs();
    // The marks go up before the first wait, so the control is off while the gates run.
    Ticket attempt;
    if (!connected) {
        attempt = beginAttempt();
        setMarks(true, true);
    }
    // Lowers the marks only when this tap opened an attempt that is still current; a refused stop
    // leaves them as they are.
    const auto refuse = [this, &attempt](Notice notice, std::optional<QString> path) {
        if (attempt)
            setMarks(false, false);
        m_hooks.notify(notice, std::move(path));
    };
    auto network = m_hooks.hasNetwork();
    const bool online = co_await network;
    if (!self || (!connected && !attempt))
        co_return;
    if (!online) {
        errorFeedback();
        refuse(Notice::NoNetwork, std::nullopt);
        co_return;
    }
    if (connected) {
        warningFeedback();
        // A stop closes the open attempt: its watchdog would take the stop for a failed start and
        // connect again. The attempt that did start is saved, as its watchdog would have done.
        std::optional<QString> started = std::exchange(m_retryAttemptConfig, std::nullopt);
        // Both members are emptied whichever one is used, and the retry's configuration wins: with
        // "A" from the first start and "B" from the retry, "B" is saved.
        if (auto first = std::exchange(m_firstAttemptConfig, std::nullopt); !started)
            started = std::move(first);
        // Read before setMarks lowers the mark, because the save further down depends on it as
        // well.
        const bool attemptOpen = m_awaitingStart;
        beginAttempt();
        if (attemptOpen)
            setMarks(m_connectRequested, false);
        if (m_provider)
            fireAndForget(m_provider->toggle(view(), m_lastConfig->value_or(QString())), QStringLiteral("[Dashboard] "));
        if (attemptOpen && started && m_account) {
            auto save = m_account->saveConnectionConfig(*started);
            co_await save;
        }
        co_return;
    }
    if (!m_account) {
        refuse(Notice::AccountUnavailable, std::nullopt);
        co_return;
    }
    if (!m_account->isAuthenticated()) {
        refuse(Notice::SignInNeeded, kSignInRoad);
        co_return;
    }
    // Only a non-member whose membership counts as expired falls through to MembershipNeeded. A
    // member whose time has run out gets a refresh first, and MembershipExpired only if that did
    // not help.
    if (m_account->isMember() || !m_account->isMembershipExpired()) {
        auto refresh = refreshMembershipIfExpired();
        const bool stillExpired = co_await refresh;
        if (!attempt)
            co_return;
        if (stillExpired) {
            errorFeedback();
            refuse(Notice::MembershipExpired, QStringLiteral("/shop"));
            co_return;
        }
        auto sequence = connectSequence(attempt);
        co_await sequence;
        co_return;
    }
    refuse(Notice::MembershipNeeded, QStringLiteral("/shop"));
}

// True means the expiry still lies in the past after a successful refresh. If the held text is not
// expired, no refresh is made.
QCoro::Task<bool> ConnectFlow::refreshMembershipIfExpired()
{
    QPointer<ConnectFlow> self(this);
    if (!isExpiredAt(m_account->expiryText()))
        co_return false;
    try {
        auto refresh = m_account->refreshMembership();
        co_await refresh;
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[Dashboard] membership refresh before connect failed: " + QString::fromUtf8(e.what());
        // A failed refresh does not block the tap. If the tunnel then stays stopped,
        // connectWatchdog refreshes again and checks the cached membership.
        co_return false;
    }
    if (!self)
        co_return false;
    co_return isExpiredAt(m_account->expiryText());
}

// Repeats until the choice is the same before and after a preparation. If zone A becomes B during
// the first round, that result is dropped and the second round prepares for B. Each round starts
// from the configuration passed in, not from the previous result.
QCoro::Task<std::optional<ConnectFlow::Prepared>> ConnectFlow::prepareForChoice(QString config, Ticket attempt)
{
    Choice choice = currentChoice();
    for (;;) {
        auto prepare = m_hooks.prepare(config, choice.global, choice.zone);
        const QString prepared = co_await prepare;
        if (!attempt)
            co_return std::nullopt;
        const Choice now = currentChoice();
        if (now == choice)
            co_return Prepared{prepared, choice};
        // Picked while preparing: the start carries what the screen shows now.
        choice = now;
    }
}

// A zone picked while the start was in flight was left to this attempt (the zone change saw
// nothing running to restart): once the start is handed over, restart with the stored zone.
void ConnectFlow::restartIfZoneMoved(const Prepared &started, const QevProvider::ToggleResult &result)
{
    if (result.outcome != QevProvider::ToggleOutcome::Sent || !m_hooks.restartForZone)
        return;
    // Only the zone is compared; a changed route mode alone does not cause a restart here.
    if (currentChoice().zone != started.choice.zone)
        m_hooks.restartForZone();
}

QCoro::Task<void> ConnectFlow::connectSequence(Ticket attempt)
{
    warningFeedback();
    // A new start may tell a failure again, so what the previous one told is forgotten here, once
    // the gates are passed.
    m_failureShown = false;
    m_failureMayGiveWay = false;
    m_failureReason.clear();
    setMarks(true, true);
    auto get = m_account->getConnectionConfig();
    std::optional<QString> config = co_await get;
    if (!attempt)
        co_return;
    // When the account yields nothing, the last configuration used steps in; the second check
    // catches the case where that is missing too.
    if (!config || config->isEmpty())
        config = *m_lastConfig;
    if (!config || config->isEmpty()) {
        m_hooks.notify(Notice::ConfigurationUnavailable, std::nullopt);
        setMarks(false, false);
        co_return;
    }
    auto prepare = prepareForChoice(*config, attempt);
    const std::optional<Prepared> prepared = co_await prepare;
    if (!prepared)
        co_return;
    *m_lastConfig = config;
    // Kept as obtained, not as prepared: this is what gets saved once the tunnel is up, free of
    // the route and zone chosen for this start.
    m_firstAttemptConfig = config;
    emit stateChanged();
    stopTimers();
    QevProvider::ToggleResult result;
    if (m_provider) {
        auto toggle = m_provider->toggle(nullptr, prepared->config);
        result = co_await toggle;
        if (!attempt)
            co_return;
        reportToggle(result);
    }
    setMarks(false, m_awaitingStart);
    // Armed after the toggle has answered, so time spent inside it does not count towards the 5 s.
    // It is armed after a failed toggle too, which gives that start its retry.
    startWatchdog(attempt);
    // Comes last because a restart may open a new attempt through restartBegins, which must be
    // able to stop the watchdog just armed.
    restartIfZoneMoved(*prepared, result);
}

// Judges the first start. Stopped and not up in between leads to the retry or a failure, up leads
// to the save, and anything unsettled, such as Starting, is passed on to onStatusChanged through
// m_watchdogPassed.
QCoro::Task<void> ConnectFlow::connectWatchdog(Ticket attempt)
{
    if (!attempt)
        co_return;
    const TunnelStatus status = m_provider ? m_provider->state() : TunnelStatus::Unknown;
    // Up within the wait counts as started, also when it has gone down again since: that end
    // was the tunnel's own (told as such), no failed start to retry.
    const bool up = status == TunnelStatus::Started || m_cameUp;
    if (status == TunnelStatus::Stopped && m_awaitingStart && !up) {
        // Refreshed before the retry because an expired membership is then told as the cause, and
        // no second start is made.
        if (m_account) {
            auto refresh = m_account->refreshMembership();
            co_await refresh;
            if (!attempt)
                co_return;
        }
        if (!m_account || m_account->isCachedMembershipExpired()) {
            setMarks(m_connectRequested, false);
            failOnce(Notice::MembershipExpired, QStringLiteral("/shop"));
            co_return;
        }
        auto fetch = m_account->fetchUnstoredConfig();
        const std::optional<QString> fresh = co_await fetch;
        if (!attempt)
            co_return;
        if (fresh && !fresh->isEmpty()) {
            // Only the text handed to the tunnel has the cache file off; the fresh configuration
            // itself is remembered and later saved unchanged.
            auto prepare = prepareForChoice(disableCacheFile(*fresh), attempt);
            const std::optional<Prepared> prepared = co_await prepare;
            if (!prepared)
                co_return;
            *m_lastConfig = fresh;
            m_retryAttemptConfig = fresh;
            emit stateChanged();
            // Not waited for, so the retry's 5 s include the time its toggle takes, unlike those
            // of the first start.
            fireAndForget(startRetry(*prepared, attempt), QStringLiteral("[Dashboard] "));
            m_retryWatchdog.start(kWatchdogDelay, [this, attempt] {
                fireAndForget(connectRetryWatchdog(attempt), QStringLiteral("[Dashboard] "));
            });
            co_return;
        }
        setMarks(m_connectRequested, false);
        // Reached when no fresh configuration came. If the first toggle already told a failure,
        // failOnce keeps this one silent.
        failOnce(Notice::StartFailed, std::nullopt, m_provider ? m_provider->lastLogError() : QString());
        co_return;
    }
    if (up && m_firstAttemptConfig && m_account) {
        auto save = m_account->saveConnectionConfig(*m_firstAttemptConfig);
        co_await save;
        if (!attempt)
            co_return;
        // Emptied only after the save, so a stop tapped while it runs still finds the
        // configuration and saves it.
        m_firstAttemptConfig.reset();
        setMarks(m_connectRequested, false);
        co_return;
    }
    if (m_cameUp && m_awaitingStart) {
        setMarks(m_connectRequested, false);
        co_return;
    }
    // Still under way (or never judged): the attempt ends with the tunnel's next settled word.
    if (m_awaitingStart)
        m_watchdogPassed = true;
}

// The last verdict: there is no further retry. A tunnel still Starting now is told as failed, and
// if it does reach Started, onStatusChanged lets that notice give way.
QCoro::Task<void> ConnectFlow::connectRetryWatchdog(Ticket attempt)
{
    if (!attempt)
        co_return;
    const TunnelStatus status = m_provider ? m_provider->state() : TunnelStatus::Unknown;
    const bool up = status == TunnelStatus::Started || m_cameUp;
    if (up && m_retryAttemptConfig && m_account) {
        auto save = m_account->saveConnectionConfig(*m_retryAttemptConfig);
        co_await save;
        if (!attempt)
            co_return;
        m_retryAttemptConfig.reset();
        setMarks(m_connectRequested, false);
        co_return;
    }
    setMarks(m_connectRequested, false);
    if (!up)
        failOnce(Notice::StartFailed, std::nullopt, m_provider ? m_provider->lastLogError() : QString());
}

QCoro::Task<void> ConnectFlow::startRetry(Prepared prepared, Ticket attempt)
{
    QPointer<QevProvider> provider = m_provider;
    if (!provider)
        co_return;
    // The toggle stops a running tunnel: a tunnel that came up meanwhile is left up, and the
    // retry's watchdog sees it started.
    const TunnelStatus status = provider->state();
    if (status != TunnelStatus::Stopped && status != TunnelStatus::Invalid)
        co_return;
    auto toggle = provider->toggle(nullptr, prepared.config);
    const QevProvider::ToggleResult result = co_await toggle;
    if (!attempt)
        co_return;
    reportToggle(result);
    restartIfZoneMoved(prepared, result);
}

} // namespace tv
