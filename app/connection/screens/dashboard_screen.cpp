/*
 * Gathers what the dashboard shows from the holders above it and turns the user's presses into
 * coroutines. Placement runs attach, which looks up the holders, joins the connection's attempt
 * and builds the expiry check; the first drawn frame then starts the latency run and the periodic
 * check. The getters keep almost nothing of their own: they read the holders on demand, and
 * connectionChanged, accountChanged and settingsChanged tell the view which group to read again.
 * Coroutines and stored callbacks hold guarded pointers and look at them again after a wait, since
 * the screen or a holder may be gone by then.
 */
#include "connection/screens/dashboard_screen.h"

#include <algorithm>

#include <QDebug>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include "connection/attempt/connect_attempt.h"
#include "connection/attempt/connect_flow.h"
#include "connection/attempt/connect_wait_dialog.h"
#include "connection/attempt/connection_wiring.h"
#include "connection/screens/dashboard_notices.h"
#include "connection/attempt/expiry_disconnect.h"
#include "connection/nodes/probe_signals.h"
#include "connection/channel/qev_provider.h"
#include "connection/attempt/route_change.h"
#include "connection/screens/server_picker.h"
#include "core/async.h"
#include "core/json.h"
#include "core/log_categories.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/country.h"
#include "backend/api_client.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "session/local_store.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/icons.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/app_router.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

const QString kDashboardTag = QStringLiteral("[Dashboard] ");

// Process-wide rather than per screen: a probe installed once serves each dashboard created later.
struct Shared {
    DashboardScreenState::NodeLatencyProbe probe;
};

// A function-local static is built at first use, so installing the probe does not depend on the
// order in which other statics are initialised.
Shared &shared()
{
    static Shared s;
    return s;
}

} // namespace

void DashboardScreenState::setNodeLatencyProbe(NodeLatencyProbe probe) { shared().probe = std::move(probe); }

void DashboardScreenState::resetForTests()
{
    ConnectWaitDialog::resetForTests();
    ConnectAttempt::resetForTests();
    shared() = Shared{};
}

DashboardScreenState::DashboardScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/dashboard"),
                       area::Session | area::Membership | area::Zone | area::Catalogue | area::Texts, parent),
      m_serviceLog(new DashboardServiceLog(this)),
      m_standing(new AccountStanding(this))
{
    // Coming back to the foreground checks at once instead of waiting up to a minute for the
    // timer. Before attach has built m_expiry the check does nothing.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            checkMembershipExpiry();
    });
}

// The latency run is detached and shares the cancel token, so cancelling is how it learns that
// this screen is gone. An attempt created by the screen itself is its child and still exists here,
// because children are deleted after this body.
DashboardScreenState::~DashboardScreenState()
{
    m_expiryTimer.cancel();
    if (m_latencyCancelToken)
        m_latencyCancelToken->cancel();
    // The attempt goes on without this screen.
    if (m_attempt)
        m_attempt->leave(this);
}

// --- holders ---

void DashboardScreenState::placed()
{
    // Attach goes first, as the first frame's work needs the attempt and the account it finds.
    // Both steps guard themselves, so being placed again is harmless.
    attach();
    watchFirstFrame();
}

void DashboardScreenState::attach()
{
    // buildFlows sets m_attempt, which therefore also marks attach as done: a second pass would
    // connect the same signals twice.
    if (m_attempt)
        return;
    m_qev = qobject_cast<QevProvider *>(lookupQevProvider(this));
    m_api = account();
    m_store = store();
    // A window alone is enough to go on, even with no holder found; the getters answer for null
    // holders with empty text or false, and isAutoZone with true.
    if (!m_qev && !m_api && !m_store && !window())
        return; // not placed yet: the scene change tries again
    if (m_qev)
        connect(m_qev, &QevProvider::changed, this, &DashboardScreenState::connectionChanged);
    // The base forwards the announcements of the areas shown as accountChanged (the texts too);
    // the settings shown are the store's.
    if (m_store)
        connect(m_store, &LocalStore::settingsChanged, this, &DashboardScreenState::settingsChanged);
    // The standing and the flows are set up before the signals below, because views reading their
    // properties in answer to connectionChanged already ask the attempt, as connectRequested does.
    m_standing->attach(m_api, m_store);
    buildFlows();
    emit connectionChanged();
    m_serviceLog->attach(m_qev);
    emit accountChanged();
    emit settingsChanged();
}

