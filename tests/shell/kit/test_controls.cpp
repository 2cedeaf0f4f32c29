// The kit's controls in a shown window: clicks reach the controls inside tappable tiles, the
// code input sizes itself, lists scroll by touch but not by mouse drag, the themed controls
// follow the theme and the screen scale, and the theme follows the desktop.
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/desktop_color_scheme.h"
#include "l10n/region/money_format.h"
#include "shell/kit/screen_scale.h"

using namespace tv;

namespace {

using tv::testing::findItem;
using tv::testing::spin;

// The item's middle in window coordinates: the fixture parents its root to the window's content
// item, so scene and window positions agree. Rounded to whole pixels because the QTest mouse calls
// take a QPoint.
QPoint centreOf(QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// A window showing inline QML; fails the test on any QML warning.
class Shown : public ::testing::Test {
protected:
    // AppTheme is one instance for the whole process and keeps whatever mode the previous test
    // left. Going to light and finishing the transition lets a test compare colours straight away,
    // with no blended values in between.
    void SetUp() override
    {
        AppTheme::instance().setThemeMode("light");
        AppTheme::instance().finishTransition();
        window.resize(480, 640);
        window.show();
    }
    void TearDown() override
    {
        // The item goes before the warnings are taken, so a warning raised while it is being
        // destroyed fails the test too.
        root.reset();
        EXPECT_TRUE(warnings.take().isEmpty());
    }
    // Builds the QML, puts it in the window and lets the event loop run, so layout is settled on
    // return. The fixture owns the item and the returned pointer is borrowed. On bad QML it
    // records the error and returns null, so callers wrap the call in ASSERT_TRUE.
    QQuickItem *show(const QByteArray &qml)
    {
        QString error;
        root.reset(tv::testing::createItem(engine, qml, &error));
        // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(root) << error.toStdString();
        if (!root)
            return nullptr;
        // This sets the visual parent only; ownership stays with root.
        root->setParentItem(window.contentItem());
        // Comes before the expectations ask ScreenScale for sizes, so that they and the controls
        // work from the same scale.
        ScreenScale::update(&window);
        spin();
        return root.get();
    }
    // Searches below the current root, so it is meant to be used after show() has succeeded.
    QQuickItem *item(const char *name) { return findItem(root.get(), QString::fromLatin1(name)); }
    // A touch screen for this test alone (QTest leaves the device it makes to the caller).
    QPointingDevice *touchDevice()
    {
        // Made on first use and then kept, so several gestures in one test come from the same
        // device.
        if (!touch)
            touch.reset(QTest::createTouchDevice());
        return touch.get();
    }

    // Members are destroyed in reverse order: the touch device and root go first, then the window
    // and the engine, and this catcher last. Keep root below the engine and the window it depends
    // on.
    tv::testing::WarningCatcher warnings;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    std::unique_ptr<QPointingDevice> touch;
};

// The parameter is the QML of one tile. It has to name itself "tile", hold an AppSwitch named
// "inner", and raise parent.taps in its tapCallback, since the test looks for just these.
class TappableTiles : public Shown, public ::testing::WithParamInterface<const char *> {};

// The switch is clicked first and must turn on without the tile counting a tap. Then the tile is
// clicked near its left end, away from the switch, and must count exactly one.
TEST_P(TappableTiles, InnerControlsGetTheirOwnClicks)
{
    // The tile's source is pasted between the two halves of a Column, which makes the Column both
    // the tile's parent and the test's root. That is why parent.taps in the tile is the property
    // read from root below.
    ASSERT_TRUE(show(QByteArray(R"(
        Column {
            property int taps: 0
            width: 400
            )") + GetParam()
                     + R"(
        })"));
    QQuickItem *inner = item("inner");
    QQuickItem *tile = item("tile");
    ASSERT_TRUE(inner && tile);
    // The click is sent to the window and not to the switch, so Qt Quick's own delivery decides
    // whether the switch or the tile around it gets it.
    QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(inner));
    spin();
    EXPECT_TRUE(inner->property("checked").toBool());
    EXPECT_EQ(root->property("taps").toInt(), 0);
    // Elsewhere on the tile the tile's own tap still runs.
    QTest::mouseClick(&window, Qt::LeftButton, {}, tile->mapToScene(QPointF(30, tile->height() / 2)).toPoint());
    spin();
    // One, not two: this also rules out that the first click reached the tile late.
    EXPECT_EQ(root->property("taps").toInt(), 1);
    EXPECT_TRUE(inner->property("checked").toBool());
}

// The switch sits in the card as ordinary content in the first case. In the other two it comes
// through the trailing Component, so the tile itself creates it.
INSTANTIATE_TEST_SUITE_P(Kinds, TappableTiles,
                         ::testing::Values(
                             R"(AppCard {
               objectName: "tile"; width: 400
               tapCallback: function () { parent.taps++ }
               Item { width: parent.width; height: 40
                      AppSwitch { objectName: "inner"; anchors.right: parent.right } }
           })",
                             R"(IconListTile {
               objectName: "tile"; width: 400; title: "Auto connect"
               tapCallback: function () { parent.taps++ }
               trailing: Component { AppSwitch { objectName: "inner" } }
           })",
                             R"(MenuEntryTile {
               objectName: "tile"; width: 400; title: "Dark mode"
               tapCallback: function () { parent.taps++ }
               trailing: Component { AppSwitch { objectName: "inner" } }
           })"));

