#pragma once
// The host's one window: it owns the engine that runs the App and the bridges that answer it.
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QMetaObject>
#include <QQuickWindow>

#include "channel_bridge.h"
#include "channels/method_channel.h"
#include "notice_overlay.h"
#include "root/app_entry.h"
#include "storekit_bridge.h"
#include "window_sizing.h"

class QQmlEngine;
class QScreen;

namespace tv {

class MainWindow : public QQuickWindow {
    Q_OBJECT
public:
    using Entry = std::function<QCoro::Task<void>(AppHost)>;

    // What set-up uses; each member defaults to the process's own (tests pass fakes).
    struct Options {
        Messenger *messenger = nullptr; // default: Messenger::instance()
        Entry entry;                    // default: the App's appMain
        std::optional<ChannelBridge::Environment> bridgeEnvironment;
        std::shared_ptr<storekit::Store> store;
        std::optional<QString> displayName; // default: the main bundle's
    };

    MainWindow();
    ~MainWindow() override;

    // The whole set-up, run once before the window is shown.
    void setup();
    void setup(Options options);

    QQmlEngine *engine() const { return m_engine.get(); }
    ChannelBridge *channelBridge() const { return m_channelBridge.get(); }
    StoreKitBridge *storeKitBridge() const { return m_storeKitBridge.get(); }
    NoticeOverlay *notices() const { return m_notices.get(); }
    bool quarterScreenMinSizeEnabled() const { return m_quarterScreenMinSizeEnabled; }
    bool keepsAspectRatio() const { return m_keepAspectRatio; }
    // Keeps the golden ratio while the user resizes; null without a screen.
    AspectRatioLock *aspectRatioLock() const { return m_aspectRatioLock; }

    // The frames of a screen as the sizing wants them; none for no screen.
    static std::optional<ScreenFrames> framesOf(const QScreen *screen);

protected:
    bool event(QEvent *event) override;

private:
    void applySizing();
    void installScreenChangeObserver();
    void updateMinimumSizeForScreen();
    QScreen *currentScreen() const;

    // In the order the window sets them up.
    std::optional<MethodChannel> m_brandingChannel;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<NoticeOverlay> m_notices; // the bridge's notices, unless the options show them
    std::unique_ptr<ChannelBridge> m_channelBridge;
    std::unique_ptr<StoreKitBridge> m_storeKitBridge;
    bool m_quarterScreenMinSizeEnabled = false;
    std::optional<QMetaObject::Connection> m_screenChangeObserver;
    bool m_keepAspectRatio = false;
    AspectRatioLock *m_aspectRatioLock = nullptr; // owned by the window
};

} // namespace tv
