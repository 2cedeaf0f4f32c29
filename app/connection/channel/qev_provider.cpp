/*
 * Keeps one tunnel state in step with a host that reports by state words, by answers to direct
 * questions and by the outcome of requests. Words enter through onStatus() and answers through
 * takeOver(); both derive the busy mark, the connected time and the rule-set timer from the new
 * state. While toggle() waits for the host, words are noted but busy stays up, and endToggle()
 * then decides whether to wait for a further word. After an await the coroutines check a QPointer
 * and live() before they touch the holder, since it may have been destroyed or disposed meanwhile.
 */
#include "connection/channel/qev_provider.h"

#include <utility>

#include <QDebug>
#include <QGuiApplication>

#include "connection/channel/qev_channel.h"
#include "connection/channel/service_log_tail.h"
#include "core/async.h"
#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "session/tunnel_control.h"

namespace tv {
namespace {

using apphost::TunnelStatus;
constexpr TunnelStatus kStarted = TunnelStatus::Started;
constexpr TunnelStatus kStarting = TunnelStatus::Starting;
constexpr TunnelStatus kStopping = TunnelStatus::Stopping;
constexpr TunnelStatus kStopped = TunnelStatus::Stopped;
constexpr TunnelStatus kInvalid = TunnelStatus::Invalid;

// The two states between up and down; the busy mark outside a request is derived from this test.
bool isPassing(TunnelStatus s) { return s == kStarting || s == kStopping; }

// Gives the session a control that may outlive the holder. Its toggle passes no configuration, so
// it can bring a started tunnel down, but from a stopped one it ends as NoConfiguration at the
// latest.
class HolderTunnelControl final : public TunnelControl {
public:
    explicit HolderTunnelControl(QevProvider *holder) : m_holder(holder) {}
    TunnelStatus status() const override { return m_holder ? m_holder->state() : kStopped; }
    QCoro::Task<void> toggle() override
    {
        if (!m_holder)
            co_return;
        auto run = m_holder->toggle(nullptr, QString());
        co_await run;
    }

private:
    QPointer<QevProvider> m_holder;
};

// Looks for the texts nearest to the view first, then the process-wide ones; null when neither is
// loaded, which callers must allow for.
const AppLocalizations *textsFor(const QObject *context)
{
    if (const AppLocalizations *t = context ? AppLocalizations::of(context) : nullptr)
        return t;
    return Localization::instance() ? Localization::instance()->texts() : nullptr;
}

// A localized text, or the English one when no texts are loaded.
template <typename Getter>
QString localized(const QObject *context, Getter getter, const char *english)
{
    const AppLocalizations *t = textsFor(context);
    const QString text = t ? (t->*getter)() : QString();
    // A text that is loaded but empty falls back to English too, so no label is left blank.
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

// Banners only for a view that is still there.
void errorBanner(const QPointer<QObject> &context, bool hadContext, const QString &text)
{
    if (hadContext && context && QevProvider::errorBannerHook())
        QevProvider::errorBannerHook()(context, text);
}

} // namespace

QevProvider::QevProvider(QevChannel *channel, QObject *parent)
    : QObject(parent), m_channel(channel), m_channelGuard(channel), m_logTail(std::make_unique<ServiceLogTail>())
{
    // The default is looked up when the refresh runs, not here, so one registered after this
    // holder was made is still used.
    m_runRuleSetRefresh = [] {
        if (const auto &run = defaultRuleSetRefresh())
            run();
    };
    connect(m_logTail.get(), &ServiceLogTail::linesChanged, this, &QevProvider::logsChanged);
    // Without a GUI application there is no foreground change to follow, and the holder works on
    // words and timers alone.
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                onResumed();
        });
    }
    // Both signals are connected before the first question is sent, so a word that arrives ahead
    // of the answer is seen and refreshStatus() can drop the older answer. With no channel the
    // holder simply stays stopped.
    if (m_channel) {
        connect(m_channel, &QevChannel::statusChanged, this, &QevProvider::onStatus);
        connect(m_channel, &QevChannel::statusError, this, &QevProvider::onStatusError);
        fireAndForget(refreshStatus(), QStringLiteral("[QevProvider] "));
        fireAndForget(initLogFile(), QStringLiteral("[QevProvider] "));
    }
}

// Defined here because the header only forward-declares ServiceLogTail, and its unique_ptr needs
// the complete type to delete it.
QevProvider::~QevProvider() = default;

