/*
 * Turns left-button mouse events, seen through the child event filter or the item's own handlers,
 * into a pull distance that drives the header. A pull can begin only while the last reported
 * scroll offset is at the top, and a release past the threshold starts runRefresh. That coroutine
 * awaits the C++ handler or the QML answer given through completeRefresh, then settles the header
 * back to zero. One clock animation does the settling and another turns the logo.
 */
#include "shell/kit/pull_to_refresh.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <QEasingCurve>
#include <QMouseEvent>

#include "core/log.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/screen_scale.h"

namespace tv {
namespace {

constexpr int kMousePointer = 0;

double easeOutCubic(double v)
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        // The arguments are two control points and the end point; a spline easing curve has to end
        // at (1, 1).
        c.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve.valueForProgress(v);
}

} // namespace

PullToRefreshState::PullToRefreshState(QQuickItem *parent) : QQuickItem(parent)
{
    // Lets childMouseEventFilter see presses that land on the content; otherwise only those the
    // content ignores would arrive.
    setFiltersChildMouseEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setFlag(ItemClipsChildrenToShape, true);
    // The header colors are computed from the theme at each read, so a theme change needs no more
    // than this signal.
    connect(&AppTheme::instance(), &AppTheme::colorsChanged, this, &PullToRefreshState::headerChanged);
}

PullToRefreshState::~PullToRefreshState()
{
    m_settle.stop();
    m_spin.stop();
    // Let suspended settles and reloads wake up, see the view gone and end.
    m_settleDone.complete();
    // Set before completing, so a waiting QML reload does not throw if it still sees this object.
    m_qmlRefreshOk = true;
    m_qmlRefreshDone.complete();
}

// Reaches 1 at kReleaseDistance and stays there up to kMaxPull: a distance of 60 gives 0.5, and
// 160 still gives 1.
qreal PullToRefreshState::progress() const { return std::clamp(m_pullDistance / kReleaseDistance, 0.0, 1.0); }

bool PullToRefreshState::showLogo() const { return m_pullDistance >= ScreenScale::size(56); }

bool PullToRefreshState::showText() const { return m_pullDistance >= ScreenScale::size(56) + 24; }

QString PullToRefreshState::headerText() const
{
    // The same in every language.
    if (m_isRefreshing)
        return QStringLiteral("Refreshing...");
    return progress() >= 1.0 ? QStringLiteral("Release to refresh") : QStringLiteral("Pull to refresh");
}

QColor PullToRefreshState::headerColor() const
{
    const AppTheme &theme = AppTheme::instance();
    if (m_isRefreshing)
        return AppTheme::mix(theme.primary(), theme.secondary(), m_spin.value());
    return AppTheme::mix(theme.primary(), theme.tertiary(), progress());
}

QColor PullToRefreshState::textColor() const
{
    if (m_isRefreshing || progress() >= 1.0)
        return headerColor();
    // The first byte is alpha: white at about 70 percent on dark, black at about 54 percent on
    // light.
    return AppTheme::instance().isDark() ? QColor::fromRgba(0xB3FFFFFF) : QColor::fromRgba(0x8A000000);
}

qreal PullToRefreshState::textOpacity() const
{
    if (m_isRefreshing)
        return 1.0;
    return std::clamp(0.9 * progress(), 0.0, 0.9);
}

qreal PullToRefreshState::logoScale() const { return m_isRefreshing ? 1.0 : 0.5 * progress() + 0.5; }

qreal PullToRefreshState::logoOpacity() const { return m_isRefreshing ? 1.0 : std::clamp(0.6 * progress() + 0.4, 0.0, 1.0); }

// A pull turns the logo by at most half a radian; in a refresh the angle follows the spin value,
// where 1 is a full turn.
qreal PullToRefreshState::logoRotation() const { return m_isRefreshing ? 2 * M_PI * m_spin.value() : 0.5 * progress(); }

QColor PullToRefreshState::gradientTop() const
{
    return AppTheme::instance().isDark() ? QColor::fromRgba(0xFF0D0D0D) : QColor::fromRgba(0xFFF5F7FA);
}

QColor PullToRefreshState::gradientBottom() const
{
    return AppTheme::instance().isDark() ? QColor::fromRgba(0xFF1A1A1A) : QColor::fromRgba(0xFFFFFFFF);
}

void PullToRefreshState::setContent(QQuickItem *content)
{
    if (content == m_content)
        return;
    m_content = content;
    emit contentChanged();
    watchScrollables();
}

