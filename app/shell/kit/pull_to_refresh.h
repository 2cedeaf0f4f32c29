#pragma once
// The pull-down refresh wrapper: follows the raw pointer (observing, never consuming it), opens
// a header above the content while the content is at its top, and runs the screen's reload
// when released far enough. The QML file PullToRefresh.qml draws it.
#include <functional>

#include <QColor>
#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
// moc cannot parse the coroutine and concept headers; it does not need them.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "shell/kit/clock_animation.h"
#include "shell/kit/kit_completion.h"
#endif

namespace tv {

class PullToRefreshState : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal pullDistance READ pullDistance NOTIFY pullChanged)
    Q_PROPERTY(qreal progress READ progress NOTIFY pullChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY pullChanged)
    Q_PROPERTY(bool isAtTop READ isAtTop NOTIFY pullChanged)
    Q_PROPERTY(bool isPulling READ isPulling NOTIFY pullChanged)
    Q_PROPERTY(qreal spinValue READ spinValue NOTIFY spinChanged)
    // Header content for the present state.
    Q_PROPERTY(bool headerHasContent READ headerHasContent NOTIFY headerChanged)
    Q_PROPERTY(bool showLogo READ showLogo NOTIFY headerChanged)
    Q_PROPERTY(bool showText READ showText NOTIFY headerChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY headerChanged)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerChanged)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY headerChanged)
    Q_PROPERTY(qreal textOpacity READ textOpacity NOTIFY headerChanged)
    Q_PROPERTY(qreal logoScale READ logoScale NOTIFY headerChanged)
    Q_PROPERTY(qreal logoOpacity READ logoOpacity NOTIFY headerChanged)
    Q_PROPERTY(qreal logoRotation READ logoRotation NOTIFY headerChanged) // radians
    Q_PROPERTY(QColor gradientTop READ gradientTop NOTIFY headerChanged)
    Q_PROPERTY(QColor gradientBottom READ gradientBottom NOTIFY headerChanged)
    Q_PROPERTY(QQuickItem *content READ content WRITE setContent NOTIFY contentChanged)

public:
    static constexpr qreal kReleaseDistance = 120;
    static constexpr qreal kMaxPull = 160;
    static constexpr qreal kSlop = 10;
    static constexpr qreal kRefreshingOffset = 100;
    static constexpr qreal kHeaderMinimum = 30;
    static constexpr Millis kSettleDuration{400};
    static constexpr Millis kSpinDuration{1200};

    explicit PullToRefreshState(QQuickItem *parent = nullptr);
    ~PullToRefreshState() override;

    qreal pullDistance() const { return m_pullDistance; }
    qreal dragStartY() const { return m_dragStartY; }
    qreal progress() const;
    bool isRefreshing() const { return m_isRefreshing; }
    bool isAtTop() const { return m_isAtTop; }
    bool isPulling() const { return m_isPulling; }
    int trackedPointer() const { return m_trackedPointer; } // -1: none
    qreal spinValue() const { return m_spin.value(); }
    bool isSettling() const { return m_settle.isRunning(); }

    bool headerHasContent() const { return m_pullDistance >= kHeaderMinimum; }
    bool showLogo() const;
    bool showText() const;
    QString headerText() const;
    QColor headerColor() const;
    QColor textColor() const;
    qreal textOpacity() const;
    qreal logoScale() const;
    qreal logoOpacity() const;
    qreal logoRotation() const;
    QColor gradientTop() const;
    QColor gradientBottom() const;

    QQuickItem *content() const { return m_content; }
    void setContent(QQuickItem *content);

    // The screen's reload. C++ callers give a coroutine; QML gives nothing here and answers
    // refreshRequested() with completeRefresh().
    void setRefreshHandler(std::function<QCoro::Task<void>()> handler) { m_handler = std::move(handler); }

    // Pointer input (item coordinates). Also fed by the event filter.
    Q_INVOKABLE void pointerDown(int pointer, qreal y);
    Q_INVOKABLE void pointerMove(int pointer, qreal y);
    Q_INVOKABLE void pointerUp(int pointer);
    Q_INVOKABLE void pointerCancel(int pointer);
    // A scroll start or update of a scrollable inside the content.
    Q_INVOKABLE void scrolled(qreal offset);
    // The QML reload finished (ok false: it failed with `error`).
    Q_INVOKABLE void completeRefresh(bool ok = true, const QString &error = QString());

    // Starts a refresh; completes after the header has closed. Throws what the reload threw.
    QCoro::Task<void> runRefresh();
    // Animates pullDistance to target over the settle time; completes when that run ends
    // (also when a newer settle takes over).
    QCoro::Task<void> animateOffsetTo(qreal target);

signals:
    void pullChanged();
    void spinChanged();
    void headerChanged();
    void contentChanged();
    void refreshRequested();
    void refreshFailed(const QString &error);

protected:
    bool childMouseEventFilter(QQuickItem *item, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void componentComplete() override;

private slots:
    void onVerticalScroll();
    void onHorizontalScroll();

private:
    void observe(QEvent *event);
    void setPullDistance(qreal value);
    void watchScrollables();
    void watchScrollablesIn(QQuickItem *item);
    QCoro::Task<void> refreshFromRelease();

    qreal m_pullDistance = 0;
    qreal m_dragStartY = 0;
    bool m_isRefreshing = false;
    bool m_isAtTop = true;
    bool m_isPulling = false;
    int m_trackedPointer = -1;

    ClockAnimation m_settle;
    ClockAnimation m_spin;
    KitCompletion m_settleDone;
    KitCompletion m_qmlRefreshDone;
    bool m_qmlRefreshOk = true;
    QString m_qmlRefreshError;
    std::function<QCoro::Task<void>()> m_handler;
    QPointer<QQuickItem> m_content;
    QList<QPointer<QObject>> m_watched;
};

} // namespace tv
