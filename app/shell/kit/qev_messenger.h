#pragma once
// Short message banners of four kinds, shown floating at the bottom of the window. A new
// message drops any waiting one and replaces the visible one after its exit animation.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
// moc cannot parse the coroutine and concept headers; it does not need them.
#ifndef Q_MOC_RUN
#include "shell/kit/clock_animation.h"
#endif

class QQuickWindow;

namespace tv {

enum class QevMessengerType { success, error, warning, info };
QString toString(QevMessengerType type); // "QevMessengerType.success"

struct MessageAction {
    QString label;
    std::function<void()> callback;
};

// The banner state of one window and the view that draws it.
class BannerHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, made by the messenger")
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(int bannerId READ bannerId NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY changed)
    Q_PROPERTY(int icon READ icon NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(int exitMs READ exitMs CONSTANT)
public:
    static constexpr Millis kExitDuration{250};
    // Above Qt's pop-up layer on the same parent (z 1000001), so a modal's dim never covers a banner.
    static constexpr qreal kBannerZ = 1000002;

    struct Banner {
        int id = 0;
        QevMessengerType type = QevMessengerType::info;
        QString message;
        Millis duration{0};
        std::optional<MessageAction> action;
    };

    // The host of a window, made on first use (with its view when the window has a QML engine).
    static BannerHost *forWindow(QQuickWindow *window, QQuickItem *contextForEngine = nullptr);

    // Queues a banner; returns its id.
    int show(QevMessengerType type, const QString &message, Millis duration, std::optional<MessageAction> action,
             QPointer<QObject> context);
    // Hides the banner with this id if it is the current one (with its exit animation) or drops it
    // when it is still waiting; any other banner is left alone.
    void hide(int id);

    bool present() const { return m_current.has_value(); }
    bool shown() const { return m_current.has_value() && !m_exiting; }
    bool exiting() const { return m_exiting; }
    int bannerId() const { return m_current ? m_current->id : 0; }
    const std::optional<Banner> &current() const { return m_current; }
    const std::optional<Banner> &pending() const { return m_pending; }
    QString kind() const;
    QString message() const { return m_current ? m_current->message : QString(); }
    QString actionLabel() const { return m_current && m_current->action ? m_current->action->label : QString(); }
    bool hasAction() const { return m_current && m_current->action.has_value(); }
    int icon() const;
    QColor background() const;
    QColor foreground() const;
    int exitMs() const { return int(kExitDuration.count()); }
    QQuickItem *view() const { return m_view; }

    // Runs the action of the banner on screen (also while it leaves); the banner stays.
    Q_INVOKABLE void triggerAction();

    static int iconOf(QevMessengerType type);
    static QColor backgroundOf(QevMessengerType type);
    static QColor foregroundOf(QevMessengerType type);

signals:
    void changed();

private:
    explicit BannerHost(QQuickWindow *window);
    void promote();
    void startExit();

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_view;
    std::optional<Banner> m_current;
    std::optional<Banner> m_pending;
    bool m_exiting = false;
    int m_nextId = 1;
    KitTimer m_displayTimer;
    KitTimer m_exitTimer;
    std::map<int, std::unique_ptr<KitTimer>> m_hideTimers;
};

class QevMessenger {
public:
    static constexpr Millis kDefaultDuration{2500};
    static constexpr Millis kInfoDuration{1500};

    // The common routine. A null context falls back to the root navigator's context; with
    // neither, the message is logged and dropped. Returns the banner id, 0 when dropped.
    static int show(QevMessengerType type, const QString &message, QObject *context, Millis duration,
                    std::optional<MessageAction> action = std::nullopt);
    static int success(QObject *context, const QString &message);
    static int error(QObject *context, const QString &message);
    static int warning(QObject *context, const QString &message, Millis duration = kDefaultDuration);
    static int info(QObject *context, const QString &message, std::optional<MessageAction> action = std::nullopt,
                    Millis duration = kInfoDuration);
    // Hides the banner with this id in the context's window (null: the root navigator's), if it
    // is still there.
    static void hide(QObject *context, int id);
    // A load or refresh that reached no server: what is shown stays, and this says why it is not
    // new (in the language of the texts under `context`).
    static int serverUnreachable(QObject *context);

    // The context used when a caller has none (the root navigator's view, set by the router).
    static void setRootContext(QObject *context);
    static QObject *rootContext();
};

} // namespace tv