// Changes of the distance go through here because the header properties derive from it and need
// headerChanged as well as pullChanged.
void PullToRefreshState::setPullDistance(qreal value)
{
    if (value == m_pullDistance)
        return;
    m_pullDistance = value;
    emit pullChanged();
    emit headerChanged();
}

void PullToRefreshState::pointerDown(int pointer, qreal y)
{
    if (m_isRefreshing)
        return;
    m_trackedPointer = pointer;
    m_dragStartY = y;
    m_isPulling = false;
    // Scrollables may have been created since the last look; those already watched are skipped.
    watchScrollables();
    emit pullChanged();
}

void PullToRefreshState::pointerMove(int pointer, qreal y)
{
    if (m_isRefreshing || pointer != m_trackedPointer)
        return;
    if (!m_isPulling && m_isAtTop && y - m_dragStartY > kSlop) {
        // The slop is not counted in the pull.
        m_isPulling = true;
        m_dragStartY = y;
        emit pullChanged();
    }
    if (m_isPulling) {
        // The header follows at half the pointer's travel. With a pull begun at y 111, a move to
        // 191 gives 0.5 * 80 = 40, and reaching the release distance of 120 takes 240 of travel.
        const qreal d = y - m_dragStartY;
        if (d > 0)
            setPullDistance(std::clamp(0.5 * d, 0.0, kMaxPull));
    }
}

void PullToRefreshState::pointerUp(int pointer)
{
    if (pointer != m_trackedPointer)
        return;
    m_trackedPointer = -1;
    if (!m_isPulling)
        return;
    m_isPulling = false;
    emit pullChanged();
    // The returned task is dropped: a QCoro task starts at the call and runs on without being
    // awaited.
    if (m_pullDistance >= kReleaseDistance)
        refreshFromRelease();
    else if (m_pullDistance > 0)
        animateOffsetTo(0);
}

// Unlike pointerUp, this starts no refresh however far the pull went. During a refresh the
// distance is left to runRefresh.
void PullToRefreshState::pointerCancel(int pointer)
{
    if (pointer != m_trackedPointer)
        return;
    m_trackedPointer = -1;
    m_isPulling = false;
    emit pullChanged();
    if (m_pullDistance > 0 && !m_isRefreshing)
        animateOffsetTo(0);
}

void PullToRefreshState::scrolled(qreal offset)
{
    // Overshoot above the start gives a negative offset and still counts as the top.
    const bool atTop = offset <= 0;
    if (atTop == m_isAtTop)
        return;
    m_isAtTop = atTop;
    emit pullChanged();
}

void PullToRefreshState::completeRefresh(bool ok, const QString &error)
{
    // The outcome is stored first, since runRefresh reads both fields once the completion wakes
    // it.
    m_qmlRefreshOk = ok;
    m_qmlRefreshError = error;
    m_qmlRefreshDone.complete();
}

QCoro::Task<void> PullToRefreshState::animateOffsetTo(qreal target)
{
    const qreal start = m_pullDistance;
    // Only one settle at a time: the one in progress ends here, its listener detached.
    m_settle.stop();
    // Wakes whoever awaits the earlier run; the fresh completion after it keeps this run from
    // counting as already finished.
    m_settleDone.complete();
    m_settleDone = KitCompletion();
    // Awaiting a local copy matters because a newer settle replaces the member and the view may be
    // destroyed meanwhile. This relies on copies of a KitCompletion sharing one state.
    KitCompletion done = m_settleDone;
    m_settle.start(
        kSettleDuration, [this, start, target](double v) { setPullDistance(start + easeOutCubic(v) * (target - start)); },
        [done]() mutable { done.complete(); });
    co_await done;
}