std::function<void()> &QevProvider::defaultRuleSetRefresh()
{
    // A static inside the function is built on first use, so code that registers while the library
    // loads can fill it whatever the order of static initialization.
    static std::function<void()> run;
    return run;
}

std::function<void(QObject *, const QString &)> &QevProvider::errorBannerHook()
{
    static std::function<void(QObject *, const QString &)> show;
    return show;
}

QString QevProvider::statusColor() const
{
    if (m_status == kStarted)
        return QStringLiteral("#4CAF50");
    if (isPassing(m_status))
        return QStringLiteral("#FF9800");
    return QStringLiteral("#F44336");
}

bool QevProvider::canToggle() const { return !m_busy && !isPassing(m_status); }

QString QevProvider::connectionStatusLabel(QObject *context) const
{
    if (m_status == kStarted)
        return localized(context, &AppLocalizations::connected, "Connected");
    if (m_status == kStarting)
        return localized(context, &AppLocalizations::connecting, "Connecting...");
    if (m_status == kStopping)
        return localized(context, &AppLocalizations::disconnecting, "Disconnecting...");
    return localized(context, &AppLocalizations::disconnected, "Disconnected");
}

QString QevProvider::connectionActionLabel(QObject *context) const
{
    // A passing state names its own direction. When busy is up but the state is still settled, the
    // direction follows from where the request began: stopped and busy reads as connecting,
    // started and busy as disconnecting.
    bool connecting;
    if (isPassing(m_status))
        connecting = m_status == kStarting;
    else if (!m_busy)
        return m_status == kStarted ? localized(context, &AppLocalizations::disconnectLabel, "Disconnect")
                                    : localized(context, &AppLocalizations::connectLabel, "Connect");
    else
        connecting = m_status == kStopped || m_status == kInvalid;
    return connecting ? localized(context, &AppLocalizations::connecting, "Connecting...")
                      : localized(context, &AppLocalizations::disconnecting, "Disconnecting...");
}

// Takes over a state word: state first, then busy, then the signals, then the connected time and
// refresh timer that hang on being started.
void QevProvider::onStatus(const QString &text)
{
    if (!live())
        return;
    const TunnelStatus word = apphost::tunnelStatusOf(text);
    const TunnelStatus previous = m_status;
    m_status = word;
    // Counts repeated words as well; adoptHostStatus() compares the count to learn whether one
    // came while its question was out, which the state alone would not show.
    ++m_wordCount;
    if (m_toggleRunning) {
        // The request in flight decides when busy ends; a word now may be an older change's.
        m_wordDuringToggle = word;
        m_busy = true;
    } else {
        // With no request in flight, this word is the answer an accepted request was waiting for,
        // so the host need not be asked.
        m_awaitingWord = false;
        m_silentTimer.cancel();
        m_busy = isPassing(word);
    }
    emit changed();
    noteSession(word);
    if (word == kStarted) {
        // Only the change into started sets the clock. A repeated started word must not restart
        // the ten minutes or allow a second refresh in the same session.
        if (previous != kStarted) {
            m_connectedSince = Clock::instance().monotonic();
            m_ruleSetRefreshDone = false;
            scheduleRuleSetRefresh();
        }
        return;
    }
    m_connectedSince.reset();
    cancelRuleSetRefresh();
}

void QevProvider::onStatusError()
{
    if (!live())
        return;
    // Whatever the tunnel does now is unknown: not running, and toggling may try again.
    m_status = kInvalid;
    // With the state unknown, no word is waited for any longer and busy must not hold back the
    // next attempt.
    m_busy = false;
    m_awaitingWord = false;
    m_silentTimer.cancel();
    emit changed();
    m_connectedSince.reset();
    cancelRuleSetRefresh();
}

QCoro::Task<void> QevProvider::refreshStatus()
{
    QevChannel *ch = channel();
    if (!ch || !live())
        co_return;
    QPointer<QevProvider> self(this);
    const TunnelStatus before = m_status;
    auto query = ch->getQevStatus();
    const QString answer = co_await query;
    // An answer is only good for the state it was asked in. Asked while stopped, with a starting
    // word arriving before the reply "STOPPED", the state differs and the reply is dropped.
    if (!self || !self->live() || self->m_busy || self->m_status != before)
        co_return;
    takeOver(apphost::tunnelStatusOf(answer));
}

