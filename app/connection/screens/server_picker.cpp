/*
 * Shows a dialog for choosing a country and keeps the data behind its rows. openServerPicker
 * requests the server list, then opens the sheet under a host item that carries the hooks. Once in
 * a window, the state item walks up to that host, looks up the account and rebuilds its rows, as
 * it does again on later catalogue, zone, membership or text changes. A rebuild can also schedule
 * the single latency probe run, whose results reach the badges through a revision counter. A tap
 * stores the zone, closes the sheet and only then awaits the zone hook.
 */
#include "connection/screens/server_picker.h"

#include <algorithm>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include "connection/nodes/probe_signals.h"
#include "core/async.h"
#include "foundation/app_ending.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/country.h"
#include "session/api_provider.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/state_scope.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"

namespace tv {

namespace {

const QString kPickerTag = QStringLiteral("[ServerPicker] ");
constexpr int kServersIcon = 0xe875; // "dns"

// Gives an empty string for an entry that is no object or whose country is absent or not a string.
// Grouping and probe results both read the country here, so their keys match.
QString countryOf(const Json &entry)
{
    if (!entry.is_object())
        return QString();
    const auto it = entry.find("country");
    return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The global texts are a fallback and can be null too, so callers test the result.
const AppLocalizations *textsFor(const QObject *context)
{
    const AppLocalizations *texts = AppLocalizations::of(context);
    return texts ? texts : Localization::instance()->texts();
}

QCoro::Task<void> showQuotaInfoDialog(QQuickItem *context)
{
    const AppLocalizations *t = textsFor(context);
    auto dialog =
        showInfoDialog(context, t ? t->monthlyUsageLimitTitle() : QString(), t ? t->monthlyUsageExhausted() : QString());
    co_await dialog;
}

// The guarded pointer is held by value in the coroutine frame; an account that is already gone
// ends the task without a reload.
QCoro::Task<void> reloadThrough(QPointer<ApiProvider> account)
{
    if (!account)
        co_return;
    auto load = account->catalogueHolder().loadServers();
    co_await load;
}

// Awaits the zone change after the sheet is gone; the picker's state may be deleted by then.
QCoro::Task<void> applyZone(ServerPickerHooks hooks, std::optional<QString> zone)
{
    if (!hooks.onZoneSelected)
        co_return;
    // In the hook's order: no forced refresh, no kept zone, but a restart.
    auto apply = hooks.onZoneSelected(std::move(zone), false, false, true);
    co_await apply;
}

} // namespace

// Entries DE, FR, DE give DE with count 2 and FR with count 1. Anything but an array gives no
// groups.
std::vector<CountryGroup> groupServersByCountry(const Json &servers, const QString &languageTag)
{
    std::vector<CountryGroup> groups;
    if (!servers.is_array())
        return groups;
    for (const Json &entry : servers) {
        const QString country = countryOf(entry);
        if (country.isEmpty())
            continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const CountryGroup &g) { return g.country == country; });
        if (it == groups.end())
            groups.push_back({country, localizedCountryName(country, languageTag), 1});
        else
            ++it->count;
    }
    // QString's < compares code units, so "Österreich" comes after "Zypern"; countries with equal
    // names keep the order of their first entries.
    std::stable_sort(groups.begin(), groups.end(), [](const CountryGroup &a, const CountryGroup &b) { return a.name < b.name; });
    return groups;
}

// --- opening ---

ServerPickerHost::ServerPickerHost(ServerPickerHooks hooks, QQuickItem *parent) : QQuickItem(parent), m_hooks(std::move(hooks)) {}