// Joins the screen to the attempt and builds its expiry check. The closures hold a guarded pointer
// instead of this, since the connection's attempt can outlive the screen; a notice arriving then
// returns 0, the id that stands for nothing shown.
void DashboardScreenState::buildFlows()
{
    QPointer<DashboardScreenState> self(this);
    const auto shown = [self] { return self && self->live(); };

    // The connection's attempt; a screen without a connection holder keeps one of its own.
    m_attempt = ConnectAttempt::of(m_qev);
    // Parented to the screen, so this attempt ends with it, unlike one that belongs to the
    // connection.
    if (!m_attempt)
        m_attempt = new ConnectAttempt(m_qev, m_api, m_store, this);
    ConnectAttempt::Presenter presenter;
    presenter.shown = shown;
    presenter.connectNotice = [self](ConnectFlow::Notice notice, const QString &reason) {
        return self ? showDashboardMessage(self, connectNoticeMessage(notice, self->texts(), reason)) : 0;
    };
    presenter.routeNotice = [self](RouteChange::Notice notice) {
        return self ? showDashboardMessage(self, routeNoticeMessage(notice, self->texts())) : 0;
    };
    presenter.unaskedEnd = [self](const QString &reason) {
        return self ? showDashboardMessage(self, unaskedEndMessage(self->texts(), reason)) : 0;
    };
    m_attempt->present(this, std::move(presenter));
    connect(m_attempt, &ConnectAttempt::stateChanged, this, &DashboardScreenState::connectionChanged);
    connect(m_attempt, &ConnectAttempt::routeStateChanged, this, &DashboardScreenState::settingsChanged);

    // The text hook gives no value, as distinct from an empty text, when the screen is gone, not
    // live or without texts.
    ExpiryDisconnect::Hooks e = expiryDisconnectHooks(m_api, m_store, [self]() -> std::optional<QString> {
        if (!self || !self->live() || !self->texts())
            return std::nullopt;
        return self->texts()->membershipExpiredDisconnected();
    });
    // Wraps the refresh hook so that it runs only while the screen is shown. The capture moves the
    // old hook out before the assignment puts the wrapper in its place, so held is the original
    // and the wrapper does not call itself.
    e.refreshMembership = [shown, held = std::move(e.refreshMembership)]() -> std::optional<QCoro::Task<void>> {
        if (!shown())
            return std::nullopt;
        return held();
    };
    m_expiry = new ExpiryDisconnect(m_qev, std::move(e), this);
}

// --- the first frame ---

void DashboardScreenState::watchFirstFrame()
{
    // Needs a window and a completed component, and keeps a single watch: a repeated placement
    // finds m_frameWatch still connected or the first frame done.
    if (m_firstFrameDone || m_frameWatch || !window() || !isComponentComplete())
        return;
    // With a threaded render loop frameSwapped is emitted on the render thread. The queued
    // connection brings the work to this object's thread, and with other loops lets the swap
    // finish first.
    m_frameWatch = connect(
        window(), &QQuickWindow::frameSwapped, this,
        [this] {
            // One frame is enough. A call queued before the disconnect can still arrive, and
            // m_firstFrameDone stops it.
            disconnect(m_frameWatch);
            firstFrame();
        },
        Qt::QueuedConnection);
    // Asks for a frame, as an idle window that has already drawn might not swap another one by
    // itself.
    window()->update();
}