// Decides whether the end of a session is news. Started then stopped with no stop sent emits
// endedUnasked(); the same after an accepted stop is silent, and so is starting then stopped,
// since that session was never up. Passing words change nothing, and both flags are cleared at the
// end for the next session.
void QevProvider::noteSession(TunnelStatus word)
{
    if (!live())
        return;
    if (word == kStarted) {
        m_sessionUp = true;
        return;
    }
    if (word != kStopped && word != kInvalid)
        return;
    const bool unasked = m_sessionUp && !m_stopAsked;
    m_sessionUp = false;
    m_stopAsked = false;
    if (unasked)
        emit endedUnasked();
}

QCoro::Task<QString> QevProvider::lastEndReason()
{
    QPointer<QevProvider> self(this);
    std::optional<QString> recorded;
    if (QevChannel *ch = channel()) {
        auto ask = ch->getLastDisconnectError();
        recorded = co_await ask;
    }
    // An empty record counts as none, and the service log is searched instead. That needs the
    // holder, so once it is gone the answer is empty.
    if (recorded && !recorded->isEmpty())
        co_return *recorded;
    co_return self ? self->lastLogError() : QString();
}

// Applies an answer the App asked for with the same bookkeeping as a word. It leaves the word
// count alone, because that counts only what the host sent unasked.
void QevProvider::takeOver(TunnelStatus answer)
{
    m_status = answer;
    m_busy = isPassing(answer);
    if (answer != kStarted) {
        m_connectedSince.reset();
        // A tunnel found already running has no connected time yet, so its ten minutes count from
        // now; a time already set is kept.
        cancelRuleSetRefresh();
    } else if (!m_connectedSince) {
        m_connectedSince = Clock::instance().monotonic();
        m_ruleSetRefreshDone = false;
        scheduleRuleSetRefresh();
    }
    emit changed();
    noteSession(answer);
}

void QevProvider::onSilentRequest()
{
    if (!live() || !m_awaitingWord)
        return;
    // Lowered before asking, so the request no longer counts as in flight, while busy stays up
    // until the answer or a word settles it.
    m_awaitingWord = false;
    fireAndForget(adoptHostStatus(), QStringLiteral("[QevProvider] "));
}

QCoro::Task<void> QevProvider::adoptHostStatus()
{
    QevChannel *ch = channel();
    if (!ch)
        co_return;
    QPointer<QevProvider> self(this);
    // Remembers how many words had come when the question went out; any increase by the time of
    // the answer means the host has spoken since, and its word wins.
    const int words = m_wordCount;
    auto query = ch->getQevStatus();
    const QString answer = co_await query;
    if (!self || !self->live() || self->m_toggleRunning || self->m_wordCount != words)
        co_return; // a word or a new toggle settled it meanwhile
    qCDebug(lcConnection).noquote() << "[QevProvider] no state word after an accepted request; the host says " + answer;
    // getQevStatus() answers "STOPPED" when the host fails, so a silent host cannot leave busy up
    // for good.
    takeOver(apphost::tunnelStatusOf(answer));
}

// Closes the request and sets busy from what is known. `sent` says the host accepted it, `start`
// which direction it had.
void QevProvider::endToggle(bool sent, bool start)
{
    m_toggleRunning = false;
    const std::optional<TunnelStatus> word = std::exchange(m_wordDuringToggle, std::nullopt);
    // Only a word in the request's own direction counts as its effect. A start during which
    // "STARTING" came has acted, and busy follows the state; one during which only "STOPPED" came
    // has not, so the holder waits up to 3000 ms for another word. No word at all compares unequal
    // to each state.
    const bool acted = start ? (word == kStarting || word == kStarted) : (word == kStopping || word == kStopped);
    if (sent && !acted) {
        // Busy until the host's word, or until the bound says to ask the host.
        m_awaitingWord = true;
        m_busy = true;
        m_silentTimer.start(kSilentRequestBound, [this] { onSilentRequest(); });
    } else {
        m_busy = isPassing(m_status);
    }
    emit changed();
}

void QevProvider::settle(bool busy, std::optional<TunnelStatus> status)
{
    m_busy = busy;
    if (status)
        m_status = *status;
    emit changed();
}

QCoro::Task<QevProvider::ToggleResult> QevProvider::toggle(QObject *context, QString configuration)
{
    return toggle(context, std::move(configuration), false);
}

