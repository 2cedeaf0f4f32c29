// Desktop input on the kit's views through the window, as a user's wheel and keyboard reach
// them: wheel steps of a desktop size, keys that scroll whatever holds them, Escape on sheets.
#include <gtest/gtest.h>

#include <memory>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include "kit_test_support.h"
#include "shell/kit/app_scroll_behavior.h"

using namespace tv;
using tv::testing::findItem;
using tv::testing::spin;

namespace {

// Each test builds its own QML in an 800 by 600 window. The root sits at the window's origin, so
// the positions given to wheel() can be read straight off the QML layout.
class DesktopInput : public ::testing::Test {
protected:
    // Prepares the engine, creates the root from the QML and waits until the window is on screen
    // and active. Nothing may be sent to the window before this has returned.
    void build(const QByteArray &body)
    {
        tv::testing::prepareEngine(engine);
        window.resize(800, 600);
        QString error;
        root.reset(tv::testing::createItem(engine, body, &error));
        ASSERT_TRUE(root) << error.toStdString();
        root->setParentItem(window.contentItem());
        window.show();
        // The key tests need the window to be active, because Qt Quick gives active focus to items
        // of the active window.
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        spin();
    }
    void TearDown() override
    {
        // Lets pending events run while the items still exist, then drops the root ahead of the
        // window and the engine.
        spin();
        root.reset();
    }
    // One notch of a mouse wheel (no pixel delta) at a window position.
    void wheel(QPointF at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // 120 is the angle Qt reports for one notch. Positive notches turn the wheel up, towards
        // the start of the content, so -1 scrolls down and raises contentY.
        QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        // Sent and not posted: the event lives on the stack and is fully handled before this call
        // returns.
        QCoreApplication::sendEvent(&window, &event);
        spin();
    }
    // How far the named view is scrolled; the name must exist below the root.
    qreal y(const char *name) { return findItem(root.get(), name)->property("contentY").toReal(); }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

// A page (kit scroll view) holding a plain Flickable list that nobody gave the app's behaviour.
const QByteArray kPage = R"(
    Item {
        width: 800; height: 600
        PaddedScrollView {
            objectName: "page"
            anchors.fill: parent
            Column {
                width: parent.width
                Rectangle { width: parent.width; height: 100; color: "gray" }
                Flickable {
                    objectName: "list"
                    width: parent.width; height: 200
                    contentHeight: 2000
                    clip: true
                    Rectangle { width: 100; height: 2000; color: "teal" }
                }
                TextField { objectName: "field"; width: 200; text: "some text" }
                Rectangle { width: parent.width; height: 3000; color: "gray" }
            }
        }
    })";

TEST_F(DesktopInput, AWheelNotchMovesTheInnermostScrollViewADesktopStep)
{
    build(kPage);
    // The step depends on the height of the view that scrolls: 200 for the inner list here, 600
    // for the page further down.
    const qreal step = DesktopScrolling::wheelStep(200);
    EXPECT_GE(step, 100); // not the few pixels of Flickable's own flick
    // Over the inner list (y 116..316 inside the page's padding): the list moves, the page not.
    wheel(QPointF(50, 200), -1);
    // Exact equality after a short spin: a notch lands on its target and leaves no flick running
    // on.
    EXPECT_DOUBLE_EQ(y("list"), step);
    EXPECT_DOUBLE_EQ(y("page"), 0);
    wheel(QPointF(50, 200), -2);
    // One notch and then two more add up to three steps, counted from where the list stood.
    EXPECT_DOUBLE_EQ(y("list"), 3 * step);
    // Five notches up from three steps down would end two steps above the top.
    wheel(QPointF(50, 200), 5);
    EXPECT_DOUBLE_EQ(y("list"), 0); // clamped at the top, no bounce

    // Over the page outside the list: the page moves by one step of its own viewport.
    wheel(QPointF(50, 50), -1);
    // The pointer is over the gray bar above the list, so the page is the innermost view there,
    // and its own height of 600 sets the step.
    EXPECT_DOUBLE_EQ(y("page"), DesktopScrolling::wheelStep(600));
    // A list at its end hands the wheel on to the page around it.
    findItem(root.get(), "list")->setProperty("contentY", 1800);
    // The page was moved by the notch above, and the list moved up in the window with it.
    const qreal pageBefore = y("page");
    // With the page unscrolled, y 250 lies inside the list. Taking off the page's scroll keeps the
    // pointer on it. The list stands at 1800, its end, since 2000 of content less 200 of view
    // leaves no more.
    wheel(QPointF(50, 250 - pageBefore), -1);
    EXPECT_DOUBLE_EQ(y("list"), 1800);
    EXPECT_GT(y("page"), pageBefore);
}

// At first nothing has been given the focus, and the keys must still reach the page. Afterwards a
// focused text field must get End before the page does.
TEST_F(DesktopInput, KeysScrollThePageUnlessAnItemTakesThem)
{
    build(kPage);
    auto *page = findItem(root.get(), "page");
    // The largest contentY, where the bottom of the content meets the bottom of the view.
    const qreal max = page->property("contentHeight").toReal() - page->height();
    struct Case {
        Qt::Key key;
        qreal from;
        qreal to;
    };
    // A page key moves by the 600 high viewport less one line, so a line of the old view stays
    // visible. Up, PageUp and Home start further down, to have room to move.
    const Case cases[] = {
        {Qt::Key_Down, 0, DesktopScrolling::kLineStep},
        {Qt::Key_Up, 100, 100 - DesktopScrolling::kLineStep},
        {Qt::Key_PageDown, 0, 600 - DesktopScrolling::kLineStep},
        {Qt::Key_PageUp, 1000, 1000 - (600 - DesktopScrolling::kLineStep)},
        {Qt::Key_End, 0, max},
        {Qt::Key_Home, 900, 0},
    };
    for (const Case &c : cases) {
        // Each case sets its own start, so it does not depend on where the one before ended.
        page->setProperty("contentY", c.from);
        QTest::keyClick(&window, c.key);
        spin();
        EXPECT_DOUBLE_EQ(y("page"), c.to) << c.key;
    }
    // A text field with the focus keeps Home and End for its cursor.
    page->setProperty("contentY", 0);
    auto *field = findItem(root.get(), "field");
    // The text has nine characters, so End takes the cursor from 4 to 9. The page staying at 0
    // shows that it did not act on the key as well.
    field->forceActiveFocus();
    field->setProperty("cursorPosition", 4);
    QTest::keyClick(&window, Qt::Key_End);
    spin();
    EXPECT_EQ(field->property("cursorPosition").toInt(), 9);
    EXPECT_DOUBLE_EQ(y("page"), 0);
}

// Tab to a control below the fold, in a plain Flickable inside another: both scroll it in.
TEST_F(DesktopInput, TabScrollsTheFocusIntoViewInEveryScrollableAroundIt)
{
    // In the page's content "a" is at 0, the list at 1240 to 1540 and "c" at 2540. "b" lies 1500
    // down inside the 300 high list, so showing it takes a scroll of the list and one of the page.
    build(R"(
        Item {
            width: 800; height: 600
            Flickable {
                objectName: "page"
                anchors.fill: parent
                contentHeight: column.height
                Column {
                    id: column
                    width: 800
                    TapArea { objectName: "a"; width: 200; height: 40 }
                    Item { width: 1; height: 1200 }
                    Flickable {
                        objectName: "list"
                        width: 800; height: 300
                        contentHeight: 2000
                        clip: true
                        Column {
                            Item { width: 1; height: 1500 }
                            TapArea { objectName: "b"; width: 200; height: 40 }
                        }
                    }
                    Item { width: 1; height: 1000 }
                    TapArea { objectName: "c"; width: 200; height: 40 }
                }
            }
        })");
    // These are plain Flickables, which do not follow the focus by themselves. The call comes
    // after build(), when both of them exist below the root.
    AppScrollBehavior::installDesktopScrolling(root.get());
    // True when the item has the focus and its full height lies within the window.
    const auto shownInWindow = [&](const char *name) {
        QQuickItem *item = findItem(root.get(), name);
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return item->hasActiveFocus() && r.top() >= 0 && r.bottom() <= window.height();
    };
    // Each name is the item expected to have the focus after that key. Going back with Shift
    // checks that the views scroll upwards too.
    const std::pair<Qt::KeyboardModifiers, const char *> steps[] = {
        {Qt::NoModifier, "a"}, {Qt::NoModifier, "b"}, {Qt::NoModifier, "c"}, {Qt::ShiftModifier, "b"}, {Qt::ShiftModifier, "a"},
    };
    // The order counts: each Tab starts from the item that the previous one reached.
    for (const auto &[modifiers, name] : steps) {
        QTest::keyClick(&window, Qt::Key_Tab, modifiers);
        spin();
        EXPECT_TRUE(shownInWindow(name)) << name;
    }
    // "a" is at the very top of the content, so the page has to be back at 0 to show all of it.
    EXPECT_DOUBLE_EQ(y("page"), 0);
}

// A modal sheet over the page takes the wheel and the keys; the page underneath stays put.
TEST_F(DesktopInput, AnOpenModalSheetIsTheLayerThatScrolls)
{
    build(kPage + QByteArray());
    auto *page = findItem(root.get(), "page");
    QQmlComponent sheetComponent(&engine);
    sheetComponent.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Tarnvale
        Popup {
            modal: true
            x: 100; y: 100; width: 400; height: 300
            PaddedScrollView {
                objectName: "sheet-list"
                anchors.fill: parent
                Rectangle { width: 100; height: 2000; color: "teal" }
            }
        })",
                           QUrl("qrc:/kit-test/Sheet.qml"));
    // The popup gets its parent item while it is created, since it needs an item in the window
    // before it can open there.
    std::unique_ptr<QObject> sheet(sheetComponent.createWithInitialProperties({{"parent", QVariant::fromValue(root.get())}}));
    ASSERT_TRUE(sheet) << sheetComponent.errorString().toStdString();
    QMetaObject::invokeMethod(sheet.get(), "open");
    spin(20);
    // A Popup is not an item, so the list inside it is looked up through the QObject tree and not
    // with findItem.
    auto *list = sheet->findChild<QQuickItem *>("sheet-list");
    ASSERT_TRUE(list);
    wheel(QPointF(50, 50), -1); // outside the sheet: blocked by the modal layer
    EXPECT_DOUBLE_EQ(page->property("contentY").toReal(), 0);
    // The sheet covers x 100 to 500 and y 100 to 400, so this point is inside it.
    wheel(QPointF(300, 300), -1);
    EXPECT_GT(list->property("contentY").toReal(), 0);
    // No click or focus call comes first: opening the sheet alone has to make it the target of the
    // keys.
    QTest::keyClick(&window, Qt::Key_End);
    spin();
    // The end of the sheet's list is its content height less its own height; the page below must
    // not have taken the key.
    EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), list->property("contentHeight").toReal() - list->height());
    EXPECT_DOUBLE_EQ(page->property("contentY").toReal(), 0);
}

} // namespace