// The Column here has no width to hand down, so the input must bring its own size and not shrink
// its boxes.
TEST_F(Shown, CodeInputInAColumnKeepsFullSizeBoxes)
{
    ASSERT_TRUE(show(R"(Column { VerificationCodeInput { objectName: "code" } })"));
    QQuickItem *code = item("code");
    QQuickItem *box = item("code-field-0");
    ASSERT_TRUE(code && box);
    // Read after show() has updated the scale. With a unit of 1 the width expected below is 252 +
    // 8 + 20 + 16 + 32 = 328.
    const qreal unit = ScreenScale::size(1);
    // Six boxes of 42, two gaps of 2 per group, the bar of 20 with 8 each side, padding 16.
    EXPECT_NEAR(code->width(), unit * (6 * 42 + 4 * 2 + 20 + 2 * 8 + 2 * 16), 0.5);
    // Measured in the scene and not by the box's own width, so that a scale applied by an item
    // around the box would show up as a smaller box.
    const QRectF boxInScene = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
    EXPECT_NEAR(boxInScene.width(), unit * 42, 0.5);
    EXPECT_NEAR(boxInScene.height(), unit * 56, 0.5);
}

// A list of 40 rows of 50 in a 300 high view.
const char *const kList = R"(
    AppBuilderListView {
        objectName: "list"
        width: 300; height: 300
        model: 40
        delegate: Rectangle {
            width: 300; height: 50
            objectName: "row-" + index
            property int clicks: 0
            MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
        }
    })";

// Presses at from and moves by dy in twelve steps, but does not lift the finger. Callers read the
// list in mid-drag and then have to send the release themselves, at from plus dy.
void touchDrag(QQuickWindow &window, QPointingDevice *device, QPoint from, int dy)
{
    // The sequence object is a temporary that sends its event when it is destroyed at the end of
    // the statement, so each press or move goes out on its own.
    QTest::touchEvent(&window, device).press(0, from, &window);
    spin(1);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on dy. With dy = -200 the
        // first move is at -200 / 12 = -16, cut to a whole pixel, and the twelfth at -200.
        QTest::touchEvent(&window, device).move(0, from + QPoint(0, dy * i / steps), &window);
        // Touch points carry real timestamps, and Flickable tells a drag from a tap by them:
        // the finger moves at a human pace. A slower machine only makes the moves slower.
        QTest::qWait(20);
    }
}

