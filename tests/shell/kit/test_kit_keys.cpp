// The kit's controls at the keyboard, with real key events on a window: each one a mouse can use
// is on Tab's path in reading order, shows the focus ring there (in both themes), and Enter,
// Return or Space acts as a click; a disabled or busy control does not act.
#include <gtest/gtest.h>

#include <memory>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "testkit/keyboard.h"

using namespace tv;
using tv::testing::findItem;
using tv::testing::spin;

namespace {

// Every tappable kit control, in reading order, each counting its own activations.
const QByteArray kControls = R"(
    Item {
        id: page
        width: 800; height: 900
        property var hits: ({})
        function hit(name) { const h = hits; h[name] = (h[name] || 0) + 1; hits = h }
        Column {
            x: 20; y: 20
            width: 360
            spacing: 12
            PageBackButton { objectName: "back"; callback: function() { page.hit("back") } }
            AppButton { objectName: "button"; text: "Go"; callback: function() { page.hit("button") } }
            PrimaryButton { objectName: "primary"; width: parent.width; label: "Go"; callback: function() { page.hit("primary") } }
            DialogActionButton { objectName: "dialog-action"; width: parent.width; label: "OK"; callback: function() { page.hit("dialog-action") } }
            AppCard {
                objectName: "card"; width: parent.width
                tapCallback: function() { page.hit("card") }
                Text { text: "A card" }
            }
            MenuEntryTile { objectName: "menu"; width: parent.width; title: "Entry"; tapCallback: function() { page.hit("menu") } }
            CollapsibleSection { objectName: "section"; width: parent.width; title: "Section"; toggleCallback: function() { page.hit("section") } }
            FilterChipButton { objectName: "filter"; label: "Filter"; tapCallback: function() { page.hit("filter") } }
            AppChip { objectName: "chip"; label: "Chip"; tapCallback: function() { page.hit("chip") } }
            AppSwitch { objectName: "switch"; onToggled: page.hit("switch") }
            AppButton { objectName: "disabled"; text: "Off"; enabled: false; callback: function() { page.hit("disabled") } }
            PrimaryButton { objectName: "busy"; width: parent.width; label: "Busy"; loading: true; callback: function() { page.hit("busy") } }
        }
    })";

class KitKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        tv::testing::prepareEngine(engine);
        window.resize(800, 900);
        QString error;
        root.reset(tv::testing::createItem(engine, kControls, &error));
        ASSERT_TRUE(root) << error.toStdString();
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(tv::test::activate(&window));
        spin();
    }
    void TearDown() override
    {
        AppTheme::instance().setThemeMode("system");
        spin();
        root.reset();
    }
    int hits(const char *name) const { return root->property("hits").toMap().value(name).toInt(); }
    QQuickItem *item(const char *name) const { return findItem(root.get(), name); }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

const char *const kReadingOrder[] = {"back",    "button", "primary", "dialog-action", "card", "menu",
                                     "section", "filter", "chip",    "switch",        "busy"};

TEST_F(KitKeys, TabVisitsEveryControlInReadingOrderWithTheRingShowing)
{
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        spin();
        for (const char *name : kReadingOrder) {
            QTest::keyClick(&window, Qt::Key_Tab);
            spin();
            EXPECT_TRUE(tv::test::focusIsIn(&window, item(name)))
                << mode << ": " << name << " expected, focus on "
                << qPrintable(window.activeFocusItem() ? window.activeFocusItem()->objectName() : "nothing");
            EXPECT_TRUE(tv::test::focusShows(&window)) << mode << ": " << name;
        }
        // Shift+Tab walks back the same road; the disabled button is never on it.
        for (int i = int(std::size(kReadingOrder)) - 2; i >= 0; --i) {
            QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
            spin();
            EXPECT_TRUE(tv::test::focusIsIn(&window, item(kReadingOrder[i]))) << mode << ": back to " << kReadingOrder[i];
        }
        QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier); // off the first one, around the end
        spin();
    }
}

TEST_F(KitKeys, EnterReturnAndSpaceActAsAClick)
{
    for (const char *name : kReadingOrder) {
        if (QByteArray(name) == "busy")
            continue;
        ASSERT_TRUE(tv::test::tabTo(&window, item(name))) << name;
        int expected = 0;
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            QTest::keyClick(&window, key);
            spin();
            EXPECT_EQ(hits(name), ++expected) << name << " key " << key;
        }
    }
    // The switch flipped three times.
    EXPECT_TRUE(item("switch")->property("checked").toBool());
    // A busy button keeps the focus (so Tab goes on from it) and ignores the keys.
    ASSERT_TRUE(tv::test::tabTo(&window, item("busy")));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(&window, key);
    spin();
    EXPECT_EQ(hits("busy"), 0);
    EXPECT_TRUE(tv::test::focusIsIn(&window, item("busy")));
}

// A click does not move the focus to a tap area, so the ring marks only the keyboard's place.
TEST_F(KitKeys, AClickShowsNoRing)
{
    QQuickItem *card = item("menu");
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                      card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    spin();
    EXPECT_EQ(hits("menu"), 1);
    EXPECT_FALSE(tv::test::focusShows(&window));
}

} // namespace
