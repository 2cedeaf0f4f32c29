#include "root/app_entry.h"

#include <cstdio>
#include <cstdlib>

#include <QPointer>
#include <QTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "checkout/payment_screen.h"
#include "checkout/store_checkout.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/nodes/latency_probe.h"
#include "connection/channel/qev_channel.h"
#include "connection/channel/qev_provider.h"
#include "core/async.h"
#include "core/distribution.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "session/local_store.h"
#include "session/token_store.h"
#include "root/app_root.h"
#include "services/connectivity.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

// Made by the QML module build; registers the module's C++ types.
extern void qml_register_types_Tarnvale();

namespace tv {
namespace {

QPointer<AppRoot> &appRootSlot()
{
    static QPointer<AppRoot> root;
    return root;
}

constexpr int kFirstFrameWaitMs = 500;

void registerModuleOnce(QQmlEngine *engine)
{
    static bool registered = false;
    if (!registered) {
        qml_register_types_Tarnvale();
        registered = true;
    }
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// The root view follows the window's size (the content item is only resized once shown).
void fillWindow(QQuickItem *item, QQuickWindow *window)
{
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    QObject::connect(window, &QWindow::widthChanged, item, [item](int w) { item->setWidth(w); });
    QObject::connect(window, &QWindow::heightChanged, item, [item](int h) { item->setHeight(h); });
}

// Completes after the window's next frame, at most kFirstFrameWaitMs later; at once for a
// window that is not shown. A window just shown is not on screen yet: its first frame follows.
QCoro::Task<void> firstFrameOf(QQuickWindow *window)
{
    if (!window || !window->isVisible())
        co_return;
    Completion<void> drawn;
    const auto done = [drawn]() mutable { drawn.complete(); };
    QPointer<QQuickWindow> guard(window);
    const QMetaObject::Connection swapped =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, done, Qt::QueuedConnection);
    const QMetaObject::Connection gone = QObject::connect(window, &QObject::destroyed, window, done);
    QTimer::singleShot(kFirstFrameWaitMs, window, done);
    window->update();
    auto wait = drawn.wait();
    co_await wait;
    if (guard) {
        QObject::disconnect(swapped);
        QObject::disconnect(gone);
    }
}

// TARNVALE_EXIT_AFTER_MARK=<mark>: quit once that start-up mark is recorded (the start-up
// benchmark stops at "landing first frame").
void installExitAfterMark()
{
    const QString wanted = qEnvironmentVariable("TARNVALE_EXIT_AFTER_MARK");
    if (wanted.isEmpty())
        return;
    StartupTrace::setObserver([wanted](const QString &name) {
        if (name != wanted)
            return;
        std::fprintf(stdout, "mark %s\n", qPrintable(name));
        std::fflush(stdout);
        std::fflush(stderr);
        // The measurement ends here: no teardown (pending look-ups, engine, threads) is timed.
        std::_Exit(0);
    });
}

} // namespace

QQuickItem *runApp(const AppHost &host, const QString &viewFile, const QVariantMap &initial)
{
    registerModuleOnce(host.engine);
    QQmlComponent component(host.engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/") + viewFile));
    // Made at the window's size, the first page is laid out once, not at zero size and again.
    QVariantMap properties = initial;
    if (host.window) {
        properties.insert(QStringLiteral("width"), properties.value(QStringLiteral("width"), host.window->width()));
        properties.insert(QStringLiteral("height"), properties.value(QStringLiteral("height"), host.window->height()));
    }
    // Creating from a component that failed to load crashes; report it instead.
    QObject *object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        devLog(lcShell(), QStringLiteral("[App] cannot build the root view: ") + component.errorString());
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    QObject::connect(host.window, &QObject::destroyed, item, [item] { item->deleteLater(); });
    fillWindow(item, host.window);
    return item;
}

QCoro::Task<void> appMain(AppHost host)
{
    StartupTrace::begin();
    installExitAfterMark();
    // The toolkit is up already: the host made the application object and the engine.
    // No image cache limit is set: Qt Quick's images live in its own pixmap cache, whose limit
    // on unused images is fixed inside Qt (no setting, no variable), and QPixmapCache's limit
    // would change nothing that our screens show.
    // A desktop window has no edge-to-edge mode to ask for.

    // Listening to the host's status events starts before anything else asks the host.
    QevChannel &qev = QevChannel::instance();
    const QString channel = co_await qev.getDistributionChannel();
    setDirectDistribution(channel == QLatin1String("direct"));

    ApiService &service = ApiService::instance();
    // Unreadable preferences fall back to memory, so the App still starts with a window.
    std::shared_ptr<PreferencesStore> prefs = co_await sharedPreferences();
    // The token lives in the secret store; a copy left in an old preferences file moves there.
    std::shared_ptr<TokenStore> tokens = TokenStore::instance();
    tokens->setLegacyPreferences(prefs);
    service.setSecrets(tokens);
    auto init = service.initStorage(std::move(prefs));
    co_await init;
    StartupTrace::mark(QStringLiteral("storage ready"));

    // The dashboard measures its servers with the picker's probes.
    DashboardScreenState::setNodeLatencyProbe(probeNodeLatencies);
    PaymentScreenState::setStorePurchase(payThroughAppStore);

    // The connection kinds are only a baseline until the network changes: their read (and the
    // netlink library behind it) waits until the first screen is drawn.
    ConnectionTypeStream::holdSystemReads();

    // Lives as long as the window it shows in.
    auto *root = new AppRoot(service, qev);
    QObject::connect(host.window, &QObject::destroyed, root, [root] { delete root; });
    appRootSlot() = root;
    handOverHeldStorePurchases(root->apiProvider());
    root->show(host.engine, host.window);

    // Discovery, the start-up batch and the authentication check run in the background. Their
    // own set-up (TLS, the first connections) takes a while on this thread, so the first
    // screen's frame goes first when the window is on screen.
    auto frame = firstFrameOf(host.window);
    co_await frame;
    ConnectionTypeStream::releaseSystemReads();
    // The window's destruction also ends the wait, inside its destructor: nothing starts then.
    if (AppEnding::ending())
        co_return;
    fireAndForget(ApiService::instance().ensureStarted(), QStringLiteral("[ApiService] "));
}

AppRoot *currentAppRoot() { return appRootSlot().data(); }

} // namespace tv
