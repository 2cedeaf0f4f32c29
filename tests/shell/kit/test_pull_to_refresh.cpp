/*
 * Drives a PullToRefreshState with synthetic pointer events on a virtual clock and checks the
 * distance, header values and refresh state it reports. The fixture installs a reload coroutine
 * that stays suspended on reloadDone, so a test decides when the reload ends. Settling moves on
 * with time.advance, while the code after a completed reload runs from processEvents, so a test
 * that ends a reload needs both, in that order of events.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>

#include "core/log.h"
#include "kit_test_support.h"
#include "shell/kit/kit_completion.h"
#include "shell/kit/pull_to_refresh.h"
#include "shell/kit/screen_scale.h"

using namespace tv;

namespace {

// The count rises before the first suspension, so a test sees that a reload has started while it
// is still pending. `fail` is copied when the coroutine starts, so failReload must be set before
// the release that triggers it.
QCoro::Task<void> reloadUntil(KitCompletion done, bool fail, int *calls)
{
    ++*calls;
    co_await done;
    if (fail)
        throw std::runtime_error("boom");
}

class PullToRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scale is process-wide; at 1440 by 900 it is 1, and the distances expected below are
        // plain numbers for that scale.
        ScreenScale::update(1440, 900);
        pull.setRefreshHandler([this] { return reloadUntil(reloadDone, failReload, &reloads); });
    }
    void TearDown() override { finish(); }

    // Lets posted resumptions run and every animation end.
    void finish()
    {
        // A reload still waiting is let go first, so that no coroutine is left suspended when the
        // fixture's members are destroyed.
        reloadDone.complete();
        // One round is not enough: the resumed reload starts the closing animation, and the end of
        // that animation needs events again before the refresh is over. Each 500 ms step is longer
        // than the 400 ms a settle takes.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            time.advance(500);
        }
    }
    // Press at 0, move past the slop, then down by `drag` beyond it.
    void dragBy(qreal drag)
    {
        // The move to 11 is the first one past the slop of 10 and becomes the start of the drag,
        // so the last move counts `drag` alone. The pull is half of it: dragBy(240) gives a
        // distance of 120.
        pull.pointerDown(1, 0);
        pull.pointerMove(1, 11);
        pull.pointerMove(1, 11 + drag);
    }

    tv::testing::VirtualTime time;
    PullToRefreshState pull;
    KitCompletion reloadDone;
    bool failReload = false;
    int reloads = 0;
};

TEST_F(PullToRefreshTest, SlopIsNotCountedAndThePullIsHalvedAndCapped)
{
    pull.pointerDown(1, 50);
    pull.pointerMove(1, 60); // 10: still within the slop
    EXPECT_FALSE(pull.isPulling());
    EXPECT_EQ(pull.pullDistance(), 0);
    pull.pointerMove(1, 61);
    EXPECT_TRUE(pull.isPulling());
    // The drag starts where the slop was passed, not at the press at 50, so the content does not
    // jump by 11.
    EXPECT_EQ(pull.dragStartY(), 61);
    EXPECT_EQ(pull.pullDistance(), 0);

    // Half of 100 is 50, while half of 400 would be 200 and is held at the cap of 160. The last
    // step moves above the start of the drag and leaves the distance as it was.
    const std::pair<qreal, qreal> steps[] = {{61 + 40, 20}, {61 + 100, 50}, {61 + 240, 120}, {61 + 400, 160}, {61 - 30, 160}};
    for (const auto &[y, expected] : steps) {
        pull.pointerMove(1, y);
        EXPECT_DOUBLE_EQ(pull.pullDistance(), expected) << y;
    }
    EXPECT_EQ(pull.headerText(), "Release to refresh");
    // Another pointer is not followed.
    pull.pointerMove(2, 61 + 10);
    EXPECT_DOUBLE_EQ(pull.pullDistance(), 160);
}

TEST_F(PullToRefreshTest, HeaderShowsLogoAndTextFromTheirThresholds)
{
    struct Step {
        qreal pull;
        bool content, logo, text;
        const char *label;
    };
    const Step steps[] = {{29, false, false, false, "Pull to refresh"},
                          {30, true, false, false, "Pull to refresh"},
                          {56, true, true, false, "Pull to refresh"},
                          {80, true, true, true, "Pull to refresh"},
                          {120, true, true, true, "Release to refresh"}};
    for (const Step &s : steps) {
        // Doubling undoes the halving, so s.pull is the distance the header sees.
        dragBy(2 * s.pull);
        EXPECT_EQ(pull.headerHasContent(), s.content) << s.pull;
        EXPECT_EQ(pull.showLogo(), s.logo) << s.pull;
        EXPECT_EQ(pull.showText(), s.text) << s.pull;
        EXPECT_EQ(pull.headerText(), s.label) << s.pull;
        // A new press keeps the distance left over, so the pull has to settle fully to 0 before
        // the next step.
        pull.pointerCancel(1);
        time.advance(400);
    }
    // 120 is halved to 60, which is half of the threshold of 120.
    dragBy(120); // p = 0.5
    EXPECT_DOUBLE_EQ(pull.logoScale(), 0.75);
    EXPECT_DOUBLE_EQ(pull.logoOpacity(), 0.7);
    EXPECT_DOUBLE_EQ(pull.logoRotation(), 0.25);
    EXPECT_DOUBLE_EQ(pull.textOpacity(), 0.45);
}

TEST_F(PullToRefreshTest, ReleaseBelowTheThresholdSettlesBackWithoutRefreshing)
{
    // Half of 239.8 is 119.9, just short of the threshold of 120.
    dragBy(239.8);
    ASSERT_NEAR(pull.pullDistance(), 119.9, 1e-9);
    pull.pointerUp(1);
    EXPECT_FALSE(pull.isRefreshing());
    time.advance(200);
    EXPECT_GT(pull.pullDistance(), 0);
    EXPECT_LT(pull.pullDistance(), 119.9 * 0.3); // ease-out: most of the way after half the time
    time.advance(200);
    EXPECT_EQ(pull.pullDistance(), 0);
    EXPECT_EQ(reloads, 0);
}

TEST_F(PullToRefreshTest, ReleaseAtTheThresholdRefreshesSettledAtOneHundred)
{
    // Exactly 120 after halving, so the threshold itself counts as reached.
    dragBy(240);
    pull.pointerUp(1);
    EXPECT_TRUE(pull.isRefreshing());
    // No events have been processed yet: the handler is called within pointerUp itself.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(pull.headerText(), "Refreshing...");
    time.advance(400);
    EXPECT_DOUBLE_EQ(pull.pullDistance(), 100);
    time.advance(200);
    // 400 and 200 ms have passed since the release, and 600 of 1200 is half a turn.
    EXPECT_NEAR(pull.spinValue(), 0.5, 0.02); // one turn per 1200 ms, started at the release

    // Presses, moves and cancels are ignored while refreshing.
    pull.pointerDown(1, 0);
    pull.pointerMove(1, 300);
    pull.pointerCancel(1);
    EXPECT_DOUBLE_EQ(pull.pullDistance(), 100);

    reloadDone.complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(pull.spinValue(), 0);
    EXPECT_TRUE(pull.isRefreshing()); // until the header has closed
    time.advance(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(pull.pullDistance(), 0);
    EXPECT_FALSE(pull.isRefreshing());
}

TEST_F(PullToRefreshTest, QuickReloadEndsTheFirstSettleAndClosesTheHeader)
{
    // 300 gives 150, so the first settle runs down to 100 and is still under way when the reload
    // ends.
    dragBy(300);
    pull.pointerUp(1);
    time.advance(200); // on its way from 150 to 100
    const qreal midway = pull.pullDistance();
    EXPECT_GT(midway, 100);
    reloadDone.complete();
    QCoreApplication::processEvents();
    time.advance(16);
    EXPECT_LT(pull.pullDistance(), midway); // now heading for 0, not 100
    time.advance(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(pull.pullDistance(), 0);
    EXPECT_FALSE(pull.isRefreshing());
    EXPECT_FALSE(pull.isSettling());
}

TEST_F(PullToRefreshTest, FailingReloadStillClosesAndIsLogged)
{
    LogCapture log;
    failReload = true;
    dragBy(260);
    pull.pointerUp(1);
    reloadDone.complete();
    // The exception leaves the reload only once events run, and the header must close just as
    // after a good reload.
    finish();
    EXPECT_FALSE(pull.isRefreshing());
    EXPECT_EQ(pull.pullDistance(), 0);
    EXPECT_TRUE(log.contains("[PullToRefresh] refresh failed: boom"));
}

TEST_F(PullToRefreshTest, ScrolledContentDoesNotPullUntilBackAtTop)
{
    pull.scrolled(80);
    dragBy(100);
    EXPECT_FALSE(pull.isPulling());
    EXPECT_EQ(pull.pullDistance(), 0);
    pull.scrolled(0);
    // The press from dragBy is still held. This move becomes the start of the drag, so the next
    // one counts 170 - 130 = 40, halved to 20.
    pull.pointerMove(1, 130); // more than the slop beyond the press
    EXPECT_TRUE(pull.isPulling());
    pull.pointerMove(1, 170);
    EXPECT_DOUBLE_EQ(pull.pullDistance(), 20);
}

TEST_F(PullToRefreshTest, CancelSettlesBackAndANewPressKeepsTheDistance)
{
    dragBy(100);
    pull.pointerCancel(1);
    EXPECT_FALSE(pull.isPulling());
    time.advance(100);
    const qreal part = pull.pullDistance();
    pull.pointerDown(1, 0); // a press does not reset the distance
    EXPECT_DOUBLE_EQ(pull.pullDistance(), part);
    // The settle begun by the cancel reaches 0 although the pointer is down.
    time.advance(400);
    EXPECT_EQ(pull.pullDistance(), 0);
}

} // namespace