QCoro::Task<QevProvider::ToggleResult> QevProvider::stop()
{
    // Without this test a stopped tunnel would take the connecting branch of toggle().
    if (m_status != kStarted && m_status != kStarting)
        co_return ToggleResult{};
    auto run = toggle(nullptr, QString(), true);
    const ToggleResult result = co_await run;
    co_return result;
}

QCoro::Task<QevProvider::ToggleResult> QevProvider::toggle(QObject *contextObject, QString configuration, bool stopStarting)
{
    using O = ToggleOutcome;
    ToggleResult result;
    // Lets stop() through although starting normally blocks a toggle. After an accepted start
    // answered by "STARTING", busy is up but no request is in flight, so the stop may go out;
    // while the start is still unanswered it may not.
    const bool stopNow = stopStarting && m_status == kStarting && !requestInFlight();
    if (!live() || ((m_busy || isPassing(m_status)) && !stopNow))
        co_return result;
    QevChannel *ch = channel();
    const bool hadContext = contextObject != nullptr;
    QPointer<QObject> context(contextObject);
    QPointer<QevProvider> self(this);
    // From here on onStatus() only notes words and keeps busy up, until the request is closed. A
    // word left from an earlier request must not be taken for an answer to this one.
    m_toggleRunning = true;
    m_wordDuringToggle.reset();
    m_silentTimer.cancel();
    m_awaitingWord = false;
    settle(true);
    const bool connecting = m_status == kStopped || m_status == kInvalid;
    try {
        if (connecting) {
            if (!ch)
                throw std::runtime_error("no core channel");
            auto check = ch->checkQevPermission();
            bool permitted = co_await check;
            // A holder that went away during an await returns the default Ignored and touches no
            // member; the same test follows each await below.
            if (!self || !self->live())
                co_return result;
            if (!permitted) {
                auto request = ch->requestQevPermission();
                permitted = co_await request;
                if (!self || !self->live())
                    co_return result;
                if (!permitted) {
                    errorBanner(context, hadContext,
                                localized(context, &AppLocalizations::servicePermissionRequired, "Service permission required"));
                    result.outcome = O::PermissionRefused;
                    endToggle(false, true);
                    co_return result;
                }
                // Waits only after a permission that was just granted; one held from before goes
                // straight to the start.
                auto settleWait = Clock::instance().sleepFor(kPermissionSettle);
                co_await settleWait;
                if (!self || !self->live())
                    co_return result;
            }
            // Checked only when connecting, since a disconnect needs no configuration and is
            // called with an empty one.
            if (configuration.isEmpty()) {
                errorBanner(context, hadContext, QStringLiteral("Service configuration not available"));
                result.outcome = O::NoConfiguration;
                endToggle(false, true);
                co_return result;
            }
            auto start = ch->startQevWithReason(configuration);
            const QevChannel::StartAnswer answer = co_await start;
            if (!self || !self->live())
                co_return result;
            if (!answer.accepted) {
                QString text = localized(context, &AppLocalizations::failedToStartService, "Failed to start service");
                if (!answer.reason.isEmpty())
                    text += QLatin1Char('\n') + answer.reason;
                errorBanner(context, hadContext, text);
                result = {O::Refused, answer.reason};
                endToggle(false, true);
                co_return result;
            }
            // Sent means the host took the request, not that the tunnel is up; that is left to the
            // state words.
            result.outcome = O::Sent;
            endToggle(true, true);
        } else if (m_status == kStarted || stopNow) {
            if (!ch)
                throw std::runtime_error("no core channel");
            // Set before the request goes out, because the stopped word can arrive ahead of the
            // answer and would otherwise be reported as an unasked end. A refusal takes it back,
            // so a later drop is still told.
            m_stopAsked = true;
            auto stop = ch->stopQev();
            const bool accepted = co_await stop;
            if (!self || !self->live())
                co_return result;
            result.outcome = accepted ? O::Sent : O::Refused;
            if (!accepted)
                m_stopAsked = false;
            endToggle(accepted, false);
        } else {
            endToggle(false, false); // a word we do not know: nothing to send
        }
    } catch (const std::exception &e) {
        if (!self || !self->live())
            co_return result;
        qCDebug(lcConnection).noquote() << "[QevProvider] toggle failed: " + QString::fromUtf8(e.what());
        // Closes the request without endToggle(), as there is no word to wait for. The invalid
        // state makes the next toggle a connect.
        m_toggleRunning = false;
        m_wordDuringToggle.reset();
        settle(false, kInvalid);
        result.outcome = O::Failed;
    }
    co_return result;
}