namespace {

// Escape closes what may be dismissed and leaves what may not; every sheet shows a way out.
TEST_F(DesktopInput, EscapeClosesDismissibleSheetsAndDialogsOnly)
{
    // A bare item is enough, as it only serves as the parent of the popups.
    build("Item { width: 800; height: 600 }");
    struct Case {
        const char *name;
        QByteArray qml;
        bool closes;
    };
    // The first two are the kit's own sheets, used with their default behaviour. The third forbids
    // every automatic close through its closePolicy, and it takes the focus, so Escape does reach
    // it.
    const Case cases[] = {
        {"dialog sheet", "AppDialogSheet { title: \"Details\"; message: \"text\" }", true},
        {"modal dialog", "AppModalDialog { title: \"Notice\"; Text { text: \"body\" } }", true},
        {"pop-up that must stay", "Popup { modal: true; focus: true; closePolicy: Popup.NoAutoClose; width: 100; height: 100 }",
         false},
    };
    for (const Case &c : cases) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tarnvale\n" + c.qml,
                          QUrl("qrc:/kit-test/Popup.qml"));
        // The popup is destroyed at the end of each pass, so an Escape cannot land on one from an
        // earlier case.
        std::unique_ptr<QObject> popup(component.createWithInitialProperties({{"parent", QVariant::fromValue(root.get())}}));
        ASSERT_TRUE(popup) << component.errorString().toStdString();
        QMetaObject::invokeMethod(popup.get(), "open");
        spin(20);
        // Without this check a popup that never opened would pass as one that Escape had closed.
        ASSERT_TRUE(popup->property("visible").toBool()) << c.name;
        QTest::keyClick(&window, Qt::Key_Escape);
        spin(40);
        // One that closes is gone once its exit transition has run; one that stays began none.
        if (c.closes)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 5000)) << c.name;
        else
            EXPECT_TRUE(popup->property("opened").toBool()) << c.name;
        // The final state for both kinds: hidden if it closes, still shown if it does not.
        EXPECT_EQ(popup->property("visible").toBool(), !c.closes) << c.name;
    }
}

