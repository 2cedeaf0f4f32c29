#pragma once
// The start-up checklist: ticks "app", "simulation", "account" and "privacy" as the start-up
// finishes in the background, then fades out and goes to "/dashboard" after bounded waits.
// A session restored from the cache with a cached membership leaves at once.
#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"
#include "shell/kit/direct_paint_node.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

class ApiProvider;
class LocalStore;

struct LandingTimings {
    static constexpr Millis refreshWait{8000};
    static constexpr Millis storeReadyWait{1500};
    static constexpr Millis authWait{8000};
    static constexpr Millis guestWait{10000};
    static constexpr Millis shopWait{8000};
    static constexpr Millis exitDuration{420};
    static constexpr Millis checkChange{220};
};

// The screen's state; sits inside the screen so lookups find the holders above it.
class LandingScreenState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList doneChecks READ doneChecks NOTIFY doneChanged)
    Q_PROPERTY(qreal exitProgress READ exitProgress NOTIFY exitProgressChanged)
    Q_PROPERTY(QObject *localStore READ localStoreObject NOTIFY localStoreChanged)
    Q_PROPERTY(bool startOnFirstFrame MEMBER m_startOnFirstFrame)

public:
    explicit LandingScreenState(QQuickItem *parent = nullptr);
    ~LandingScreenState() override;
    // While the landing is in a window.
    bool live() const override { return window() != nullptr; }

    QStringList doneChecks() const { return m_done; }
    bool isDone(const QString &check) const { return m_done.contains(check); }
    qreal exitProgress() const { return m_exit.value(); }
    bool isExiting() const { return m_exitTimer.isActive() || m_exit.isRunning(); }
    QObject *localStoreObject() const;

    // Adds a finished check (once).
    Q_INVOKABLE void markCheckDone(const QString &check);
    // Starts the exit at the next turn; calling again restarts that pending start.
    Q_INVOKABLE void goToDashboardSoon();
    // Marks "landing first frame" and starts the checks (not awaited). Runs once.
    Q_INVOKABLE void firstFrameDone();

    QCoro::Task<void> runStartupChecks();
    QCoro::Task<bool> canSkipWaiting(ApiProvider *account);
    // Ticks "account", checks the session (making a silent guest account when signed out),
    // then ticks "privacy" when the shop's products and bonuses are there. Never fails; safe
    // to run after the screen is gone.
    static QCoro::Task<void> checkAccount(QPointer<LandingScreenState> state, QPointer<ApiProvider> account);

signals:
    void doneChanged();
    void exitProgressChanged();
    void localStoreChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watchFirstFrame();
    void startExit();

    QStringList m_done;
    bool m_startOnFirstFrame = true;
    bool m_started = false;
    QMetaObject::Connection m_frameWatch;
    QPointer<QObject> m_localStore;
    KitTimer m_exitTimer;
    ClockAnimation m_exit;
};

// A picture of the start-up screen for the light or the dark theme. Under the software renderer
// it is painted straight into the window's frame: no picture of the item's size (and a copy of
// it) is kept. Other renderers take the painted picture. It repaints only for a change of
// brightness (and of size).
class LandingPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
public:
    explicit LandingPicture(QQuickItem *parent = nullptr);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    void paint(QPainter *painter) override;

protected:
    // The painting of the item as it is now, holding copies of what it needs, never the item.
    virtual DirectPaintNode::Paint picture() const = 0;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

signals:
    void darkChanged();

private:
    bool m_dark = false;
};

// The screen background: a corner-to-corner gradient with thirty diagonal hairlines. (Bases are
// named with their namespace, so the QML type check knows these are items.)
class LandingBackdropPainter : public tv::LandingPicture {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accent READ accent CONSTANT)
public:
    using LandingPicture::LandingPicture;
    QColor accent() const { return QColor(0x16, 0xBF, 0xD8); }
    // The picture itself, for an area of w x h from the painter's origin.
    static void paintBackdrop(QPainter *painter, qreal w, qreal h, bool dark, const QColor &accent);

protected:
    DirectPaintNode::Paint picture() const override;
};

// The drawn emblem (when the module carries no artwork): a ring, a disc and a tile of the brand's
// gradients and a dot, in one picture rather than four rounded rectangles, each of which the
// software renderer would keep as a picture of its own. The view lays the tile's glyph over it.
class LandingEmblemPainter : public tv::LandingPicture {
    Q_OBJECT
    QML_ELEMENT
public:
    using LandingPicture::LandingPicture;
    // The picture for a square of `side` from the painter's origin.
    static void paintEmblem(QPainter *painter, qreal side, bool dark);

protected:
    DirectPaintNode::Paint picture() const override;
};

} // namespace tv