// Makes the same 200 pixel upward drag twice, by mouse and then by touch, with a plain click
// between them. The list must stay put, count the click, and then scroll.
TEST_F(Shown, MouseButtonDoesNotDragScrollButTouchDoesAndClicksStillLand)
{
    ASSERT_TRUE(show(kList));
    QQuickItem *list = item("list");
    ASSERT_TRUE(list);
    const QPoint start(150, 250);

    QTest::mousePress(&window, Qt::LeftButton, {}, start);
    // While the mouse button is down the list is not interactive, which is what keeps Flickable
    // from turning the moves into a scroll. The release has to switch it back on, as checked
    // below, or touch would stop working too.
    EXPECT_FALSE(list->property("interactive").toBool());
    // Twenty moves from 240 to 50, many times the distance a drag needs to begin, so a list that
    // could be dragged by mouse would have moved.
    for (int y = 240; y >= 50; y -= 10)
        QTest::mouseMove(&window, QPoint(150, y));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(150, 50));
    spin();
    EXPECT_EQ(list->property("contentY").toReal(), 0);
    EXPECT_TRUE(list->property("interactive").toBool());

    // The list is still at its top, so y 25 is the middle of the first 50 high row. The handling
    // of the press must not swallow the row's click.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(150, 25));
    spin();
    EXPECT_EQ(item("row-0")->property("clicks").toInt(), 1);

    QPointingDevice *touch = touchDevice();
    touchDrag(window, touch, start, -200);
    // Not the full 200, because part of the finger's way is used up before Flickable takes the
    // touch for a drag.
    EXPECT_GT(list->property("contentY").toReal(), 100);
    QTest::touchEvent(&window, touch).release(0, start + QPoint(0, -200), &window);
    spin();
}

// Pull-to-refresh reads the raw mouse: a list that ignores mouse drags still lets it open.
TEST_F(Shown, MouseDragStillOpensPullToRefreshAroundAList)
{
    // The list's source is nested as the content of PullToRefresh, and the closing brace is added
    // after it.
    ASSERT_TRUE(show(QByteArray(R"(PullToRefresh { objectName: "pull"; width: 300; height: 300
        )") + kList + "}"));
    QQuickItem *pull = item("pull");
    ASSERT_TRUE(pull);
    const QPoint start(150, 40);
    QTest::mousePress(&window, Qt::LeftButton, {}, start);
    for (int dy = 10; dy <= 200; dy += 10)
        QTest::mouseMove(&window, start + QPoint(0, dy));
    // Read before the release, while the pull is still held open. The mouse has gone down 200
    // pixels by now.
    EXPECT_GT(pull->property("pullDistance").toReal(), 80);
    // The whole movement went to the pull; the list under the mouse has not moved.
    EXPECT_EQ(item("list")->property("contentY").toReal(), 0);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, start + QPoint(0, 200));
    spin();
}

TEST_F(Shown, EdgeDampedPhysicsLetsADragPastTheTopFollowAtHalfSpeed)
{
    // Adds a physics line right after the model line, so this list differs from the shared one in
    // that property alone.
    ASSERT_TRUE(show(QByteArray(kList).replace("model: 40", "model: 40\n        physics: EdgeDampedScrollPhysics {}")));
    QQuickItem *list = item("list");
    ASSERT_TRUE(list);
    QPointingDevice *touch = touchDevice();
    const QPoint start(150, 50);
    touchDrag(window, touch, start, 120);
    // The first steps go to the drag threshold; beyond it the content follows at half speed.
    const qreal overshoot = -list->property("contentY").toReal();
    // The finger went 120 down, so half speed allows 60 at most. More than 30 means that over 60
    // pixels of its way were followed, which leaves room for the threshold.
    EXPECT_GT(overshoot, 30);
    EXPECT_LE(overshoot, 60);
    QTest::touchEvent(&window, touch).release(0, start + QPoint(0, 120), &window);
    // Let go, the list springs back to its top (Flickable's rebound runs on real time).
    EXPECT_TRUE(QTest::qWaitFor([list] { return list->property("contentY").toReal() == 0; }, 5000));

    // Without the physics the list stops at its top.
    list->setProperty("physics", QVariant::fromValue<QObject *>(nullptr));
    // The wait above made sure that the list is back at 0, so this drag starts from the same place
    // as the first.
    touchDrag(window, touch, start, 120);
    // Checked with the finger still down, so a rebound after the release cannot hide an overshoot.
    EXPECT_EQ(list->property("contentY").toReal(), 0);
    QTest::touchEvent(&window, touch).release(0, start + QPoint(0, 120), &window);
    spin();
}