// With the sheet's standard footer the header's close control is hidden. When the caller supplies
// the footer through actionComponent it must be visible, and clicking it must finish the sheet.
TEST_F(DesktopInput, ASheetWhoseFooterIsTheCallersHasACloseControlInItsHeader)
{
    build("Item { width: 800; height: 600 }");
    for (const bool ownFooter : {false, true}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport Tarnvale\nAppDialogSheet {\n title: \"Device\"\n")
                              + (ownFooter ? " actionComponent: Component { DialogActionButton { label: \"Remove\" } }\n" : "")
                              + "}",
                          QUrl("qrc:/kit-test/Sheet.qml"));
        std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{"parent", QVariant::fromValue(root.get())}}));
        ASSERT_TRUE(sheet) << component.errorString().toStdString();
        QMetaObject::invokeMethod(sheet.get(), "open");
        spin(20);
        // The sheet is no item itself, so the search starts from its card. The variable holds the
        // card first and the close control after that.
        auto *close = sheet->property("card").value<QQuickItem *>();
        ASSERT_TRUE(close);
        close = findItem(close, "app-dialog-header-close");
        ASSERT_TRUE(close);
        // isVisible also takes the items around it into account, so it is true only when the
        // control can really be seen.
        EXPECT_EQ(close->isVisible(), ownFooter);
        // A hidden control cannot be clicked, so the rest is for the caller's footer alone.
        if (!ownFooter)
            continue;
        const QPointF at = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
        // A click at the control's place in the window, so anything lying over it would make the
        // test fail.
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        spin(20);
        EXPECT_TRUE(sheet->property("done").toBool());
    }
}

} // namespace