QCoro::Task<void> openServerPicker(QQuickItem *context, ServerPickerHooks hooks)
{
    // The opener can be destroyed while the reload is awaited, so it is checked again before use.
    QPointer<QQuickItem> opener(context);
    QPointer<ApiProvider> account = qobject_cast<ApiProvider *>(context ? lookupApiProvider(context) : nullptr);
    if (!hooks.reloadServers)
        hooks.reloadServers = [account] { return reloadThrough(account); };
    // With nothing to show, the reload is awaited, and its exception ends the opening and reaches
    // the caller. With a list at hand, a failure is only logged.
    if (!account || account->catalogueHolder().servers().empty()) {
        auto reload = hooks.reloadServers();
        co_await reload;
    } else {
        fireAndForget(hooks.reloadServers(), kPickerTag);
    }
    if (!opener || !opener->window() || !qmlEngine(opener))
        co_return;

    // The opener owns the host, so both go together if the opener is destroyed first. The hooks
    // are moved here and must not be used afterwards.
    auto *host = new ServerPickerHost(std::move(hooks), opener);
    QQmlEngine::setContextForObject(host, qmlContext(opener));
    QPointer<ServerPickerHost> guard(host);
    // The options hold only the address of this component, which lives in the coroutine frame
    // until the dialog has ended.
    QQmlComponent content(qmlEngine(opener), QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/ServerPicker.qml")));
    AppDialogOptions options;
    const AppLocalizations *t = textsFor(opener);
    options.title = t ? t->selectServerLocation() : QString();
    options.icon = kServersIcon;
    options.content = &content;
    auto dialog = showAppDialog(host, std::move(options));
    co_await dialog;
    if (guard)
        guard->deleteLater();
}

// --- the picker's state ---

ServerPickerState::ServerPickerState(QQuickItem *parent) : QQuickItem(parent), m_token(CancelToken::create()) {}

// The probe run shares this token, so cancelling it tells the run that the picker is gone.
ServerPickerState::~ServerPickerState() { m_token->cancel(); }

ApiProvider *ServerPickerState::account() const { return qobject_cast<ApiProvider *>(m_account.data()); }

QString ServerPickerState::languageTag() const
{
    const AppLocalizations *t = textsFor(this);
    return t ? t->localeName() : QStringLiteral("en");
}

void ServerPickerState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // This change is also reported on leaving a window, with a null window; only entering
    // attaches.
    if (change == ItemSceneChange && value.window)
        attach();
}

void ServerPickerState::attach()
{
    if (!m_host) {
        int steps = 0;
        // The step limit ends the walk even if the parent chain never does.
        for (QObject *o = viewParentOf(this); o && !m_host && steps < 10000; o = viewParentOf(o), ++steps)
            m_host = qobject_cast<ServerPickerHost *>(o);
    }
    // Entering a window again with the account still set skips this block, so the signals are not
    // connected twice.
    if (!m_account) {
        m_account = lookupApiProvider(this);
        if (ApiProvider *a = account()) {
            connect(&a->catalogueHolder(), &CatalogueHolder::catalogueChanged, this, &ServerPickerState::rebuild);
            connect(&a->catalogueHolder(), &CatalogueHolder::zoneChanged, this, &ServerPickerState::rebuild);
            connect(&a->membershipHolder(), &MembershipHolder::membershipChanged, this, &ServerPickerState::rebuild);
            connect(Localization::instance(), &LocalizationScope::textsChanged, this, &ServerPickerState::rebuild);
        }
    }
    rebuild();
}

void ServerPickerState::rebuild()
{
    ApiProvider *a = account();
    m_servers = a ? a->catalogueHolder().servers() : Json::array();
    m_groups = groupServersByCountry(m_servers, languageTag());
    m_autoSelected = a && a->catalogueHolder().isAutoZone();
    const AppLocalizations *t = textsFor(this);
    // The offset alters the shown count only: 3 entries with an offset of 2 read as 5, while the
    // group keeps 3 for the probes.
    const int offset = a ? a->catalogueHolder().serverCountOffset() : 0;
    QVariantList rows;
    for (const CountryGroup &g : m_groups) {
        rows.push_back(QVariantMap{
            {QStringLiteral("country"), g.country},
            {QStringLiteral("name"), g.name},
            {QStringLiteral("flag"), countryFlagEmoji(g.country)},
            {QStringLiteral("countText"), t ? t->serversAvailable(g.count + offset) : QString::number(g.count + offset)},
            {QStringLiteral("restricted"), a && a->membershipHolder().isCountryRestricted(g.country)},
            {QStringLiteral("selected"),
             a && !a->catalogueHolder().isAutoZone() && a->catalogueHolder().selectedZone() == g.country},
        });
    }
    m_rows.setMaps(std::move(rows));
    emit rowsChanged();
    scheduleProbeRun();
}