void DashboardScreenState::firstFrame()
{
    // A frame still queued as the application ends starts no latency check.
    if (m_firstFrameDone || AppEnding::ending())
        return;
    m_firstFrameDone = true;
    if (!inWindow())
        return;
    StartupTrace::mark(QStringLiteral("dashboard first frame"));
    fireAndForget(probeServerLatencies(false), kDashboardTag);
    // A QCoro task runs at once up to its first suspension, so handlers may already have run
    // during the call above; the screen's place is checked again.
    if (!inWindow())
        return;
    // What the attempt said meanwhile, and its wait dialog where it stands.
    if (m_attempt)
        m_attempt->screenShown();
    // Expiry is checked on session or membership changes, every 60,000 ms by the timer, and once
    // right away so that a membership already over does not wait for the first tick.
    if (m_api) {
        followAreas(m_api, area::Session | area::Membership, this, [this] { checkMembershipExpiry(); });
        m_expiryTimer.cancel();
        m_expiryTimer.start(
            kExpiryCheckPeriod, [this] { checkMembershipExpiry(); }, true);
        checkMembershipExpiry();
    }
}

// --- status, control and log ---

QString DashboardScreenState::status() const { return m_qev ? m_qev->status() : QString(); }

bool DashboardScreenState::connectRequested() const { return m_attempt && m_attempt->flow().connectRequested(); }

ConnectAttempt *DashboardScreenState::connectAttempt() const { return m_attempt; }

ConnectFlow *DashboardScreenState::connectFlow() const { return m_attempt ? &m_attempt->flow() : nullptr; }

RouteChange *DashboardScreenState::routeChange() const { return m_attempt ? &m_attempt->route() : nullptr; }

// Idle, the provider's own label is shown. While it is busy or a connect is requested, Started and
// Stopping read as disconnecting, since the tunnel is up or on its way down; the other states read
// as connecting. The const_cast is there because the label functions take a non-const context.
QString DashboardScreenState::statusLine() const
{
    if (!m_qev)
        return {};
    if (!m_qev->isBusy() && !connectRequested())
        return m_qev->connectionStatusLabel(const_cast<DashboardScreenState *>(this));
    const AppLocalizations *t = texts();
    if (!t)
        return {};
    const apphost::TunnelStatus s = m_qev->state();
    return s == apphost::TunnelStatus::Started || s == apphost::TunnelStatus::Stopping ? t->disconnecting() : t->connecting();
}

QString DashboardScreenState::actionLine() const
{
    return m_qev ? m_qev->connectionActionLabel(const_cast<DashboardScreenState *>(this)) : QString();
}

bool DashboardScreenState::buttonBusy() const { return m_qev && (m_qev->isBusy() || connectRequested()); }

// A connect request blocks the button even before the provider turns busy, so a second press in
// that gap starts nothing. The check sits in connectPressed; onConnectPressed called directly
// skips it.
bool DashboardScreenState::buttonEnabled() const { return m_qev && m_qev->canToggle() && !buttonBusy(); }

QString DashboardScreenState::buttonHint() const
{
    if (!m_qev)
        return {};
    // Covers the gap between the request and the provider turning busy, when its action label does
    // not yet reflect the press.
    if (connectRequested() && !m_qev->isBusy() && texts())
        return texts()->connecting();
    return actionLine();
}

QString DashboardScreenState::buttonLabel() const
{
    if (!m_qev)
        return {};
    return buttonBusy() ? buttonHint() : m_qev->connectionStatusLabel(const_cast<DashboardScreenState *>(this));
}

void DashboardScreenState::connectPressed()
{
    if (buttonEnabled())
        fireAndForget(onConnectPressed(), kDashboardTag);
}

QCoro::Task<void> DashboardScreenState::onConnectPressed()
{
    if (!m_attempt)
        co_return;
    QPointer<ConnectFlow> flow = &m_attempt->flow();
    // Whether the tunnel is up is read at the press and handed over as a value. Nothing of the
    // screen is used after the wait, so it may go away meanwhile.
    auto press = flow->onConnectPressed(m_qev && m_qev->state() == apphost::TunnelStatus::Started);
    co_await press;
}

// --- account: region, usage, guest ---

bool DashboardScreenState::isGuest() const { return m_api && m_api->isGuest(); }

bool DashboardScreenState::isAutoZone() const { return !m_api || m_api->catalogueHolder().isAutoZone(); }

