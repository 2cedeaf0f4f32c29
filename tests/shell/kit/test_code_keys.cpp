// The code boxes driven by the keyboard as a user's keys reach the window: which box holds the
// focus after each key, not just what the state asks for.
#include <gtest/gtest.h>

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "kit_test_support.h"

using namespace tv;
using tv::testing::findItem;
using tv::testing::spin;

namespace {

// Shows a window with a plain text field and the code boxes, sends key events to the window, and
// reads focus and text back from the items themselves. This covers the link between the boxes'
// state and the items on screen.
class CodeKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(600, 300);
        QString error;
        root.reset(tv::testing::createItem(engine, R"(
            Item {
                width: 600; height: 300
                TextField { objectName: "before"; width: 100 }
                VerificationCodeInput { objectName: "code"; y: 100; width: 600 }
            })",
                                           &error));
        ASSERT_TRUE(root) << error.toStdString();
        // Puts the item into the window's scene so that it can receive keys. This sets the visual
        // parent only; the unique_ptr still owns the item.
        root->setParentItem(window.contentItem());
        window.show();
        window.requestActivate();
        // Focus and key handling need a window that is really up, so the test stops here if it is
        // never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        spin();
        code = findItem(root.get(), "code");
        ASSERT_TRUE(code);
    }
    // Runs pending events while the items still exist, then destroys them ahead of the window and
    // the engine.
    void TearDown() override
    {
        spin();
        root.reset();
    }
    QQuickItem *box(int i) { return findItem(code, QStringLiteral("code-field-%1").arg(i)); }
    // The box that holds the window's focus, or -1.
    int focused()
    {
        // Active focus marks the item that really receives the window's keys, so this gives -1
        // while the text field holds it.
        for (int i = 0; i < 6; ++i)
            if (box(i)->hasActiveFocus())
                return i;
        return -1;
    }
    QStringList texts()
    {
        QStringList out;
        for (int i = 0; i < 6; ++i)
            out << box(i)->property("text").toString();
        return out;
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QTest::keyClick(&window, k, m);
        spin();
    }
    // Sends the characters back to back and runs events once at the end, unlike the first test,
    // which does so after every key.
    void type(const char *digits)
    {
        for (const char *c = digits; *c; ++c)
            QTest::keyClick(&window, *c);
        spin();
    }
    void takeFocus()
    {
        // Invoked by name because the test holds the component only as a plain QQuickItem.
        QMetaObject::invokeMethod(code, "focusFirstEmpty");
        spin();
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    // Points into the tree owned by root, so it must not be used after root is reset.
    QQuickItem *code = nullptr;
};

TEST_F(CodeKeys, TypedDigitsFillTheFocusedBoxAndMoveOn)
{
    // The text form of the signal is needed because a QQuickItem pointer has no such member to
    // name at compile time.
    QSignalSpy completed(code, SIGNAL(completed(QString)));
    takeFocus();
    ASSERT_EQ(focused(), 0);
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(&window, char('1' + i));
        spin();
        // After the sixth key min(6, 5) gives 5: the focus stays in the last box.
        EXPECT_EQ(focused(), std::min(i + 1, 5)) << i;
    }
    EXPECT_EQ(texts(), QStringList({"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(code->property("code").toString(), "123456");
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed[0][0].toString(), "123456");
}

TEST_F(CodeKeys, KeysThatAreNotDigitsLeaveTheBoxesAlone)
{
    takeFocus();
    type("a-");
    key(Qt::Key_Space);
    EXPECT_EQ(focused(), 0);
    EXPECT_EQ(code->property("code").toString(), "");
}

TEST_F(CodeKeys, BackspaceStepsBackAndAnEmptyFirstBoxStaysPut)
{
    takeFocus();
    type("123");
    ASSERT_EQ(focused(), 3);
    key(Qt::Key_Backspace); // box 3 is empty: back to box 2, which keeps its digit
    EXPECT_EQ(focused(), 2);
    EXPECT_EQ(code->property("code").toString(), "123");
    key(Qt::Key_Backspace); // deletes box 2's digit and steps back
    EXPECT_EQ(code->property("code").toString(), "12");
    EXPECT_EQ(focused(), 1);
    // The first of these two deletes the 1's neighbour in box 1 and steps to box 0; the second
    // deletes the 1 and has nowhere further to go.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    EXPECT_EQ(code->property("code").toString(), "");
    EXPECT_EQ(focused(), 0);
    key(Qt::Key_Backspace);
    EXPECT_EQ(focused(), 0);
    // Shows that box 0 still takes digits after a Backspace that had nothing to delete.
    type("9");
    EXPECT_EQ(texts().first(), "9");
    EXPECT_EQ(focused(), 1);
}

TEST_F(CodeKeys, ADigitTypedIntoAFilledBoxReplacesItsDigitOnly)
{
    takeFocus();
    type("1234");
    box(1)->forceActiveFocus(); // as a click puts it there
    spin();
    type("7");
    EXPECT_EQ(texts(), QStringList({"1", "7", "3", "4", "", ""}));
    // The focus moves to the next box, 2, although it is already filled, and not to the first
    // empty one, 4.
    EXPECT_EQ(focused(), 2);
}

TEST_F(CodeKeys, TheFirstEmptyBoxTakesTheFocus)
{
    takeFocus();
    type("12");
    findItem(root.get(), "before")->forceActiveFocus();
    spin();
    // Confirms that the focus has left the boxes, so the next check shows where takeFocus puts it.
    ASSERT_EQ(focused(), -1);
    takeFocus();
    EXPECT_EQ(focused(), 2);
    type("3456");
    findItem(root.get(), "before")->forceActiveFocus();
    takeFocus();
    EXPECT_EQ(focused(), 5); // all filled: the last box
}

TEST_F(CodeKeys, OnlyARealPasteSpreadsOverTheBoxes)
{
    QSignalSpy completed(code, SIGNAL(completed(QString)));
    takeFocus();
    // Fills box 0 and moves the focus to box 1, so the paste starts from a later box and still has
    // to overwrite the 9.
    type("9");
    QGuiApplication::clipboard()->setText(QStringLiteral("12 34-56"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(texts(), QStringList({"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(focused(), 5);
    // The six pasted digits raise one completion between them.
    EXPECT_EQ(completed.size(), 1);
}

} // namespace