void ServerPickerState::scheduleProbeRun()
{
    // An empty list or a missing window leaves the flags unset, so a later rebuild can try again.
    if (m_probed || m_probeScheduled || m_servers.empty() || !window())
        return;
    m_probeScheduled = true;
    // The signal can come from the render thread; the queued connection moves the call to this
    // item's thread, and single-shot drops it after one frame.
    connect(window(), &QQuickWindow::frameSwapped, this, &ServerPickerState::startProbeRun,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Asks for a frame, since an idle window might not swap one.
    window()->update();
}

void ServerPickerState::startProbeRun()
{
    // A frame still queued as the application ends starts no probes.
    if (m_probed || AppEnding::ending())
        return;
    m_probed = true;
    const Json servers = m_servers;
    m_progress.clear();
    // A country with 4 entries starts as {4, 0, nullopt}.
    for (const CountryGroup &g : groupServersByCountry(servers, languageTag()))
        m_progress[g.country] = LatencyProbeProgress{g.count, 0, std::nullopt};
    ++m_latencyRevision;
    emit latencyChanged();
    QPointer<ServerPickerState> self(this);
    fireAndForget(probeNodeLatencies(servers, m_token,
                                     [self](const Json &entry, std::optional<int> ms) {
                                         // Results that arrive after the item is destroyed or out
                                         // of its window are dropped.
                                         if (self && self->live())
                                             self->applyProbeResult(entry, ms);
                                     }),
                  kPickerTag);
}

void ServerPickerState::applyProbeResult(const Json &entry, std::optional<int> resultMs)
{
    const auto it = m_progress.find(countryOf(entry));
    // An entry without a country ends here, because grouping never creates an empty key.
    if (it == m_progress.end())
        return;
    it->second.apply(resultMs);
    // Raised before the signal, so bindings that react to it read the new number.
    ++m_latencyRevision;
    emit latencyChanged();
}

std::optional<LatencyProbeProgress> ServerPickerState::progressOf(const QString &country) const
{
    const auto it = m_progress.find(country);
    if (it == m_progress.end())
        return std::nullopt;
    return it->second;
}

QVariantMap ServerPickerState::badgeOf(const QString &country) const
{
    const LatencyBadgeView view = latencyBadgeOf(progressOf(country));
    return {{QStringLiteral("kind"), toString(view.kind)}, {QStringLiteral("text"), view.text}};
}

void ServerPickerState::smartTapped() { fireAndForget(chooseSmart(), kPickerTag); }

void ServerPickerState::countryTapped(const QString &country) { fireAndForget(chooseCountry(country), kPickerTag); }

QCoro::Task<void> ServerPickerState::chooseSmart()
{
    selectionFeedback();
    ApiProvider *a = account();
    // Without an account nothing is stored and the sheet stays open.
    if (!a)
        co_return;
    a->catalogueHolder().selectZone(QStringLiteral("Smart"));
    // Copied before closing, because the host and this item may be gone afterwards; from then on
    // only locals are used.
    ServerPickerHooks hooks = m_host ? m_host->hooks() : ServerPickerHooks{};
    closeAppDialog(this);
    auto apply = applyZone(std::move(hooks), std::nullopt);
    co_await apply;
}

// The country is taken by value, so it outlives the caller's string across suspensions.
QCoro::Task<void> ServerPickerState::chooseCountry(QString country)
{
    selectionFeedback();
    QPointer<ApiProvider> a = account();
    if (!a)
        co_return;
    ServerPickerHooks hooks = m_host ? m_host->hooks() : ServerPickerHooks{};
    // A restricted country only gets an explanation: the stored zone stays as it was and the sheet
    // is not closed.
    if (a->membershipHolder().isCountryRestricted(country)) {
        if (hooks.showQuotaInfo) {
            auto explain = hooks.showQuotaInfo(this);
            co_await explain;
        } else {
            auto explain = showQuotaInfoDialog(this);
            co_await explain;
        }
        co_return;
    }
    a->catalogueHolder().selectZone(country);
    closeAppDialog(this);
    auto apply = applyZone(std::move(hooks), country);
    co_await apply;
}

} // namespace tv
