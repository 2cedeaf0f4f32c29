/*
 * Ties the connect flow and the route changes to whichever dashboard is presenting, and to the
 * account they were begun for. Both helpers report through hooks into tell(), which shows a notice
 * at once when a dashboard is visible and otherwise holds it until screenShown(). Changes of the
 * connection holder drive the wait dialog and the stopping of a start left over from an account
 * that went. When the account goes, endForAccount() ends the flow, the restart and the notices
 * together.
 */
#include "connection/attempt/connect_attempt.h"

#include <utility>

#include <QGuiApplication>

#include "connection/attempt/connection_wiring.h"
#include "connection/channel/qev_provider.h"
#include "core/async.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/app_router.h"

namespace tv {
namespace {

const QString kAttemptTag = QStringLiteral("[Dashboard] ");
constexpr auto kAttemptStarting = apphost::TunnelStatus::Starting;
constexpr auto kAttemptStarted = apphost::TunnelStatus::Started;
constexpr auto kAttemptStopped = apphost::TunnelStatus::Stopped;
constexpr auto kAttemptInvalid = apphost::TunnelStatus::Invalid;

// The connection holder's banners are the messenger's; the holder sits below the user
// interface, so its hook is filled here when the library loads.
const bool kHolderBannersRegistered = [] {
    QevProvider::errorBannerHook() = [](QObject *context, const QString &text) { QevMessenger::error(context, text); };
    return true;
}();

struct AttemptChecks {
    std::function<QCoro::Task<bool>()> network;
    std::function<bool()> foreground;
};

AttemptChecks &attemptChecks()
{
    static AttemptChecks c;
    return c;
}

bool attemptInForeground()
{
    if (attemptChecks().foreground)
        return attemptChecks().foreground();
    return qGuiApp && qGuiApp->applicationState() == Qt::ApplicationActive;
}

} // namespace

void ConnectAttempt::setNetworkCheck(std::function<QCoro::Task<bool>()> check) { attemptChecks().network = std::move(check); }

void ConnectAttempt::setForegroundCheck(std::function<bool()> check) { attemptChecks().foreground = std::move(check); }

void ConnectAttempt::resetForTests() { attemptChecks() = AttemptChecks{}; }

ConnectAttempt *ConnectAttempt::of(QevProvider *provider)
{
    // The empty name matches any child, so the type alone decides. An attempt is found only when
    // the holder is its direct parent, as makeFor() arranges.
    return provider ? provider->findChild<ConnectAttempt *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ConnectAttempt *ConnectAttempt::makeFor(QevProvider *provider, ApiProvider *account, LocalStore *store)
{
    return new ConnectAttempt(provider, account, store, provider);
}

ConnectAttempt::ConnectAttempt(QevProvider *provider, ApiProvider *account, LocalStore *store, QObject *parent)
    : QObject(parent),
      m_provider(provider),
      m_account(account),
      m_waitDialog({
          [this] { return view() != nullptr; },
          [this] { return view() && attemptPending(); },
          [] { return attemptInForeground(); },
      })
{
    // The hooks are copied into objects and coroutines that may call back late, so they hold a
    // guarded pointer and test it before touching a member.
    QPointer<ConnectAttempt> self(this);
    const auto view = [self]() -> QObject * { return self ? self->view() : nullptr; };
    // One shared value goes to both the flow and the route change, so a configuration set by
    // either is what the other restarts with.
    const SharedLastConfig lastConfig = makeSharedLastConfig();

    const auto notifyConnect = [self](ConnectFlow::Notice notice, std::optional<QString> path) {
        if (!self)
            return;
        const bool startFailure = notice == ConnectFlow::Notice::StartFailed;
        // Read now and captured by value, because the notice may be shown much later, when the
        // flow's reason could have changed.
        const QString reason = startFailure ? self->m_flow->startFailureReason() : QString();
        const bool shown = self->view() != nullptr;
        self->tell([notice, reason](const Presenter &p) { return p.connectNotice ? p.connectNotice(notice, reason) : 0; },
                   startFailure, "connect notice " + std::to_string(static_cast<int>(notice)) + ": " + reason.toStdString());
        // A road the dashboard would open; not taken from another screen the user went to.
        if (path && shown)
            AppRouter::instance().go(*path);
    };
    ConnectFlow::Hooks h = connectFlowHooks(store, view, notifyConnect);
    // The default hook is moved into the closure before the assignment replaces it, so it stays
    // reachable as the fallback. The replacement check is looked up at each call and may be set
    // after construction.
    h.hasNetwork = [fallback = std::move(h.hasNetwork)] {
        return attemptChecks().network ? attemptChecks().network() : fallback();
    };
    h.restartForZone = [self] {
        // m_route is still null while this hook is built; it is read through self when the hook
        // runs.
        if (self)
            fireAndForget(self->m_route->applyConfigAndRestart(std::nullopt, false, true, true), kAttemptTag);
    };
    h.startFailureGivesWay = [self] {
        if (self)
            self->withdrawStartFailure();
    };
    m_flow = new ConnectFlow(provider, connectFlowAccount(account, store), std::move(h), this, lastConfig);

    const auto notifyRoute = [self](RouteChange::Notice notice) {
        if (self)
            self->tell([notice](const Presenter &p) { return p.routeNotice ? p.routeNotice(notice) : 0; }, false,
                       "route notice " + std::to_string(static_cast<int>(notice)));
    };
    RouteChange::Hooks r = routeChangeHooks(account, store, view, notifyRoute);
    r.connectInHand = [self] { return self && self->m_flow->connectRequested(); };
    r.restartBegins = [self] {
        if (self)
            self->m_flow->restartBegins();
    };
    r.restartEnded = [self](bool started) {
        if (self)
            self->m_flow->restartEnded(started);
    };
    m_route = new RouteChange(provider, std::move(r), this, lastConfig);

    connect(m_flow, &ConnectFlow::stateChanged, this, [this] {
        emit stateChanged();
        updateWaitDialog();
    });
    connect(m_route, &RouteChange::stateChanged, this, &ConnectAttempt::routeStateChanged);
    if (m_provider) {
        // The old start is settled first, because attemptPending() answers false while m_oldStart
        // is set and the dialog should follow the settled value.
        connect(m_provider, &QevProvider::changed, this, [this] {
            stopOldStart();
            updateWaitDialog();
        });
        connect(m_provider, &QevProvider::endedUnasked, this, [this] { fireAndForget(tellUnaskedEnd(), kAttemptTag); });
    }
    updateWaitDialog();
    // Registered last: the pieces and the callback use m_flow and m_route, which must exist by
    // then.
    m_accountState = AccountState::Registration(accountPieces(), [this](bool) { endForAccount(); });
}

std::vector<AccountState::Piece> ConnectAttempt::accountPieces()
{
    using Piece = AccountState::Piece;
    return {
        Piece{QStringLiteral("last configuration"), [this] { m_flow->clearLastConfig(); },
              [this] { return !m_flow->lastConfig(); },
              [this] { return m_flow->lastConfig().value_or(QStringLiteral("none")).toStdString(); }},
        Piece{QStringLiteral("held notice"), [this] { dropHeld(); }, [this] { return !m_held && !m_startFailureBanner; },
              [this] { return m_held ? m_heldWhat : std::string("none"); }},
        Piece{QStringLiteral("pending attempt"), [this] { endForAccount(); },
              [this] {
                  // Clean only when the flow, the restart, the dialog and its timer are all at
                  // rest; an armed timer would still raise the dialog under the next account.
                  return !m_flow->holdsAttempt() && !m_route->restarting() && !m_waitDialog.timerArmed() && !m_waitDialog.shown();
              },
              [this] { return m_flow->attemptShown(); }},
    };
}

std::optional<Epoch::Ticket> ConnectAttempt::accountScope() const
{
    if (!m_account)
        return std::nullopt;
    return m_account->accountScope().ticket;
}

void ConnectAttempt::endForAccount()
{
    // A start of the account that went, still on its way, must not come up under the next one.
    const bool held = m_flow->holdsAttempt() || m_route->restarting();
    // Asked before the flow and the route are ended below, since afterwards they would no longer
    // report the attempt.
    if (held && m_provider) {
        const apphost::TunnelStatus status = m_provider->state();
        // A start can be under way before the tunnel reports it: Stopped or Invalid while the
        // holder is busy counts as starting, the same two when idle do not.
        const bool starting =
            status == kAttemptStarting || ((status == kAttemptStopped || status == kAttemptInvalid) && m_provider->isBusy());
        if (starting)
            m_oldStart = OldStart::Due;
    }
    m_route->endForAccount();
    m_flow->endForAccount();
    dropHeld();
    updateWaitDialog();
    // Tried at once, as a start already reported as Starting may be stopped now without waiting
    // for the next change.
    stopOldStart();
}

void ConnectAttempt::stopOldStart()
{
    if (m_oldStart == OldStart::None || !m_provider)
        return;
    const apphost::TunnelStatus status = m_provider->state();
    // Down, idle and with no request in flight: the old start has settled, and the wait dialog may
    // follow new attempts again.
    if ((status == kAttemptStopped || status == kAttemptInvalid) && !m_provider->isBusy() && !m_provider->requestInFlight()) {
        m_oldStart = OldStart::None;
        return;
    }
    // Too early to stop; the mark stays and the holder's next change calls this again. For
    // example, Due with Stopped and busy waits here, Starting then sends the stop, and Stopped
    // when idle clears the mark.
    if (m_provider->requestInFlight() || (status != kAttemptStarting && status != kAttemptStarted))
        return;
    if (m_oldStart == OldStart::Due) {
        // Marked before the call, so a change emitted from within stop() finds Sent and does not
        // send a second one.
        m_oldStart = OldStart::Sent;
        fireAndForget(m_provider->stop(), kAttemptTag);
    } else if (status == kAttemptStarted && !m_provider->isBusy()) {
        // Stopped once: a tunnel the host keeps up after that is the host's word on it.
        m_oldStart = OldStart::None;
    }
}

// The tunnel went down without a tap: said on the next dashboard of the account it ended under.
QCoro::Task<void> ConnectAttempt::tellUnaskedEnd()
{
    QPointer<ConnectAttempt> self(this);
    QPointer<QevProvider> provider = m_provider;
    if (!provider)
        co_return;
    // Taken before the wait, so it names the account the tunnel ended under, not one that signed
    // in while the reason was being fetched.
    const std::optional<Epoch::Ticket> scope = accountScope();
    auto ask = provider->lastEndReason();
    const QString reason = co_await ask;
    // Self is tested first, as the object may have gone during the wait. Without an account holder
    // there is no scope, and the end is told regardless.
    if (!self || (scope && !scope->isCurrent()))
        co_return;
    tell([reason](const Presenter &p) { return p.unaskedEnd ? p.unaskedEnd(reason) : 0; }, false,
         "ended unasked: " + reason.toStdString());
}

ConnectAttempt::~ConnectAttempt()
{
    // The flow is a child, deleted by QObject's destructor after this class's members are gone.
    // Its watchdogs are therefore cancelled here, while what their hooks reach still exists.
    m_waitDialog.cancel();
    m_flow->cancelWatchdogs();
}

// Needs both a living screen and its presenter's word that it is shown; null makes tell() hold the
// notice.
QObject *ConnectAttempt::view() const { return m_screen && m_presenter.shown && m_presenter.shown() ? m_screen.data() : nullptr; }

void ConnectAttempt::present(QObject *screen, Presenter presenter)
{
    m_screen = screen;
    m_presenter = std::move(presenter);
}

void ConnectAttempt::leave(QObject *screen)
{
    // A new dashboard may present before the old one leaves; the late leave must not clear the new
    // presenter.
    if (m_screen != screen)
        return;
    m_screen = nullptr;
    m_presenter = Presenter{};
}

void ConnectAttempt::screenShown()
{
    if (!view())
        return;
    // A notice held under a scope that has since ended belongs to another session and is dropped
    // unshown. One held without a scope is shown to whoever comes.
    if (m_held && m_heldScope && !m_heldScope->isCurrent())
        dropHeld();
    if (m_held) {
        // The slot is emptied before the call, so the notice is shown once even if showing it
        // leads back here.
        const auto show = std::exchange(m_held, nullptr);
        const int banner = show(m_presenter);
        // Only a start failure keeps its banner id, because only that one may be withdrawn later
        // when the tunnel comes up.
        if (std::exchange(m_heldIsStartFailure, false))
            m_startFailureBanner = banner;
    }
    updateWaitDialog();
    m_waitDialog.resume();
}

void ConnectAttempt::tell(std::function<int(const Presenter &)> show, bool startFailure, std::string what)
{
    if (view()) {
        const int banner = show(m_presenter);
        if (startFailure)
            m_startFailureBanner = banner;
        return;
    }
    // A single slot: of two notices told while no dashboard is shown, the second replaces the
    // first along with its kind, name and scope.
    m_held = std::move(show);
    m_heldIsStartFailure = startFailure;
    m_heldWhat = std::move(what);
    m_heldScope = accountScope();
}

void ConnectAttempt::dropHeld()
{
    m_held = nullptr;
    m_heldIsStartFailure = false;
    m_heldWhat.clear();
    m_heldScope.reset();
    // Zero means no banner, so nothing is hidden then; the exchange also keeps the same banner
    // from being hidden twice.
    if (const int banner = std::exchange(m_startFailureBanner, 0))
        QevMessenger::hide(view(), banner);
}

// The tunnel came up after all: a start failure still waiting is dropped, a shown one hidden.
void ConnectAttempt::withdrawStartFailure()
{
    // A held notice of another kind is left waiting; only a start failure already on screen is
    // then hidden.
    if (m_held && m_heldIsStartFailure)
        dropHeld();
    else if (const int banner = std::exchange(m_startFailureBanner, 0))
        QevMessenger::hide(view(), banner);
}

bool ConnectAttempt::attemptPending() const
{
    // A start left from the previous account does not count, so the next account gets no wait
    // dialog for it.
    return m_provider && m_oldStart == OldStart::None
        && ConnectWaitDialog::isAttemptPending(m_provider->state(), m_provider->isBusy(), m_flow->connectRequested());
}

void ConnectAttempt::updateWaitDialog()
{
    if (m_provider)
        m_waitDialog.update(attemptPending());
}

} // namespace tv
