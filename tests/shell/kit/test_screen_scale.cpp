/*
 * Feeds window sizes to ScreenScale and checks the device class, the scale and the lengths derived
 * from them. These values are static and shared by the whole process, so a test that reads them
 * calls update first and relies on nothing an earlier test left behind. A table covers typical
 * windows, and separate tests cover class boundaries, insets and text scale. The last test goes
 * through a real QQuickWindow and a QML binding.
 */
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "kit_test_support.h"
#include "shell/kit/screen_scale.h"

using namespace tv;

namespace {

// The inputs are the window and the system text scale; the rest is expected output, where size24,
// font14 and icon20 are the results for 24, 14 and 20. For 1280 by 800 the scale is 1280 / 1440 =
// 0.8889, so 24 becomes 21.33. On the phone the floor of 0.85 gives 20.4. The base unit is a
// hundredth of the shorter side: 375 gives 3.75.
struct WindowCase {
    const char *name;
    qreal width, height, textScale;
    DeviceType device;
    ScreenSize size;
    bool landscape;
    qreal scale;
    qreal size24, font14, icon20, spacing, baseUnit;
};

// Negative expectations mean "not checked for this window".
const WindowCase kCases[] = {
    {"desktop design size", 1440, 900, 1, DeviceType::desktop, ScreenSize::xxlarge, true, 1.0, 24, 15.4, 20, 24, 9},
    {"small desktop", 1280, 800, 1, DeviceType::desktop, ScreenSize::xxlarge, true, 0.888889, 21.333333, 13.688889, -1, 24, 8},
    {"large desktop hits caps", 2880, 1800, 1, DeviceType::desktop, ScreenSize::xxlarge, true, 2.0, 48, 16.8, 30, 24, 18},
    {"tablet floor", 1000, 700, 1, DeviceType::tablet, ScreenSize::xlarge, true, 0.9, 21.6, -1, -1, 35, 7},
    {"phone floor", 375, 667, 1, DeviceType::mobile, ScreenSize::small, false, 0.85, 20.4, 13.461538, 15.3, 15, 3.75},
    {"system text scale 1.5", 1440, 900, 1.5, DeviceType::desktop, ScreenSize::xxlarge, true, 1.0, 24, 12.32, -1, 24, 9},
};

class ScreenScaleTable : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ScreenScaleTable, ClassifiesAndScalesTheWindow)
{
    const WindowCase &c = GetParam();
    ScreenScale::update(c.width, c.height, c.textScale);
    EXPECT_EQ(ScreenScale::deviceType(), c.device);
    EXPECT_EQ(ScreenScale::screenSize(), c.size);
    EXPECT_EQ(ScreenScale::isLandscape(), c.landscape);
    // Exactly one of the three device flags may be set.
    EXPECT_EQ(int(ScreenScale::isMobile()) + int(ScreenScale::isTablet()) + int(ScreenScale::isDesktop()), 1);
    EXPECT_NEAR(ScreenScale::scale(), c.scale, 1e-4);
    EXPECT_NEAR(ScreenScale::size(24), c.size24, 1e-3);
    // Only the font and icon columns use the negative mark; the other values are compared for
    // every window.
    if (c.font14 >= 0) {
        EXPECT_NEAR(ScreenScale::fontSize(14), c.font14, 1e-3);
    }
    if (c.icon20 >= 0) {
        EXPECT_NEAR(ScreenScale::iconSize(20), c.icon20, 1e-3);
    }
    EXPECT_NEAR(ScreenScale::spacing(), c.spacing, 1e-3);
    EXPECT_NEAR(ScreenScale::baseUnit(), c.baseUnit, 1e-3);
}

