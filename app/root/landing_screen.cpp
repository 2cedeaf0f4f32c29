/*
 * Runs the landing page's start-up checklist, leaves for the dashboard, and paints the page's
 * backdrop and emblem. Once the item is complete and in a window, the next frame starts the
 * checks, a single time. They refresh the session and look at the account and the shop; the fade
 * to the dashboard follows even when they fail. Account work may go on after the page is gone, so
 * it holds weak pointers. Each painter hands out a function that draws its picture, used by both
 * the direct node and the painted-item fallback.
 */
#include "root/landing_screen.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QRegion>
#include <QQuickWindow>

#include "connection/channel/qev_provider.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/lookups.h"
#include "shell/nav/app_router.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

// Settles `done` with the task's outcome.
QCoro::Task<void> settleInto(QCoro::Task<void> task, Completion<void> done)
{
    // The error is stored, not thrown on, so whoever waits on a copy of `done` receives it, even
    // after an earlier bounded wait has given up.
    try {
        co_await task;
        done.complete();
    } catch (...) {
        done.fail(std::current_exception());
    }
}

QCoro::Task<void> awaitThenCheck(Completion<void> refresh, QPointer<LandingScreenState> state, QPointer<ApiProvider> account)
{
    try {
        auto wait = refresh.wait();
        co_await wait;
    } catch (...) {
        co_return; // a failed refresh leaves the account checks out
    }
    auto check = LandingScreenState::checkAccount(state, account);
    co_await check;
}

// Used when the page leaves on cached data: the refresh then runs behind the dashboard. Only the
// account has to be alive, as checkAccount() copes with a null state.
QCoro::Task<void> refreshThenCheck(QPointer<LandingScreenState> state, QPointer<ApiProvider> account)
{
    if (!account)
        co_return;
    try {
        auto refresh = account->refreshSession();
        co_await refresh;
    } catch (...) {
        co_return;
    }
    auto check = LandingScreenState::checkAccount(state, account);
    co_await check;
}

// Tests for an array first, because a JSON object with members is not empty either.
bool nonEmptyList(const Json &value) { return value.is_array() && !value.empty(); }

} // namespace

LandingScreenState::LandingScreenState(QQuickItem *parent) : QQuickItem(parent) {}

LandingScreenState::~LandingScreenState() { disconnect(m_frameWatch); }

QObject *LandingScreenState::localStoreObject() const { return m_localStore.data(); }

void LandingScreenState::componentComplete()
{
    // The base call comes first: until it has run, isComponentComplete() is false and
    // watchFirstFrame() would return at once.
    QQuickItem::componentComplete();
    m_localStore = lookupLocalStore(this);
    emit localStoreChanged();
    watchFirstFrame();
}

void LandingScreenState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // The look-up starts from this item and may find nothing before the item has its place in
        // a scene, so it is tried again here.
        if (!m_localStore) {
            m_localStore = lookupLocalStore(this);
            emit localStoreChanged();
        }
        watchFirstFrame();
    }
}

void LandingScreenState::watchFirstFrame()
{
    // Called from both componentComplete() and itemChange(), in whichever order they come; the
    // call that finds every condition met sets up the watch, and later ones stop at m_frameWatch
    // or m_started.
    if (!m_startOnFirstFrame || m_started || m_frameWatch || !window() || !isComponentComplete())
        return;
    // The window's next frame is the screen's first.
    m_frameWatch = connect(
        window(), &QQuickWindow::frameSwapped, this,
        [this] {
            disconnect(m_frameWatch);
            // Turned off meanwhile: the checklist stays as it stands.
            if (m_startOnFirstFrame)
                firstFrameDone();
        },
        Qt::QueuedConnection);
    // An idle window draws nothing, and without a frame frameSwapped would not come, so one is
    // asked for.
    window()->update();
}

void LandingScreenState::firstFrameDone()
{
    // A frame still queued as the application ends starts no checks.
    if (m_started || AppEnding::ending())
        return;
    // Set before the checks start, so a second frame signal already in the queue finds it and
    // returns.
    m_started = true;
    StartupTrace::mark(QStringLiteral("landing first frame"));
    fireAndForget(runStartupChecks(), QStringLiteral("[Landing] "));
}