namespace {

// Three buttons are stretched to 600 and must keep their labels centred; a fourth has no width and
// must take it from its label.
TEST_F(DesktopInput, ButtonLabelsSitInTheMiddleOfAWideButton)
{
    build(R"(
        Column {
            width: 600
            AppButton { objectName: "outlined"; kind: "outlined"; width: 600; text: "Cancel" }
            AppButton { objectName: "filled"; kind: "filled"; width: 600; text: "Purchase"; glyph: Icons.close }
            AppButton { objectName: "text"; kind: "text"; width: 600; text: "Create Account" }
            AppButton { objectName: "sized-by-label"; kind: "filled"; text: "Logout" }
        })");
    // A button without a width takes its label's.
    QQuickItem *own = findItem(root.get(), "sized-by-label");
    QQuickItem *ownLabel = findItem(own, "app-button-label");
    EXPECT_GE(ownLabel->width(), ownLabel->property("implicitWidth").toReal());
    // Up to two pixels of slack allow for rounding, while a label stretched well beyond its text
    // would fail.
    EXPECT_LE(ownLabel->width(), ownLabel->property("implicitWidth").toReal() + 2);
    EXPECT_FALSE(ownLabel->property("truncated").toBool());
    EXPECT_GT(own->width(), ownLabel->width());
    for (const char *name : {"outlined", "filled", "text"}) {
        QQuickItem *button = findItem(root.get(), name);
        QQuickItem *label = findItem(button, "app-button-label");
        ASSERT_TRUE(label) << name;
        // The label's middle in the button's own coordinates. For a 600 wide button it must lie
        // between 280 and 320.
        const qreal middle = label->mapToItem(button, QPointF(label->width() / 2, 0)).x();
        EXPECT_GT(middle, button->width() / 2 - 20) << name; // the glyph shifts it a little
        EXPECT_LT(middle, button->width() / 2 + 20) << name;
    }
}

} // namespace

namespace {

TEST_F(DesktopInput, HeaderActionsOfDifferentHeightsShareOneMiddleLine)
{
    build(R"(
        PageHeader {
            width: 600
            title: "Shop"
            Rectangle { objectName: "bell"; width: 40; height: 40; radius: 20 }
            AppButton { objectName: "refresh"; kind: "text"; glyph: Icons.refresh }
        })");
    QQuickItem *bell = findItem(root.get(), "bell");
    QQuickItem *refresh = findItem(root.get(), "refresh");
    ASSERT_TRUE(bell && refresh);
    // If both were equally high, lining up their tops would look the same as lining up their
    // middles, and the test would prove nothing.
    ASSERT_NE(bell->height(), refresh->height());
    // Measured in the scene, so the two can be compared even if they have different parents.
    const auto middle = [](QQuickItem *item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); };
    EXPECT_NEAR(middle(bell), middle(refresh), 0.5);
}

} // namespace
