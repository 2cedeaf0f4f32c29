#include "main_window.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

#include "branding_channel.h"
#include "core/async.h"
#include "foundation/bundle.h"

namespace tv {

MainWindow::MainWindow() = default;

MainWindow::~MainWindow()
{
    if (m_screenChangeObserver)
        disconnect(*m_screenChangeObserver);
    if (m_brandingChannel)
        m_brandingChannel->setMethodCallHandler({});
    // Items made by the engine go before the engine itself.
    const auto children = contentItem()->childItems();
    for (auto *child : children)
        delete child;
}

void MainWindow::setup() { setup(Options{}); }

void MainWindow::setup(Options options)
{
    Messenger &messenger = options.messenger ? *options.messenger : Messenger::instance();

    m_engine = std::make_unique<QQmlEngine>();
    m_engine->setObjectName(QStringLiteral("main engine"));

    ChannelBridge::Environment bridgeEnvironment =
        options.bridgeEnvironment ? std::move(*options.bridgeEnvironment) : ChannelBridge::processEnvironment();
    if (!bridgeEnvironment.presentNotice) {
        m_notices = std::make_unique<NoticeOverlay>(this, m_engine.get());
        bridgeEnvironment.presentNotice = [notices = m_notices.get()](const QString &title, const QString &message) {
            notices->show(title, message);
        };
    }
    m_channelBridge = std::make_unique<ChannelBridge>(std::move(bridgeEnvironment));
    m_channelBridge->setup(messenger);

    m_storeKitBridge = std::make_unique<StoreKitBridge>(options.store);
    m_storeKitBridge->setup(messenger);

    // The App's calls are queued, so the channels installed below are in place before the
    // first one is delivered.
    const Entry entry = options.entry ? options.entry : Entry(&appMain);
    fireAndForget(entry(AppHost{m_engine.get(), this}), QStringLiteral("[MainWindow] "));

    applySizing();

    const QString displayName = options.displayName ? *options.displayName : Bundle::main().displayName();
    if (!displayName.isEmpty())
        setTitle(displayName);

    m_brandingChannel.emplace(QString::fromLatin1(kBrandingChannelName), messenger);
    const QPointer<QWindow> weak(this);
    m_brandingChannel->setMethodCallHandler(
        [weak](const MethodCall &call, MethodResult result) { handleBrandingCall(weak, call, result); });

    // The platform services (connectivity, device information, photo library, package
    // information, share sheet, preferences, URL launcher) are plain libraries on Linux that the
    // App links directly; there is nothing to register with the engine.
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QQuickWindow::event(event);
    // A close that was taken ends the run here, not through Qt's count of windows still shown
    // and of loop lockers still held, which another window or a locker left behind can keep open.
    if (event->type() == QEvent::Close && event->isAccepted())
        QCoreApplication::exit(0);
    return handled;
}

QScreen *MainWindow::currentScreen() const
{
    if (QScreen *own = screen())
        return own;
    return QGuiApplication::primaryScreen();
}

std::optional<ScreenFrames> MainWindow::framesOf(const QScreen *screen)
{
    if (!screen)
        return std::nullopt;
    return ScreenFrames{QSizeF(screen->geometry().size()), QRectF(screen->availableGeometry())};
}

void MainWindow::applySizing()
{
    const WindowSizing sizing = computeWindowSizing(framesOf(currentScreen()));
    if (sizing.minimumSize) {
        m_keepAspectRatio = sizing.keepAspectRatio;
        m_quarterScreenMinSizeEnabled = true;
        setMinimumSize(*sizing.minimumSize);
        installScreenChangeObserver();
    }
    if (m_keepAspectRatio && !m_aspectRatioLock)
        m_aspectRatioLock = new AspectRatioLock(this);
    if (!sizing.zoomEnabled)
        setFlags((flags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
                 & ~Qt::WindowMaximizeButtonHint);
    resize(sizing.contentSize);
    if (sizing.origin)
        setPosition(*sizing.origin);
}

void MainWindow::installScreenChangeObserver()
{
    if (m_screenChangeObserver)
        return;
    m_screenChangeObserver = connect(this, &QWindow::screenChanged, this, [this] { updateMinimumSizeForScreen(); });
}

void MainWindow::updateMinimumSizeForScreen()
{
    // Only the limit follows the screen; the window keeps its size and place.
    if (m_quarterScreenMinSizeEnabled)
        setMinimumSize(quarterScreenContentMinSize(framesOf(currentScreen())));
}

} // namespace tv