// Reads a colour by property name. A property that does not exist gives an invalid QColor, which
// equals no valid theme colour, so a comparison for equality fails cleanly. The item itself must
// not be null.
QColor colorOf(QQuickItem *item, const char *property = "color") { return item->property(property).value<QColor>(); }

// The expected values are asked from AppTheme and ScreenScale and not written out, so a new
// palette or another screen scale does not break the test. What it pins down is which theme colour
// each part uses.
TEST_F(Shown, ThemedControlsDrawFromTheThemeAndTheScale)
{
    ASSERT_TRUE(show(R"(
        Column {
            width: 400
            AppButton { objectName: "filled"; text: "Connect" }
            AppButton { objectName: "outlined"; text: "Details"; kind: "outlined" }
            AppButton { objectName: "textButton"; text: "Skip"; kind: "text" }
            AppButton { objectName: "disabled"; text: "Off"; enabled: false }
            AppSwitch { objectName: "on"; checked: true }
            AppSwitch { objectName: "off" }
            AppProgressBar { objectName: "progress"; width: 200; value: 0.25 }
            AppDivider { objectName: "divider" }
            AppChip { objectName: "chip"; label: "Fastest"; selected: true }
            AppBar { objectName: "bar"; title: "Settings" }
        })"));
    AppTheme &theme = AppTheme::instance();
    // A button's background is an item held in a property, so it is read from there and not looked
    // up by object name.
    auto background = [this](const char *name) { return item(name)->property("background").value<QQuickItem *>(); };

    QQuickItem *filled = item("filled");
    EXPECT_EQ(colorOf(background("filled")), theme.primary());
    EXPECT_EQ(background("filled")->property("radius").toReal(), ScreenScale::size(18));
    EXPECT_GE(filled->height(), ScreenScale::size(48));
    EXPECT_EQ(colorOf(findItem(filled, "app-button-label")), theme.onPrimary());
    EXPECT_EQ(findItem(filled, "app-button-label")->property("font").value<QFont>().weight(), QFont::Bold);
    EXPECT_EQ(colorOf(background("outlined")), QColor(Qt::transparent));
    // The border is a grouped property: the first read gives an object, the second that object's
    // colour.
    EXPECT_EQ(background("outlined")->property("border").value<QObject *>()->property("color").value<QColor>(),
              theme.outlinedButtonBorder());
    EXPECT_EQ(background("textButton")->property("radius").toReal(), ScreenScale::size(14));
    EXPECT_EQ(colorOf(findItem(item("textButton"), "app-button-label")), theme.primary());
    EXPECT_NE(colorOf(background("disabled")), theme.primary());

    EXPECT_EQ(colorOf(findItem(item("on"), "app-switch-track")), theme.switchTrackOn());
    EXPECT_EQ(colorOf(findItem(item("on"), "app-switch-thumb")), theme.primary());
    EXPECT_EQ(colorOf(findItem(item("off"), "app-switch-track")), theme.switchTrackOff());
    EXPECT_EQ(colorOf(findItem(item("off"), "app-switch-thumb")), theme.surface());

    EXPECT_EQ(colorOf(findItem(item("progress"), "app-progress-track")), theme.progressTrack());
    QQuickItem *bar = findItem(item("progress"), "app-progress-bar");
    EXPECT_EQ(colorOf(bar), theme.primary());
    // A quarter of the 200 wide track is 50.
    EXPECT_NEAR(bar->width(), 200 * 0.25, 0.5);

    EXPECT_EQ(colorOf(item("divider")), theme.divider());
    // One pixel without ScreenScale, unlike the heights of the button and the bar: the line does
    // not grow with the screen.
    EXPECT_EQ(item("divider")->height(), 1);
    EXPECT_EQ(item("divider")->width(), 400);

    EXPECT_EQ(colorOf(item("chip")), theme.chipSelectedBackground());
    // A radius of half the height makes the chip's ends full half circles.
    EXPECT_EQ(item("chip")->property("radius").toReal(), item("chip")->height() / 2);

    QQuickItem *title = findItem(item("bar"), "app-bar-title");
    EXPECT_EQ(item("bar")->height(), ScreenScale::size(56));
    // The column is 400 wide and starts at x 0, so a centred title has its middle at 200.
    EXPECT_NEAR(title->mapToScene(QPointF(title->width() / 2, 0)).x(), 200, 0.5);
    EXPECT_EQ(colorOf(title), theme.onSurface());

    // The colours follow a change of theme.
    theme.setThemeMode("dark");
    theme.finishTransition();
    spin();
    // Compared with the dark scheme itself. Comparing with the theme's getter would also pass if
    // the theme had never changed.
    EXPECT_EQ(colorOf(background("filled")), ColorScheme::darkScheme().primary);
    EXPECT_EQ(colorOf(findItem(item("off"), "app-switch-thumb")), ColorScheme::darkScheme().surface);
    // The theme instance outlives this test, so it is put back to light.
    theme.setThemeMode("light");
    theme.finishTransition();
}

// Relative luminance of a colour, 0 for black to 1 for white. Each channel is made linear before
// weighting, because sRGB values are not proportional to light.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top whichever argument it is, so the order does not matter. Equal
// colours give 1, and black on white gives 1.05 / 0.05 = 21.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Shown, SelectedFilterChipLabelReadsInBothThemes)
{
    ASSERT_TRUE(show(R"(Item { FilterChipButton { objectName: "chip"; label: "Paid"; selected: true } })"));
    // An invalid QColor means that no exact colour is expected: the dark case checks the contrast
    // alone.
    const struct {
        const char *mode;
        QColor label;
    } cases[] = {{"light", QColor("#075A4C")}, {"dark", QColor()}};
    for (const auto &c : cases) {
        AppTheme::instance().setThemeMode(c.mode);
        AppTheme::instance().finishTransition();
        // The wait below looks at the chip's first child item, so that child has to stay the one
        // that carries the label's colour.
        QQuickItem *chip = item("chip");
        // Let the 200 ms colour behaviour finish.
        EXPECT_TRUE(QTest::qWaitFor(
            [chip] { return colorOf(chip->childItems().at(0)) == AppTheme::instance().filterChipSelectedLabel(); }, 2000))
            << c.mode;
        const QColor label = AppTheme::instance().filterChipSelectedLabel();
        if (c.label.isValid()) {
            EXPECT_EQ(label, c.label) << c.mode;
        }
        // The fill is computed from the theme and not read from the chip. If the control's tint
        // changes, the 0.15 here has to change with it.
        const QColor fill = AppTheme::mix(AppTheme::instance().surface(), AppTheme::instance().primary(), 0.15);
        // 4.5 is the usual WCAG minimum contrast for text of normal size.
        EXPECT_GE(contrast(label, fill), 4.5) << c.mode;
    }
    AppTheme::instance().setThemeMode("light");
    AppTheme::instance().finishTransition();
}

// 1234 cents become 12.34. The text is read right after each change of prefix, with no spin
// between, so the binding must update at once.
TEST_F(Shown, MoneyTextsFollowTheAudPrefix)
{
    ASSERT_TRUE(show(R"(Text { objectName: "price"; text: Kit.formatAudCents(1234, Kit.audPrefix) })"));
    EXPECT_EQ(root->property("text").toString(), "A$12.34");
    // This prefix brings its own trailing space; the formatter puts nothing between the prefix and
    // the amount.
    setAudPrefix(QString::fromUtf8("澳元 "));
    EXPECT_EQ(root->property("text").toString(), QString::fromUtf8("澳元 12.34"));
    // The prefix is set by a free function and outlasts the test, so the value it began with is
    // restored.
    setAudPrefix(QStringLiteral("A$"));
    EXPECT_EQ(root->property("text").toString(), "A$12.34");
}

TEST(SystemThemeMode, FollowsTheDesktopPaletteAndItsChanges)
{
    AppTheme &theme = AppTheme::instance();
    // The palette belongs to the whole application, so it is kept here and put back at the end.
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#202124"));
    dark.setColor(QPalette::WindowText, QColor("#E8EAED"));

    theme.setThemeMode("system");
    theme.finishTransition();
    // Relies on the test run starting with a light palette.
    EXPECT_FALSE(theme.isDark());
    QGuiApplication::setPalette(dark);
    // No spin after setPalette: the theme has to notice the change at once.
    EXPECT_TRUE(theme.systemDark());
    EXPECT_TRUE(theme.isDark());
    // The mode flips immediately, but the colours travel there, so the transition is ended before
    // primary is compared.
    theme.finishTransition();
    EXPECT_EQ(theme.primary(), ColorScheme::darkScheme().primary);

    // An explicit mode wins over the desktop.
    theme.setThemeMode("light");
    EXPECT_FALSE(theme.isDark());

    QGuiApplication::setPalette(original);
    EXPECT_FALSE(theme.systemDark());
    theme.finishTransition();
}

// First the reading of portal values, then the precedence, tried in both directions: a light
// preference over a dark palette, and a dark one over a light palette.
TEST(SystemThemeMode, ThePortalsPreferenceWinsOverThePalette)
{
    // 1 is dark and 2 is light, also when wrapped in one or two layers of QDBusVariant. Other
    // numbers, a string "1" and an empty value count as no preference, so the type matters as well
    // as the value.
    const struct {
        QVariant value;
        DesktopPreference preference;
    } values[] = {
        {QVariant(1u), DesktopPreference::dark},
        {QVariant::fromValue(QDBusVariant(QVariant(2u))), DesktopPreference::light},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u))))), DesktopPreference::dark},
        {QVariant(0u), DesktopPreference::none},
        {QVariant(7u), DesktopPreference::none},
        {QVariant(QStringLiteral("1")), DesktopPreference::none},
        {QVariant(), DesktopPreference::none},
    };
    for (const auto &v : values)
        EXPECT_EQ(preferenceFromPortalValue(v.value), v.preference) << qPrintable(v.value.toString());

    AppTheme &theme = AppTheme::instance();
    DesktopColorScheme *desktop = theme.desktopColorScheme();
    ASSERT_TRUE(desktop);
    theme.setThemeMode("system");
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#202124"));
    dark.setColor(QPalette::WindowText, QColor("#E8EAED"));
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(theme.isDark());
    desktop->setPortalPreference(DesktopPreference::light);
    EXPECT_FALSE(theme.isDark());
    // Taking the palette back to light first means that the dark result below can come only from
    // the preference.
    QGuiApplication::setPalette(original);
    desktop->setPortalPreference(DesktopPreference::dark);
    EXPECT_TRUE(theme.isDark());
    desktop->setPortalPreference(DesktopPreference::none); // back to the (light) palette
    EXPECT_FALSE(theme.isDark());
    theme.setThemeMode("light");
    theme.finishTransition();
}

} // namespace