// GoogleTest allows only letters, digits and underscores in these names, so "system text scale
// 1.5" becomes "system_text_scale_1_5". The names must still differ after that.
INSTANTIATE_TEST_SUITE_P(Windows, ScreenScaleTable, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

struct Boundary {
    qreal width;
    DeviceType device;
    ScreenSize size;
};

TEST(ScreenScale, EachBoundaryBelongsToTheUpperClass)
{
    // Each pair has a width just below a limit and the limit itself. 600 and 1200 change the
    // device as well as the size; 360, 412 and 840 change the size only.
    const Boundary cases[] = {
        {359.9, DeviceType::mobile, ScreenSize::compact}, {360, DeviceType::mobile, ScreenSize::small},
        {411.9, DeviceType::mobile, ScreenSize::small},   {412, DeviceType::mobile, ScreenSize::medium},
        {599.9, DeviceType::mobile, ScreenSize::medium},  {600, DeviceType::tablet, ScreenSize::large},
        {839.9, DeviceType::tablet, ScreenSize::large},   {840, DeviceType::tablet, ScreenSize::xlarge},
        {1199.9, DeviceType::tablet, ScreenSize::xlarge}, {1200, DeviceType::desktop, ScreenSize::xxlarge},
    };
    for (const Boundary &b : cases) {
        // The height is above all the widths, so the width is the shorter side throughout.
        ScreenScale::update(b.width, 2000);
        EXPECT_EQ(ScreenScale::deviceType(), b.device) << b.width;
        EXPECT_EQ(ScreenScale::screenSize(), b.size) << b.width;
    }
}

TEST(ScreenScale, TextFormsNameTheEnumeration)
{
    EXPECT_EQ(toString(DeviceType::mobile), "DeviceType.mobile");
    EXPECT_EQ(toString(DeviceType::desktop), "DeviceType.desktop");
    EXPECT_EQ(toString(ScreenSize::compact), "ScreenSize.compact");
    EXPECT_EQ(toString(ScreenSize::xxlarge), "ScreenSize.xxlarge");
}

TEST(ScreenScale, SquareWindowIsPortrait)
{
    // Landscape needs a width strictly greater than the height.
    ScreenScale::update(500, 500);
    EXPECT_FALSE(ScreenScale::isLandscape());
}

TEST(ScreenScale, InsetsFollowTheDeviceRules)
{
    // Desktop never goes below the design value.
    ScreenScale::update(1280, 800);
    // Scaled plainly, 16 would be 16 * 0.8889 = 14.22; on the desktop it is held at 16.
    EXPECT_DOUBLE_EQ(ScreenScale::allInsets(16).left, 16);
    const ScaledInsets sym = ScreenScale::symmetricInsets(16, 8);
    EXPECT_DOUBLE_EQ(sym.left, 16);
    EXPECT_DOUBLE_EQ(sym.top, 8);
    // Per-side insets take the plain scaled length, below the design value here.
    EXPECT_NEAR(ScreenScale::onlyInsets(0, 0, 0, 16).bottom, 14.2222, 1e-3);

    // Phone in landscape: scale 0.85 and the landscape factors on top of size's 0.9.
    ScreenScale::update(590, 300);
    EXPECT_TRUE(ScreenScale::isMobile() && ScreenScale::isLandscape());
    // 10 * 0.85 * 0.9 = 7.65, and the insets below start from this value: 7.65 * 0.8 = 6.12 on all
    // sides, 7.65 * 0.9 = 6.885 at the left and 7.65 * 0.7 = 5.355 at the top.
    EXPECT_NEAR(ScreenScale::size(10), 7.65, 1e-6);
    EXPECT_NEAR(ScreenScale::allInsets(10).top, 6.12, 1e-6);
    const ScaledInsets land = ScreenScale::symmetricInsets(10, 10);
    EXPECT_NEAR(land.left, 6.885, 1e-6);
    EXPECT_NEAR(land.top, 5.355, 1e-6);
    EXPECT_NEAR(ScreenScale::iconSize(20), 20 * 0.85 * 0.85, 1e-6);
}

TEST(ScreenScale, TextScaledFontFollowsTheSystemScaleOffDesktop)
{
    ScreenScale::update(1000, 700, 1.5);
    // The system scale of 1.5 is limited to the given maximum of 1.3.
    EXPECT_NEAR(ScreenScale::textScaledFontSize(14, 1.3), ScreenScale::fontSize(14) * 1.3, 1e-9);
    EXPECT_NEAR(ScreenScale::textScaledFontSize(14, 0.5), ScreenScale::fontSize(14), 1e-9); // maximum never below 1
    // On the desktop the same system scale adds no factor.
    ScreenScale::update(1440, 900, 1.5);
    EXPECT_NEAR(ScreenScale::textScaledFontSize(14, 1.3), ScreenScale::fontSize(14), 1e-9);
}

TEST(ScreenScale, QmlBindingsFollowUpdatesFromTheWindow)
{
    QQmlEngine engine;
    QString error;
    std::unique_ptr<QQuickItem> item(tv::testing::createItem(engine, "Item { width: ScreenScale.metrics.size(24) }", &error));
    ASSERT_TRUE(item) << error.toStdString();
    QQuickWindow window;
    window.resize(1440, 900);
    item->setParentItem(window.contentItem());
    // The item must already be in the window, since the size is taken from there. At 1440 by 900
    // the scale is 1, and the binding made earlier gives 24.
    ASSERT_TRUE(ScreenScale::update(item.get()));
    EXPECT_DOUBLE_EQ(item->width(), 24);
    // The window is followed from then on.
    window.resize(2880, 1800);
    EXPECT_DOUBLE_EQ(item->width(), 48);
    // The window is declared after the item and so destroyed first, while the unique_ptr still
    // owns the item. Taking the item out of the window's tree keeps the two lifetimes apart.
    item->setParentItem(nullptr);
}

} // namespace