void LandingScreenState::markCheckDone(const QString &check)
{
    // The same check can be reported twice: after a skip "account" is ticked at once and again by
    // the background refresh. The second report emits nothing.
    if (m_done.contains(check))
        return;
    m_done.append(check);
    emit doneChanged();
}

void LandingScreenState::goToDashboardSoon()
{
    // Replaces an exit still pending, so repeated calls leave one. The zero delay lets the caller
    // finish before the fade starts from the event loop.
    m_exitTimer.cancel();
    QPointer<LandingScreenState> self(this);
    m_exitTimer.start(Millis(0), [self] {
        if (self)
            self->startExit();
    });
}

void LandingScreenState::startExit()
{
    if (m_exit.isRunning() || m_exit.value() >= 1.0)
        return; // already fading out
    QPointer<LandingScreenState> self(this);
    m_exit.start(
        LandingTimings::exitDuration,
        [self](double) {
            if (self)
                emit self->exitProgressChanged();
        },
        [self] {
            // A page that replaced the landing while it faded out keeps its place.
            if (self && self->live() && appRouter().path() == QLatin1String("/"))
                appRouter().go(QStringLiteral("/dashboard"));
        });
}

QCoro::Task<void> LandingScreenState::runStartupChecks()
{
    QPointer<LandingScreenState> self(this);
    markCheckDone(QStringLiteral("app"));

    if (auto *qev = qobject_cast<QevProvider *>(lookupQevProvider(this))) {
        // The status value is not used; the tick only shows that reading it did not throw.
        try {
            (void)qev->status();
            markCheckDone(QStringLiteral("simulation"));
        } catch (...) {
        }
    }

    QPointer<ApiProvider> account = qobject_cast<ApiProvider *>(lookupApiProvider(this));
    if (account) {
        // The page can be destroyed during any wait, so `self` is tested after it before a member
        // is used again.
        auto skip = canSkipWaiting(account);
        const bool canSkip = co_await skip;
        if (!self)
            co_return;
        // Both ticks rest on cached data here, before the server has answered. The exit does not
        // wait for the refresh, which repeats the account checks later.
        if (canSkip) {
            markCheckDone(QStringLiteral("account"));
            markCheckDone(QStringLiteral("privacy"));
            goToDashboardSoon();
            fireAndForget(refreshThenCheck(self, account), QStringLiteral("[Landing] "));
            co_return;
        }
    }
    if (!self)
        co_return;

    if (account) {
        Completion<void> refresh;
        fireAndForget(settleInto(account->refreshSession(), refresh), QStringLiteral("[Landing] "));
        // Three outcomes: a refresh in time is followed by the account checks, a late one has them
        // handed to awaitThenCheck(), and a failed one gets none. Each of them reaches
        // goToDashboardSoon() if the page still exists.
        try {
            auto bounded = refresh.wait(LandingTimings::refreshWait);
            co_await bounded;
            // Awaited before the exit, so a refresh that is just in time can hold the page for
            // refreshWait plus the limits of the steps inside checkAccount().
            auto check = checkAccount(self, account);
            co_await check;
        } catch (const TimeoutException &) {
            // The refresh goes on; its account checks follow in the background.
            fireAndForget(awaitThenCheck(refresh, self, account), QStringLiteral("[Landing] "));
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    goToDashboardSoon();
}

QCoro::Task<bool> LandingScreenState::canSkipWaiting(ApiProvider *account)
{
    // True needs a session from the cache and a local store that becomes ready in time and holds a
    // cached membership. A timeout or error counts as no, which leads to the slower path.
    try {
        if (!account || !account->isSessionFromCache())
            co_return false;
        QPointer<LocalStore> store = qobject_cast<LocalStore *>(lookupLocalStore(this));
        if (!store)
            co_return false;
        auto ready = withTimeout(store->ready(), LandingTimings::storeReadyWait);
        co_await ready;
        // The store is tested again because it may have been destroyed during the wait.
        co_return store && store->hasCachedMembership();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> LandingScreenState::checkAccount(QPointer<LandingScreenState> state, QPointer<ApiProvider> account)
{
    if (!account || account->isApiUnavailable())
        co_return;
    // Ticked once the API counts as available, before checkAuth() runs, so it does not mean that
    // the user is signed in.
    if (state)
        state->markCheckDone(QStringLiteral("account"));
    try {
        auto auth = withTimeout(account->checkAuth(true), LandingTimings::authWait);
        co_await auth;
        // A guest account is made only when checkAuth() finished and left the user
        // unauthenticated. If it timed out or threw, the outer catch skips this step, and the shop
        // is loaded all the same.
        if (account && !account->isAuthenticated()) {
            try {
                auto guest = withTimeout(account->createGuestAccountSilently(), LandingTimings::guestWait);
                co_await guest;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    if (!account)
        co_return;
    try {
        auto shop = withTimeout(account->catalogueHolder().loadShopData(), LandingTimings::shopWait);
        co_await shop;
        // Both lists must have entries: products with an empty bonus list leave the tick off.
        if (account && state && nonEmptyList(account->catalogueHolder().products())
            && nonEmptyList(account->catalogueHolder().bonuses()))
            state->markCheckDone(QStringLiteral("privacy"));
    } catch (...) {
    }
}

LandingPicture::LandingPicture(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void LandingPicture::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

QSGNode *LandingPicture::updatePaintNode(QSGNode *old, UpdatePaintNodeData *data)
{
    // A null result means that the direct node is not used; the base class then draws through
    // paint(), which runs the same picture().
    if (QSGNode *direct = DirectPaintNode::update(this, old, picture()))
        return direct;
    return QQuickPaintedItem::updatePaintNode(old, data);
}

void LandingPicture::paint(QPainter *painter) { picture()(painter, size()); }

namespace {
QColor over(const QColor &base, const QColor &top, qreal alpha)
{
    // Mixes each channel in a straight line and returns an opaque colour. White with a top channel
    // of 0 at alpha 0.12 gives 1 + (0 - 1) * 0.12 = 0.88.
    return QColor::fromRgbF(base.redF() + (top.redF() - base.redF()) * alpha,
                            base.greenF() + (top.greenF() - base.greenF()) * alpha,
                            base.blueF() + (top.blueF() - base.blueF()) * alpha);
}
} // namespace

DirectPaintNode::Paint LandingBackdropPainter::picture() const
{
    // The colours are copied into the function, so it reads nothing from the item when it runs.
    return [dark = dark(), a = accent()](QPainter *painter, const QSizeF &size) {
        paintBackdrop(painter, size.width(), size.height(), dark, a);
    };
}

void LandingBackdropPainter::paintBackdrop(QPainter *painter, qreal w, qreal h, bool dark, const QColor &a)
{
    // Spans the whole picture, not one band, so the colours carry on from band to band without a
    // seam.
    QLinearGradient gradient(0, 0, w, h);
    if (dark) {
        gradient.setColorAt(0, QColor(0x07, 0x1B, 0x25));
        gradient.setColorAt(1, over(QColor(0x09, 0x16, 0x1C), a, 0.16));
    } else {
        gradient.setColorAt(0, QColor(0xFF, 0xFE, 0xFB));
        gradient.setColorAt(1, over(Qt::white, a, 0.12));
    }
    QColor line = a;
    line.setAlphaF(dark ? 0.13 : 0.10);
    painter->setPen(QPen(line, 1));
    // The diagonal lines: x = 100 k - y / 2 from the top edge to the bottom one.
    const auto lineAt = [](int k, qreal y) { return QPointF(100.0 * k - 0.5 * y, y); };
    // Painted in bands of a few rows: Qt's raster engine hands every fill of more rows to its
    // thread pool, which would start a handful of threads for this one picture before the first
    // frame. Each band is clipped, and its pieces of the lines run past it, so the pixels are
    // those of one fill and whole lines.
    constexpr int kBandRows = 24;
    const bool wasClipping = painter->hasClipping();
    const QRegion clip = painter->clipRegion();
    for (int top = 0; top < h; top += kBandRows) {
        // A height of 50 gives bands at 0, 24 and 48 that are 24, 24 and 2 rows high.
        const QRectF band(0, top, w, std::min<qreal>(kBandRows, h - top));
        // Whole rows; the last band's clip runs past a fractional bottom edge.
        const bool last = top + kBandRows >= h;
        // One spare column on each side: width 100 gives columns -1 to 100. For a height of 50.5
        // the last band starts at 48 and its clip has 51 - 48 + 2 = 5 rows.
        const QRect rows(-1, top, int(std::ceil(w)) + 2, last ? int(std::ceil(h)) - top + 2 : kBandRows);
        // Back to the caller's clip before each band; intersecting with the previous band's clip
        // would leave nothing to paint.
        if (wasClipping)
            painter->setClipRegion(clip);
        painter->setClipRect(rows, wasClipping ? Qt::IntersectClip : Qt::ReplaceClip);
        painter->fillRect(band, gradient);
        // For the band at 24 the pieces run from y = 22 to y = 50, so line k = 1 goes from x = 89
        // to x = 75.
        const qreal from = std::max<qreal>(0, top - 2), to = std::min<qreal>(h, band.bottom() + 2);
        for (int k = -10; k <= 19; ++k)
            painter->drawLine(lineAt(k, from), lineAt(k, to));
    }
    if (wasClipping)
        painter->setClipRegion(clip);
    else
        painter->setClipping(false);
}

DirectPaintNode::Paint LandingEmblemPainter::picture() const
{
    return [dark = dark()](QPainter *painter, const QSizeF &size) { paintEmblem(painter, size.width(), dark); };
}

void LandingEmblemPainter::paintEmblem(QPainter *painter, qreal side, bool dark)
{
    // A square of `fraction` of the side about the centre, at whole pixels as anchors centre it.
    const auto centred = [side](qreal fraction) {
        // Side 100 and fraction 0.46 give a width of 46 and a start of 50 - 23 = 27. An odd side
        // of 101 takes 51 as its middle, and 51 - 23.23 rounds to 28.
        const qreal w = side * fraction;
        const qreal middle = int(side) % 2 ? (side + 1) / 2 : side / 2;
        const qreal at = std::round(middle - w / 2);
        return QRectF(at, at, w, w);
    };
    // Top to bottom, as a rectangle's gradient runs.
    const auto vertical = [](const QRectF &r, const QColor &from, const QColor &to) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        return g;
    };
    const QColor cyan(22, 191, 216), deep(7, 82, 122);
    const auto alpha = &AppTheme::alpha;
    // The ring: a one-pixel line inside its square.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(alpha(cyan, 0.35), 1));
    // A pen is centred on its path, so half a pixel of inset keeps the line within the square:
    // side 100 gives a square from 4 to 96 and a path from 4.5 to 95.5.
    painter->drawEllipse(centred(0.92).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->setPen(Qt::NoPen);
    const QRectF disc = centred(0.7);
    painter->setBrush(vertical(disc, alpha(cyan, dark ? 0.34 : 0.26), alpha(deep, dark ? 0.5 : 0.32)));
    painter->drawEllipse(disc);
    const QRectF tile = centred(0.46);
    painter->setBrush(vertical(tile, QColor(0x16, 0xBF, 0xD8), QColor(0x07, 0x52, 0x7A)));
    painter->drawRoundedRect(tile, tile.width() * 0.3, tile.width() * 0.3);
    // Placed by fractions of the side and not rounded: side 100 puts a dot 7 wide at x = 78, y =
    // 20.
    const qreal dot = side * 0.07;
    painter->setBrush(QColor(0x35, 0xD0, 0x6F));
    painter->drawEllipse(QRectF(side * 0.78, side * 0.2, dot, dot));
}

} // namespace tv
