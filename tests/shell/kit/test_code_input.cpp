/*
 * Exercises the code boxes' state object directly, with no window: edits, pastes, focus changes
 * and submits go in, and the results are read back from the code, the boxes, the focus index and
 * the signals caught by two spies. Boxes are numbered 0 to 5. The last test is separate and covers
 * an upper-casing text formatter.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "shell/kit/haptics.h"
#include "shell/kit/verification_code.h"

using namespace tv;

namespace {

class CodeInput : public ::testing::Test {
protected:
    // Lists the code carried by each change signal since the spy was last cleared, oldest first,
    // so a test can compare the whole sequence.
    QStringList changes() const
    {
        QStringList out;
        for (const auto &args : changed)
            out << args.at(0).toString();
        return out;
    }
    QStringList completions() const
    {
        QStringList out;
        for (const auto &args : completed)
            out << args.at(0).toString();
        return out;
    }
    // Types one character into a box the way the field proposes it (appended after the cursor).
    void type(int box, const QString &ch) { input.boxEdited(box, input.boxes()[box] + ch); }

    VerificationCodeInputState input;
    // The spies must stay declared below the input: members are built in order, and each spy
    // connects to it on construction.
    QSignalSpy changed{&input, &VerificationCodeInputState::changed};
    QSignalSpy completed{&input, &VerificationCodeInputState::completed};
};

TEST_F(CodeInput, TypingInOrderMovesTheFocusAndCompletesOnce)
{
    // The record is reached through static calls and so outlives a test; leftovers would spoil the
    // count of six below.
    HapticRecord::clear();
    QList<int> focus;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(input.focusIndex(), i);
        type(i, QString::number(i + 1));
        focus << input.focusIndex();
    }
    // The sixth digit has no next box, so 5 appears twice.
    EXPECT_EQ(focus, (QList<int>{1, 2, 3, 4, 5, 5}));
    EXPECT_EQ(changes(), (QStringList{"1", "12", "123", "1234", "12345", "123456"}));
    EXPECT_EQ(completions(), QStringList{"123456"});
    EXPECT_EQ(input.code(), "123456");
    EXPECT_EQ(HapticRecord::kinds().size(), 6u);
}

TEST_F(CodeInput, DeletingStepsBackAndAnEmptyBoxIgnoresDelete)
{
    for (int i = 0; i < 4; ++i)
        type(i, QString::number(i + 1));
    // Drops the four signals from the typing above, leaving only those caused by the deletes.
    changed.clear();
    input.boxEdited(3, "");
    EXPECT_EQ(input.focusIndex(), 2);
    EXPECT_EQ(changes(), QStringList{"123"});
    input.boxEdited(3, ""); // already empty: no change event
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(CodeInput, NonDigitsAreRefused)
{
    input.boxEdited(0, "a");
    EXPECT_EQ(input.boxes()[0], "");
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(CodeInput, PastesSpreadFromTheFirstBox)
{
    struct Case {
        const char *text;
        int box;
        const char *code;
        int focus;
        bool completes;
    };
    // Separators are skipped, a short paste leaves the focus on the first box it did not fill, and
    // digits past the sixth are cut off. The paste into box 3 still starts at box 0.
    const Case cases[] = {
        {"123456", 0, "123456", 5, true},   {"12 34-56", 0, "123456", 5, true}, {"123", 0, "123", 3, false},
        {"12345678", 0, "123456", 5, true}, {"654321", 3, "654321", 5, true}, // the receiving box keeps what the spread gave it
    };
    for (const Case &c : cases) {
        VerificationCodeInputState fresh;
        QSignalSpy freshChanged(&fresh, &VerificationCodeInputState::changed);
        QSignalSpy freshCompleted(&fresh, &VerificationCodeInputState::completed);
        fresh.paste(c.box, QString::fromUtf8(c.text));
        EXPECT_EQ(fresh.code(), c.code) << c.text;
        EXPECT_EQ(fresh.focusIndex(), c.focus) << c.text;
        // A paste reports the whole code in one change, not one per digit. The assert also guards
        // the at(0) below.
        ASSERT_EQ(freshChanged.size(), 1) << c.text;
        EXPECT_EQ(freshChanged.at(0).at(0).toString(), c.code);
        EXPECT_EQ(freshCompleted.size(), c.completes ? 1 : 0) << c.text;
        EXPECT_FALSE(fresh.isPasting());
    }
}

TEST_F(CodeInput, AnEditInsertingSeveralDigitsIsAPaste)
{
    // What an input method or a middle-click paste proposes for an empty first box.
    input.boxEdited(0, "123456");
    EXPECT_EQ(input.code(), "123456");
    EXPECT_EQ(completions(), QStringList{"123456"});
}

TEST_F(CodeInput, DigitTypedIntoAFilledBoxReplacesItAndMovesOn)
{
    for (int i = 0; i < 4; ++i)
        type(i, QString::number(i + 2)); // 2345
    // Typing four digits left the focus on box 4, so it is put back on the filled box first.
    input.focusBox(3);
    changed.clear();
    input.boxEdited(3, "57"); // box 3 holds 5, cursor after it, 7 typed
    EXPECT_EQ(input.code(), "2347");
    EXPECT_EQ(input.focusIndex(), 4);
    EXPECT_EQ(changes(), QStringList{"2347"});
    // The new digit comes first here, so simply taking the last character would keep the 3; the
    // code goes from 2347 to 2747.
    input.boxEdited(1, "73"); // 7 typed before the 3
    EXPECT_EQ(input.code(), "2747");
}

TEST_F(CodeInput, RetypingTheDigitABoxHoldsMovesOn)
{
    for (int i = 0; i < 6; ++i)
        type(i, QString::number(i + 1));
    // Forgets the completion from the first typing, so the final check counts only retyped digits.
    completed.clear();
    for (int box : {2, 5}) {
        input.focusBox(box);
        changed.clear();
        type(box, QString::number(box + 1)); // proposes "33" for box 2, "66" for box 5
        EXPECT_EQ(input.code(), "123456");
        EXPECT_EQ(input.boxes()[box].size(), 1);
        // A change is reported even though the code stays the same.
        EXPECT_EQ(changes(), QStringList{"123456"}) << box;
    }
    EXPECT_EQ(input.focusIndex(), 5);
    // The loop ended on box 5, so box 2 is retyped to see the focus move to 3. With all boxes full
    // this adds no completion.
    input.focusBox(2);
    type(2, "3");
    EXPECT_EQ(input.focusIndex(), 3);
    // Retyping the last box completes again, as typing any digit there does.
    EXPECT_EQ(completions(), QStringList{"123456"});
}

TEST_F(CodeInput, CompletionOnlyWhenTheLastBoxIsFilledLast)
{
    // Filling the last box first means that the digit completing the code lands in box 4, which
    // raises no completion.
    type(5, "6");
    for (int i = 0; i < 5; ++i)
        type(i, QString::number(i + 1));
    EXPECT_EQ(input.code(), "123456");
    EXPECT_TRUE(completed.isEmpty());
    input.boxEdited(5, "");
    type(5, "9");
    EXPECT_EQ(completions(), QStringList{"123459"});
}

TEST_F(CodeInput, EnterMovesOnExceptInTheLastBox)
{
    // Box 2 is empty here, and submitting it still moves the focus on.
    input.boxSubmitted(2);
    EXPECT_EQ(input.focusIndex(), 3);
    input.focusBox(5);
    input.boxSubmitted(5);
    EXPECT_EQ(input.focusIndex(), 5);
    EXPECT_TRUE(completed.isEmpty());
}

TEST(UpperCaseTextFormatter, UpperCasesAndKeepsTheCursor)
{
    const auto v = UpperCaseTextFormatter::format({"ab-12c", 3, 3});
    EXPECT_EQ(v.text, "AB-12C");
    EXPECT_EQ(v.selectionStart, 3);
    EXPECT_EQ(v.selectionEnd, 3);
    // The ß becomes SS, so six characters grow to seven while the cursor stays at 6, now before
    // the final E.
    const auto german = UpperCaseTextFormatter::format({QString::fromUtf8("straße"), 6, 6});
    EXPECT_EQ(german.text, "STRASSE");
    EXPECT_EQ(german.selectionEnd, 6);
}

} // namespace