// Automatic selection has its own text and, in regionFlag, no flag. A chosen zone is named in the
// store's language, or in English without a store.
QString DashboardScreenState::regionName() const
{
    if (!m_api)
        return {};
    if (m_api->catalogueHolder().isAutoZone()) {
        const AppLocalizations *t = texts();
        return t ? t->smartSelection() : QString();
    }
    const QString tag = m_store ? m_store->localeTag() : QStringLiteral("en");
    return localizedCountryName(m_api->catalogueHolder().selectedZone(), tag);
}

QString DashboardScreenState::regionFlag() const
{
    return m_api && !m_api->catalogueHolder().isAutoZone() ? countryFlagEmoji(m_api->catalogueHolder().selectedZone())
                                                           : QString();
}

bool DashboardScreenState::showUsage() const { return m_api && m_api->membershipHolder().showQuotaWarning(); }

bool DashboardScreenState::overQuota() const { return m_api && m_api->membershipHolder().isOverQuota(); }

QString DashboardScreenState::usageText() const
{
    const AppLocalizations *t = texts();
    if (!m_api || !t)
        return {};
    return t->monthlyUsageLimit(m_api->membershipHolder().monthGigabytes(), m_api->membershipHolder().capGigabytes());
}

QString DashboardScreenState::latencyLook() const { return toString(latencyBadgeOf(m_latencyProgress).kind); }

QString DashboardScreenState::latencyText() const { return latencyBadgeOf(m_latencyProgress).text; }

void DashboardScreenState::restartLatencyPatience()
{
    // The probe calls this at its start and again once the server list is in, so the 3,000 ms for
    // answers count from the list's arrival and not from the load.
    m_latencyWaitedLong = false;
    // Look-ups may wait many seconds without an answer: a spinner turning all that time keeps
    // the window drawing for nothing new.
    QPointer<DashboardScreenState> self(this);
    m_latencyPatience.start(kLatencyPatience, [self] {
        if (!self)
            return;
        self->m_latencyWaitedLong = true;
        emit self->accountChanged();
    });
}

bool DashboardScreenState::latencyWaitedLong() const
{
    // The flag stays set after the timer fires; asking for the waiting badge as well makes this
    // false as soon as an answer changes the badge.
    return m_latencyWaitedLong && latencyBadgeOf(m_latencyProgress).kind == LatencyBadgeKind::waiting;
}

void DashboardScreenState::showQuotaInfo()
{
    tapFeedback();
    fireAndForget(showQuotaInfoDialog(), kDashboardTag);
}

QCoro::Task<void> DashboardScreenState::showQuotaInfoDialog()
{
    const AppLocalizations *t = texts();
    if (!t)
        co_return;
    auto dialog = showInfoDialog(this, t->monthlyUsageLimitTitle(), t->monthlyUsageExhausted());
    co_await dialog;
}

void DashboardScreenState::openRegistration()
{
    tapFeedback();
    fireAndForget(AppRouter::instance().push(QStringLiteral("/register")), kDashboardTag);
}

// The picker's hooks, as free coroutines: nothing of the caller's lambda is needed after their start.
static QCoro::Task<void> applyPickedZone(QPointer<DashboardScreenState> self, std::optional<QString> zone, bool forceRefresh,
                                         bool keepZone, bool restart)
{
    if (!self)
        co_return;
    auto change = self->applyConfigAndRestart(std::move(zone), forceRefresh, keepZone, restart);
    co_await change;
}

// The picker's row gave its own haptic: this only explains, until the explanation is closed.
static QCoro::Task<void> showQuotaOf(QPointer<DashboardScreenState> self)
{
    if (!self)
        co_return;
    auto explain = self->showQuotaInfoDialog();
    co_await explain;
}

