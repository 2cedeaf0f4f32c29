/*
 * Follows message banners through their life on a virtual clock: shown, leaving, gone, with at
 * most one more waiting. Messages go in through QevMessenger and the results are read from the
 * BannerHost of the window that the context item sits in. The fixture ties that window, the
 * context and the host together and resets process-wide state, so the haptic record holds just the
 * current test's calls.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QQuickItem>
#include <QQuickWindow>

#include "core/log.h"
#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "testkit/process_state.h"

using namespace tv;

namespace {

class Messenger : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        context.setParentItem(window.contentItem());
        host = BannerHost::forWindow(&window);
        test::resetProcessState();
    }
    void TearDown() override
    {
        // Let every banner end while the virtual clock is still installed.
        time.advance(10000);
        context.setParentItem(nullptr);
    }
    // Gives an empty string when no banner is current, so a failed comparison reports text instead
    // of dereferencing null.
    QString currentText() const { return host->current() ? host->current()->message : QString(); }

    tv::testing::VirtualTime time;
    QQuickWindow window;
    QQuickItem context;
    BannerHost *host = nullptr;
};

TEST_F(Messenger, QuickSuccessionShowsOnlyTheLastAfterTheCurrentLeaves)
{
    QevMessenger::success(&context, "Saved");
    EXPECT_TRUE(host->shown());
    EXPECT_EQ(currentText(), "Saved");
    EXPECT_EQ(host->kind(), "success");
    EXPECT_EQ(host->background(), QColor("#4CAF50"));

    QevMessenger::error(&context, "Failed");
    // Only one message can wait, so this one replaces the error queued just before.
    QevMessenger::info(&context, "Heads up");
    // The visible banner leaves first; the error was dropped while waiting.
    EXPECT_TRUE(host->exiting());
    EXPECT_EQ(currentText(), "Saved");
    ASSERT_TRUE(host->pending());
    EXPECT_EQ(host->pending()->message, "Heads up");

    // The waiting banner appears once the current one has used up its exit time.
    time.advance(int(BannerHost::kExitDuration.count()));
    EXPECT_TRUE(host->shown());
    EXPECT_EQ(currentText(), "Heads up");
    EXPECT_EQ(host->background(), AppTheme::instance().primary());
    // The haptic belongs to the call, not to the banner: the dropped error still left its heavy
    // impact between the two light ones.
    EXPECT_EQ(HapticRecord::kinds(),
              (std::vector<HapticKind>{HapticKind::lightImpact, HapticKind::heavyImpact, HapticKind::lightImpact}));
}

TEST_F(Messenger, AnOlderTimerDoesNotHideANewerBanner)
{
    QevMessenger::success(&context, "First"); // hides itself at 2500
    time.advance(2000);
    QevMessenger::info(&context, "Second"); // 1500 of its own
    // The first banner needs 250 to leave, so the second appears at 2250.
    time.advance(250);
    ASSERT_EQ(currentText(), "Second");
    time.advance(300); // 2550: the first banner's timer has fired
    EXPECT_TRUE(host->shown());
    EXPECT_EQ(currentText(), "Second");
    // The second banner's 1500 run from the call at 2000, not from its appearance at 2250: it ends
    // at 3500, where the later start would give 3750 and still show it here.
    time.advance(1000); // 3550: the second banner's own time is over
    EXPECT_FALSE(host->shown());
    // No longer shown is not yet gone: the banner stays present until its exit of 250 is over.
    time.advance(250);
    EXPECT_FALSE(host->present());
}

TEST_F(Messenger, WarningKeepsItsDuration)
{
    QevMessenger::warning(&context, "Careful", Millis(4000));
    EXPECT_EQ(host->background(), QColor("#FF9800"));
    EXPECT_EQ(host->foreground(), QColor("#FFFFFF"));
    time.advance(3900);
    EXPECT_TRUE(host->shown());
    time.advance(200);
    EXPECT_FALSE(host->shown());
    EXPECT_EQ(HapticRecord::kinds(), std::vector<HapticKind>{HapticKind::mediumImpact});
}

TEST_F(Messenger, ActionRunsAndTheBannerStaysForItsOwnTime)
{
    int pressed = 0;
    QevMessenger::info(&context, "Update ready", MessageAction{"Retry", [&] { ++pressed; }});
    EXPECT_TRUE(host->hasAction());
    EXPECT_EQ(host->actionLabel(), "Retry");
    time.advance(1000);
    // Pressing the action runs the callback at once and neither hides the banner nor restarts its
    // time, which still ends at 1500.
    host->triggerAction();
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(host->shown());
    time.advance(500); // 1.5 s display time
    EXPECT_FALSE(host->shown());
}

TEST_F(Messenger, TimerOfAGoneContextDoesNothingButTheDisplayTimeStillEnds)
{
    auto shortLived = std::make_unique<QQuickItem>();
    shortLived->setParentItem(window.contentItem());
    QevMessenger::show(QevMessengerType::info, "Hello", shortLived.get(), Millis(1000));
    // The context dies while its banner is up. The host belongs to the window, so it can still end
    // the display at 1000.
    shortLived.reset();
    time.advance(999);
    EXPECT_TRUE(host->shown());
    time.advance(1);
    EXPECT_FALSE(host->shown());
}

TEST_F(Messenger, WithoutAnyContextTheMessageIsLoggedAndDropped)
{
    LogCapture log;
    QevMessenger::setRootContext(nullptr);
    // With no context passed and no root context to fall back on, the call returns 0, and it gives
    // no haptic either.
    EXPECT_EQ(QevMessenger::success(nullptr, "Lost"), 0);
    EXPECT_TRUE(log.contains("[QevMessenger] No context available to show message: Lost"));
    EXPECT_FALSE(host->present());
    EXPECT_TRUE(HapticRecord::kinds().empty());

    QevMessenger::setRootContext(&context);
    EXPECT_NE(QevMessenger::success(nullptr, "Found"), 0);
    EXPECT_EQ(currentText(), "Found");
    // The root context is static and would otherwise still refer to this fixture's item in later
    // tests.
    QevMessenger::setRootContext(nullptr);
}

TEST(MessengerTypes, TextForms)
{
    EXPECT_EQ(toString(QevMessengerType::success), "QevMessengerType.success");
    EXPECT_EQ(toString(QevMessengerType::warning), "QevMessengerType.warning");
}

} // namespace