void QevProvider::toggle() { fireAndForget(toggle(nullptr, QString()), QStringLiteral("[QevProvider] ")); }

QCoro::Task<bool> QevProvider::setGlobalRoute(bool global)
{
    QevChannel *ch = channel();
    if (!live() || m_status != kStarted || !ch)
        co_return false;
    auto select = ch->selectOutbound(global ? QStringLiteral("Proxy") : QStringLiteral("direct-out"));
    const bool answer = co_await select;
    co_return answer;
}

void QevProvider::scheduleRuleSetRefresh()
{
    // A running timer keeps its deadline; starting it again would push the refresh back.
    if (m_ruleSetTimer.isActive())
        return;
    m_ruleSetTimer.start(kRuleSetRefreshDelay, [this] {
        if (!live() || m_status != kStarted)
            return;
        startRuleSetRefresh();
    });
}

void QevProvider::cancelRuleSetRefresh() { m_ruleSetTimer.cancel(); }

void QevProvider::startRuleSetRefresh()
{
    // Marked before the run, so coming back to the foreground does not start a second refresh for
    // this session.
    m_ruleSetRefreshDone = true;
    if (m_runRuleSetRefresh)
        m_runRuleSetRefresh();
}

void QevProvider::onResumed()
{
    if (live())
        fireAndForget(resumed(), QStringLiteral("[QevProvider] "));
}

// Catches up a refresh whose timer has not fired in time. The state is asked first, so a tunnel
// found to have ended meanwhile gets none. Connected 720 s ago and not refreshed, it runs now; at
// 300 s it is left to the timer.
QCoro::Task<void> QevProvider::resumed()
{
    QPointer<QevProvider> self(this);
    auto refresh = refreshStatus();
    co_await refresh;
    if (!self || !self->live() || m_status != kStarted || m_ruleSetRefreshDone || !m_connectedSince)
        co_return;
    if (Clock::instance().monotonic() - *m_connectedSince < kRuleSetRefreshDelay)
        co_return;
    cancelRuleSetRefresh();
    startRuleSetRefresh();
}

// Failures end here with a log line: without a path the tail never starts and the log stays empty,
// but the connection works on.
QCoro::Task<void> QevProvider::initLogFile()
{
    QPointer<QevProvider> self(this);
    try {
        auto ask = channel()->getLogFilePath();
        const std::optional<QString> path = co_await ask;
        if (!self || !self->live())
            co_return;
        if (!path || path->isEmpty()) {
            qCDebug(lcConnection).noquote() << "[QevProvider] Error: No log path returned from native";
            co_return;
        }
        qCDebug(lcConnection).noquote() << "[QevProvider] Using native log path: " + *path;
        m_logTail->start(*path);
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[QevProvider] Error initializing log file: " + QString::fromUtf8(e.what());
    }
}

QStringList QevProvider::logLines() const { return m_logTail->lines(); }

// Searches from the newest line back and returns what follows the first "[E]" in it: "10:02 [E]
// dial timeout" gives "dial timeout". Older errors are not looked at, even when nothing follows
// the mark.
QString QevProvider::lastLogError() const
{
    const QStringList lines = m_logTail->lines();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const qsizetype at = it->indexOf(QLatin1String("[E]"));
        if (at >= 0)
            return it->mid(at + 3).trimmed();
    }
    return {};
}

void QevProvider::clearLogs() { m_logTail->clear(); }

QString QevProvider::exportLogs() const { return m_logTail->exportText(); }

std::shared_ptr<TunnelControl> makeTunnelControl(QevProvider *holder) { return std::make_shared<HolderTunnelControl>(holder); }

void QevProvider::dispose()
{
    if (!live())
        return;
    // Ends the life first, so coroutines that resume later see it and stop; it also makes a second
    // call return at the check above.
    endLife();
    if (qGuiApp)
        disconnect(qGuiApp, nullptr, this, nullptr);
    m_logTail->stop();
    cancelRuleSetRefresh();
    m_silentTimer.cancel();
    if (QevChannel *ch = channel()) {
        // Disconnected before the stream is closed, so nothing the channel emits while closing
        // reaches this holder.
        disconnect(ch, nullptr, this, nullptr);
        ch->closeStatusStream();
    }
}

} // namespace tv