void DashboardScreenState::openServerPicker()
{
    selectionFeedback();
    // The picker may call its hooks after this screen is gone. They then return a task that ends
    // at once.
    QPointer<DashboardScreenState> self(this);
    ServerPickerHooks hooks;
    hooks.onZoneSelected = [self](std::optional<QString> zone, bool forceRefresh, bool keepZone, bool restart) {
        return applyPickedZone(self, std::move(zone), forceRefresh, keepZone, restart);
    };
    hooks.showQuotaInfo = [self](QQuickItem *) { return showQuotaOf(self); };
    // The tv:: is needed: inside this class the plain name finds the member function, which hides
    // the free one.
    fireAndForget(tv::openServerPicker(this, std::move(hooks)), kDashboardTag);
}

void DashboardScreenState::checkMembershipExpiry()
{
    // Does nothing before attach has built the check or while the screen is outside a window, so
    // timer and signals may call it at any time.
    if (m_expiry && inWindow())
        m_expiry->check();
}

// --- settings: route mode, service log ---

bool DashboardScreenState::showServiceLogs() const { return m_store && m_store->showServiceLogs(); }

bool DashboardScreenState::globalRoute() const { return m_store && m_store->isGlobalRouteMode(); }

bool DashboardScreenState::routeSwitching() const { return m_attempt && m_attempt->route().routeSwitching(); }

QString DashboardScreenState::routeModeTooltip() const
{
    const AppLocalizations *t = texts();
    if (!t)
        return {};
    // The title, a middle dot and the current mode. Without a store globalRoute is false, so the
    // smart mode is named.
    return t->routingMode() + QStringLiteral(" · ") + (globalRoute() ? t->globalRouting() : t->smartRouting());
}

void DashboardScreenState::openRouteModeDialog()
{
    // No new choice is offered while a route change is still running.
    if (routeSwitching())
        return;
    const AppLocalizations *t = texts();
    AppDialogOptions options;
    options.title = t ? t->routingMode() : QString();
    options.icon = Icons::star;
    // The options come from the view; the cast gives null when none was set or the object is not a
    // component.
    options.content = qobject_cast<QQmlComponent *>(m_routeModeOptions.data());
    options.closeLabel = t ? t->close() : QString();
    fireAndForget(showAppDialog(this, options), kDashboardTag);
}

void DashboardScreenState::chooseRouteMode(bool global) { fireAndForget(setRouteMode(global), kDashboardTag); }

QCoro::Task<void> DashboardScreenState::setRouteMode(bool global)
{
    if (!m_attempt)
        co_return;
    QPointer<RouteChange> route = &m_attempt->route();
    auto change = route->setRouteMode(global);
    co_await change;
}

QCoro::Task<void> DashboardScreenState::applyConfigAndRestart(std::optional<QString> zone, bool forceRefresh, bool keepZone,
                                                              bool restart)
{
    if (!m_attempt)
        co_return;
    QPointer<RouteChange> route = &m_attempt->route();
    // The zone stays in this coroutine's frame until the change completes, so it remains valid for
    // the whole wait.
    auto apply = route->applyConfigAndRestart(zone, forceRefresh, keepZone, restart);
    co_await apply;
}

// --- refresh and latency ---

void DashboardScreenState::refreshPressed() { fireAndForget(onRefresh(), kDashboardTag); }

QCoro::Task<void> DashboardScreenState::reloadServers()
{
    QPointer<ApiProvider> api = m_api;
    if (!api)
        co_return;
    auto load = api->catalogueHolder().loadServers();
    co_await load;
}

