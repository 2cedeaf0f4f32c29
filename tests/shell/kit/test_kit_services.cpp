/*
 * Drives the kit's tap throttle, haptic record and theme on a virtual clock, so intervals and
 * cross-fades are checked to the millisecond without waiting. The throttle tests share a fixture
 * that clears process-wide state first, because the throttle is reached through static calls. The
 * theme is a single shared instance as well, so its fade test first sets a known mode and ends any
 * running transition before it measures.
 */
#include <gtest/gtest.h>

#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/haptics.h"
#include "shell/kit/tap_throttle.h"
#include "testkit/process_state.h"

using namespace tv;

namespace {

class TapThrottleTest : public ::testing::Test {
protected:
    void SetUp() override { test::resetProcessState(); }
    tv::testing::VirtualTime time;
};

TEST_F(TapThrottleTest, RefusesRepeatsWithinTheIntervalWithoutExtendingIt)
{
    EXPECT_TRUE(TapThrottle::allow("login_button"));
    time.advance(499);
    // Had the refused tap at 499 restarted the interval, the tap at 500 would be refused too.
    EXPECT_FALSE(TapThrottle::allow("login_button")); // refused: the window still ends at 500
    time.advance(1);
    EXPECT_TRUE(TapThrottle::allow("login_button"));
    // The tap accepted at 500 opens an interval of its own.
    EXPECT_FALSE(TapThrottle::allow("login_button"));
}

TEST_F(TapThrottleTest, KeysAndIntervalsAreIndependent)
{
    EXPECT_TRUE(TapThrottle::allow("a"));
    EXPECT_TRUE(TapThrottle::allow("b"));
    EXPECT_TRUE(TapThrottle::allow("resend_code_button", Millis(1000)));
    time.advance(600);
    // At 600 the default interval of 500 is over for "a", while the key given 1000 still has 400
    // to go.
    EXPECT_TRUE(TapThrottle::allow("a"));
    EXPECT_FALSE(TapThrottle::allow("resend_code_button", Millis(1000)));
    time.advance(400);
    EXPECT_TRUE(TapThrottle::allow("resend_code_button", Millis(1000)));
}

TEST_F(TapThrottleTest, WallClockChangesNeitherBlockNorRelease)
{
    EXPECT_TRUE(TapThrottle::allow("logout_button"));
    // A clock set back an hour must not keep the button blocked...
    time.clock.setWallTime(time.clock.now().addMillis(-3600 * 1000));
    // The interval must follow elapsed time: 500 ms have passed since the first tap, though the
    // wall clock reads almost an hour earlier.
    time.advance(500);
    EXPECT_TRUE(TapThrottle::allow("logout_button"));
    // ...and one set forward must not let a double tap through.
    time.clock.setWallTime(time.clock.now().addMillis(3600 * 1000));
    EXPECT_FALSE(TapThrottle::allow("logout_button"));
}

TEST(Haptics, FourCallsAreFourKinds)
{
    // No fixture resets the record here, so calls left by other tests would show up in the list.
    HapticRecord::clear();
    tapFeedback();
    selectionFeedback();
    warningFeedback();
    errorFeedback();
    EXPECT_EQ(HapticRecord::kinds(),
              (std::vector<HapticKind>{HapticKind::lightImpact, HapticKind::selectionClick, HapticKind::mediumImpact,
                                       HapticKind::heavyImpact}));
}

TEST(AppTheme, SchemesAndTheirDerivedSettings)
{
    const ColorScheme &light = ColorScheme::lightScheme();
    const ColorScheme &dark = ColorScheme::darkScheme();
    EXPECT_EQ(light.primary, QColor("#008CA8"));
    EXPECT_EQ(dark.primary, QColor("#4BDCEC"));
    EXPECT_EQ(light.pageBackground, QColor("#F2F7FB"));
    EXPECT_EQ(dark.pageBackground, QColor("#091A28"));
    EXPECT_EQ(light.messageBarBackground, QColor("#061F35"));
    EXPECT_EQ(dark.messageBarText, QColor("#091A28"));
    EXPECT_EQ(dark.error, QColor("#FFB4AB"));
    EXPECT_EQ(dark.onError, QColor("#000000"));
}

TEST(AppTheme, BrightnessChangeCrossFadesOverTwoHundredMilliseconds)
{
    tv::testing::VirtualTime time;
    AppTheme &theme = AppTheme::instance();
    theme.setThemeMode("light");
    theme.finishTransition();
    ASSERT_EQ(theme.surface(), QColor("#FFFFFF"));

    theme.setThemeMode("dark");
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.surface(), QColor("#FFFFFF")); // nothing drawn differently yet
    time.advance(100);
    const QColor mid = theme.surface();
    // Halfway through the fade, red lies midway between 0xFF (1.0) and 0x0A (about 0.04), so near
    // 0.52.
    EXPECT_NEAR(mid.redF(), (1.0 + 0x0A / 255.0) / 2, 0.05);
    EXPECT_NE(mid, QColor("#0A263A"));
    time.advance(120);
    EXPECT_FALSE(theme.isAnimating());
    // Comparing rgb() looks at 8 bits per channel, so the finer components a blended QColor can
    // carry do not matter.
    EXPECT_EQ(theme.surface().rgb(), QColor("#0A263A").rgb());
    EXPECT_EQ(theme.tertiary(), theme.secondary()); // no tertiary role of its own

    // "system" follows the platform's brightness.
    theme.setThemeMode("system");
    theme.setSystemDark(false);
    theme.finishTransition();
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.surface().rgb(), QColor("#FFFFFF").rgb());
}

} // namespace
