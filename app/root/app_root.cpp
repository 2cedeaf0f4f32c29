/*
 * Makes and owns the three holders the screens work with, joins them to each other and to
 * process-wide services, and applies the stored theme and locale. Construction sets up the prompt,
 * hooks and routes, then makes the holders, then applies the settings once. After that each change
 * of the local store runs the same step again and ends in appRebuilt. Destruction ends the connect
 * attempt, disposes the connection and account holders, and deletes the view before the holders.
 */
#include "root/app_root.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "backend/api_result.h"
#include "connection/attempt/connect_attempt.h"
#include "connection/nodes/connection_hooks.h"
#include "connection/channel/qev_channel.h"
#include "connection/channel/qev_provider.h"
#include "connection/channel/tunnel_status_watcher.h"
#include "l10n/app_locale.h"
#include "l10n/localization_scope.h"
#include "l10n/region/currency_labels.h"
#include "purchases/shop_screen.h"
#include "referral/referral_share_panel.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "session/local_store.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/session_prompt.h"
#include "root/app_entry.h"
#include "root/app_routes.h"

namespace tv {
namespace {

QCoro::Task<void> signOutLocally(QObject *account)
{
    // The cast gives null for a null account as well as for another type, so a prompt left without
    // its account signs nobody out.
    if (auto *api = qobject_cast<ApiProvider *>(account)) {
        auto logout = api->logout(true);
        co_await logout;
    }
}

QCoro::Task<QString> queryStatus(QPointer<QevChannel> channel)
{
    // The query may run after the channel is gone; it then answers Stopped without asking anyone.
    if (!channel)
        co_return apphost::wireText(apphost::TunnelStatus::Stopped);
    auto query = channel->getQevStatus();
    const QString status = co_await query;
    co_return status;
}

} // namespace

AppRoot::AppRoot(ApiService &service, QevChannel &channel, QObject *parent) : AppRoot(service, channel, Options{}, parent) {}

AppRoot::AppRoot(ApiService &service, QevChannel &channel, Options options, QObject *parent)
    : QObject(parent), m_service(service), m_channel(channel)
{
    // A prompt belongs to the account its rejection was for.
    m_prompt = std::make_unique<SessionPromptScheduler>(&signOutLocally, [this]() -> std::optional<Epoch::Ticket> {
        // Reads m_apiProvider when called, not now: buildProviders() makes that holder only
        // further down.
        return m_apiProvider ? std::optional(m_apiProvider->accountScope().ticket) : std::nullopt;
    });
    // Installed once; the hook stays for the process and finds the newest root.
    QPointer<AppRoot> self(this);
    sessionPromptHook() = [self] {
        if (self)
            self->scheduleSessionExpiredPrompt();
    };
    setErrorBannerHook([](QObject *context, const QString &message) { QevMessenger::error(context, message); });
    appRouter().setRoutes(appRoutes());
    ShopScreenState::setSharePanel(openReferralSharePanel);
    // Has to come before the connection to LocalStore::changed and before buildApp(), which both
    // use m_localStore.
    buildProviders(std::move(options));
    connect(m_localStore, &LocalStore::changed, this, &AppRoot::buildApp);
    connect(Localization::instance(), &LocalizationScope::textsChanged, this,
            [this] { applyCurrencyLabels(Localization::instance()->texts()); });
    buildApp();
}

AppRoot::~AppRoot()
{
    // The connect attempt ends first: none of its work resumes into the holders going below.
    delete ConnectAttempt::of(m_qevProvider);
    // Disposed with the root, newest first.
    if (m_apiProvider)
        m_apiProvider->dispose();
    if (m_qevProvider)
        m_qevProvider->dispose();
    // The view goes before the holders that its QML reads. If the window's end has already
    // destroyed the item, the QPointer is null and the delete does nothing.
    delete m_view;
    // The account holder goes before the other two, which buildProviders() attached to it.
    delete m_apiProvider;
    delete m_qevProvider;
    delete m_localStore;
}

void AppRoot::buildProviders(Options options)
{
    m_localStore = options.makeLocalStore ? options.makeLocalStore() : new LocalStore;
    m_qevProvider = new QevProvider(&m_channel);
    m_apiProvider = new ApiProvider(m_service);
    // The destructor deletes these three itself, so the QML engine's garbage collector must not
    // own them; otherwise one could be deleted twice.
    for (QObject *holder :
         {static_cast<QObject *>(m_localStore), static_cast<QObject *>(m_qevProvider), static_cast<QObject *>(m_apiProvider)})
        QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
    m_apiProvider->attachLocalStore(m_localStore);
    m_apiProvider->setQevProvider(makeTunnelControl(m_qevProvider));
    // The connect attempt belongs to the connection: it outlives every dashboard that shows it.
    ConnectAttempt::makeFor(m_qevProvider, m_apiProvider, m_localStore);

    QPointer<QevChannel> channel(&m_channel);
    NodeSelectionContext context;
    context.connection = m_qevProvider;
    context.localStore = m_localStore;
    context.account = m_apiProvider;
    context.statusQuery = [channel] { return queryStatus(channel); };
    attachNodeSelection(nodeSelectionSingleton(), context);
    installNodeOrdering();
    attachTunnelStatusWatcher(tunnelStatusWatcherSingleton(), m_qevProvider);
}

void AppRoot::buildApp()
{
    AppTheme::instance().setThemeMode(m_localStore->themeModeName());
    const LocaleId locale = resolveAppLocale(m_localStore->appLocale(), systemPreferredLocales(systemLocaleTags()));
    Localization::instance()->setLocale(locale);
    // Applied here as well as on textsChanged, so the labels are set whether or not setLocale()
    // reports a change. It follows setLocale() because it needs the new locale's texts.
    applyCurrencyLabels(Localization::instance()->texts());
    emit appRebuilt();
}

QObject *AppRoot::localStoreObject() const { return m_localStore; }
QObject *AppRoot::qevProviderObject() const { return m_qevProvider; }
QObject *AppRoot::apiProviderObject() const { return m_apiProvider; }

QString AppRoot::generatedTitle() const
{
    const AppLocalizations *texts = Localization::instance()->texts();
    return texts ? texts->appName() : QStringLiteral("Tarnvale");
}

QQuickItem *AppRoot::show(QQmlEngine *engine, QQuickWindow *window)
{
    // The root goes in as an initial property, so the view's bindings can read the holders while
    // it is being created. m_view becomes null when the build fails.
    m_view = runApp(AppHost{engine, window}, QStringLiteral("AppRootView.qml"),
                    QVariantMap{{QStringLiteral("appRoot"), QVariant::fromValue<QObject *>(this)}});
    return m_view;
}

void AppRoot::scheduleSessionExpiredPrompt() { m_prompt->schedule(); }

} // namespace tv