// Reads the servers, the connection config and the membership one after another, tells the
// outcome, then forces a new latency run. That run loads the server list once more through
// reloadServers.
QCoro::Task<void> DashboardScreenState::onRefresh()
{
    QPointer<DashboardScreenState> self(this);
    QPointer<ApiProvider> api = m_api;
    bool failed = false;
    if (api) {
        m_refreshing = true;
        emit accountChanged();
        // Created before the first request, so that its answer covers the reads that follow.
        const ServerContact contact(api->apiService().client());
        auto servers = api->catalogueHolder().loadServers();
        co_await servers;
        // The account may have gone during the wait; the load then does not count as failed and
        // the reads below are skipped.
        failed = api && api->catalogueHolder().serversLoadFailed();
        // With no server reached the other reads would only fail the same way, each after its
        // repeats: the user learns it now.
        const bool unreached = contact.metNoServer();
        if (api && !unreached) {
            auto config = api->membershipHolder().refreshConnectionConfig();
            co_await config;
        }
        if (api && !unreached) {
            // A failed membership read is only logged, so the steps below still run: m_refreshing
            // returns to false and the latency run starts.
            try {
                auto membership = api->membershipHolder().refreshMembership();
                co_await membership;
            } catch (const std::exception &e) {
                qCDebug(lcConnection).noquote()
                    << kDashboardTag + QStringLiteral("Error refreshing membership status: ") + QString::fromUtf8(e.what());
            }
        }
        if (!self)
            co_return;
        // Both fields are updated even when the screen is not live, so it reads correctly when
        // shown again; only the signal and the toast depend on live().
        m_refreshing = false;
        m_serverUnreachable = contact.metNoServer();
        // One toast at most: when no server was reached and the load failed too, only the
        // unreachable message appears, as it names the cause.
        if (self->live()) {
            emit accountChanged();
            // What was shown stays; the user who asked learns it is not fresh, and why.
            if (m_serverUnreachable)
                showDashboardMessage(self, serverUnreachableMessage(self->texts()));
            else if (failed)
                showDashboardMessage(self, refreshFailedMessage(self->texts()));
        }
    }
    if (!self)
        co_return;
    // Drops the old figures before the new list is loaded. A late answer from the previous run
    // finds no progress and is ignored.
    m_latencyProgress.reset();
    m_latencyProbed = false;
    emit accountChanged();
    auto probe = probeServerLatencies(true);
    co_await probe;
}

// Reloads the server list and starts one probe over it. Unforced, it runs once per screen; a
// refresh forces it.
QCoro::Task<void> DashboardScreenState::probeServerLatencies(bool force)
{
    if (m_latencyProbed && !force)
        co_return;
    QPointer<DashboardScreenState> self(this);
    // Set before the first wait, so a second unforced call during the load stops at the check
    // above.
    m_latencyProbed = true;
    restartLatencyPatience();
    std::optional<ServerContact> contact;
    if (m_api)
        contact.emplace(m_api->apiService().client());
    auto reload = reloadServers();
    co_await reload;
    // Screen and account are both looked at again, as either may have gone while the list loaded.
    if (!self || !self->live() || !m_api)
        co_return;
    // The page's own load (a refresh tells its outcome itself).
    if (!force && contact && contact->metNoServer())
        showDashboardMessage(self, serverUnreachableMessage(self->texts()));
    // A copy, so the list being probed stays the same if the holder loads another one meanwhile.
    const Json servers = m_api->catalogueHolder().servers();
    if (!servers.is_array() || servers.empty())
        co_return;
    // With 12 servers the run starts as {12, 0, none}, and each callback passes its time, or none,
    // to apply.
    m_latencyProgress = LatencyProbeProgress{int(servers.size()), 0, std::nullopt};
    restartLatencyPatience();
    emit accountChanged();
    // The callback cannot tell runs apart: it writes to whatever progress is current. The previous
    // run is therefore cancelled before the new one starts, or its answers would count towards the
    // new total.
    if (m_latencyCancelToken)
        m_latencyCancelToken->cancel();
    m_latencyCancelToken = CancelToken::create();
    if (!shared().probe)
        co_return;
    auto run = shared().probe(servers, m_latencyCancelToken, [self](const Json &, std::optional<int> ms) {
        if (!self || !self->live() || !self->m_latencyProgress)
            return;
        self->m_latencyProgress->apply(ms);
        emit self->accountChanged();
    });
    // Not awaited: this coroutine, and a refresh waiting on it, completes once the probing has
    // started, not when the answers are in.
    fireAndForget(std::move(run), kDashboardTag);
}

// --- the connect-wait dialog ---

bool DashboardScreenState::waitDialogShown() const { return m_attempt && m_attempt->waitDialogShown(); }

bool DashboardScreenState::waitDialogTimerArmed() const { return m_attempt && m_attempt->waitDialogTimerArmed(); }

} // namespace tv