QCoro::Task<void> PullToRefreshState::runRefresh()
{
    // The view can be destroyed during any await below. This pointer then turns null, so it is
    // tested before members are used again.
    QPointer<PullToRefreshState> self(this);
    m_isRefreshing = true;
    emit pullChanged();
    emit headerChanged();
    // Not awaited, so the reload starts while the header is still settling to its refreshing
    // height.
    animateOffsetTo(kRefreshingOffset);
    m_spin.start(
        kSpinDuration,
        [this](double) {
            emit spinChanged();
            emit headerChanged();
        },
        {}, true);

    std::exception_ptr failure;
    try {
        // A C++ handler takes precedence over a QML listener. With neither, there is nothing to
        // await and the header closes again.
        if (m_handler) {
            // The copy lives in the coroutine frame. A lambda coroutine reads its captures from
            // the callable, which must outlast the suspended call even if the member is replaced.
            auto handler = m_handler;
            co_await handler();
        } else if (receivers(SIGNAL(refreshRequested())) > 0) {
            m_qmlRefreshOk = true;
            // Renewed before the signal, so a QML handler that answers at once completes the very
            // completion awaited below.
            m_qmlRefreshDone = KitCompletion();
            KitCompletion done = m_qmlRefreshDone;
            emit refreshRequested();
            co_await done;
            if (self && !m_qmlRefreshOk)
                throw std::runtime_error(m_qmlRefreshError.toStdString());
        }
    } catch (...) {
        // A catch block cannot contain co_await, so the failure is kept and rethrown after the
        // header has closed.
        failure = std::current_exception();
    }

    if (self) {
        self->m_spin.reset();
        emit self->spinChanged();
        emit self->headerChanged();
        co_await self->animateOffsetTo(0);
        if (self) {
            // Cleared only after the closing settle, so presses during that animation are still
            // ignored by pointerDown.
            self->m_isRefreshing = false;
            emit self->pullChanged();
            emit self->headerChanged();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PullToRefreshState::refreshFromRelease()
{
    // Nobody awaits a release; a failing reload is logged here instead of vanishing.
    try {
        co_await runRefresh();
    } catch (const std::exception &e) {
        devLog(lcShell(), QStringLiteral("[PullToRefresh] refresh failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        devLog(lcShell(), QStringLiteral("[PullToRefresh] refresh failed"));
    }
}

void PullToRefreshState::observe(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        // The event may have been delivered to any child, whose local y has another origin, so the
        // scene position is mapped to this item.
        const qreal y = mapFromScene(me->scenePosition()).y();
        // Press and release name the button that changed; a move has none, so it is tested against
        // the buttons held.
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton)
            pointerDown(kMousePointer, y);
        else if (event->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton))
            pointerMove(kMousePointer, y);
        else if (event->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton)
            pointerUp(kMousePointer);
        break;
    }
    default:
        break;
    }
}

bool PullToRefreshState::childMouseEventFilter(QQuickItem *item, QEvent *event)
{
    observe(event);
    return false; // observed, never consumed
}

void PullToRefreshState::mousePressEvent(QMouseEvent *event)
{
    // Reached only when nothing in the content took the press.
    observe(event);
    // Accepting the press makes this item the mouse grabber, so the following moves and the
    // release arrive here.
    event->accept();
}

void PullToRefreshState::mouseMoveEvent(QMouseEvent *event) { observe(event); }

void PullToRefreshState::mouseReleaseEvent(QMouseEvent *event) { observe(event); }

// An ungrab after a handled release does nothing, since pointerUp has already cleared the tracked
// pointer.
void PullToRefreshState::mouseUngrabEvent() { pointerCancel(kMousePointer); }

void PullToRefreshState::componentComplete()
{
    QQuickItem::componentComplete();
    watchScrollables();
}

void PullToRefreshState::watchScrollables()
{
    // Destroyed scrollables leave null pointers behind, which are dropped here.
    m_watched.removeAll(QPointer<QObject>());
    watchScrollablesIn(m_content ? m_content.data() : this);
}

void PullToRefreshState::watchScrollablesIn(QQuickItem *item)
{
    if (!item)
        return;
    // QQuickFlickable is not a public Qt class, so it is matched by name and connected with string
    // signals. List and grid views inherit from it and match too.
    if (item->inherits("QQuickFlickable") && !m_watched.contains(QPointer<QObject>(item))) {
        m_watched.append(item);
        connect(item, SIGNAL(contentYChanged()), this, SLOT(onVerticalScroll()));
        connect(item, SIGNAL(contentXChanged()), this, SLOT(onHorizontalScroll()));
    }
    for (QQuickItem *child : item->childItems())
        watchScrollablesIn(child);
}

void PullToRefreshState::onVerticalScroll()
{
    QObject *f = sender();
    // A list view's origin can move away from 0, so the offset is measured from it: contentY -40
    // with originY -40 is the top.
    if (f)
        scrolled(f->property("contentY").toReal() - f->property("originY").toReal());
}

void PullToRefreshState::onHorizontalScroll()
{
    QObject *f = sender();
    if (f)
        scrolled(f->property("contentX").toReal() - f->property("originX").toReal());
}

} // namespace tv
