/*
 * Turns edits and pastes in six one-digit boxes into a code, and separately keeps a text field in
 * upper case. boxEdited() sorts an edit into typing, refusal or paste: typing goes on to
 * boxChanged(), which moves the focus by one box, while several digits go to spread(), which fills
 * from the first box. Both emit boxesChanged before changed, and completed last. The formatter
 * shares no state with the boxes; it listens to its target's textEdited and writes the converted
 * text back.
 */
#include "shell/kit/verification_code.h"

#include <algorithm>

#include <QVariant>

#include "shell/kit/haptics.h"

namespace tv {
namespace {

// The characters that an edit from `before` to `after` inserted (common ends removed).
QString insertedBy(const QString &before, const QString &after)
{
    int prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    // The common end may not reach into the common start, or a character would count twice: "1" to
    // "11" has prefix 1 and suffix 0, so the insertion is "1".
    int suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return after.mid(prefix, after.size() - prefix - suffix);
}

} // namespace

bool holdCodeInput(QPointer<VerificationCodeInputState> &held, QObject *input)
{
    // Null for a null input or another type, so such an input releases the held one.
    auto *state = qobject_cast<VerificationCodeInputState *>(input);
    if (state == held)
        return false;
    held = state;
    return true;
}

QString digitsOf(const QString &text)
{
    QString digits;
    for (QChar c : text) {
        // Compared with ASCII bounds because QChar::isDigit() would also accept the digits of
        // other scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

VerificationCodeInputState::VerificationCodeInputState(QObject *parent) : QObject(parent)
{
    // Every box exists from the start, so an index from 0 to kLength - 1 is valid in m_boxes.
    for (int i = 0; i < kLength; ++i)
        m_boxes.append(QString());
}

void VerificationCodeInputState::boxEdited(int index, const QString &proposed)
{
    // While spread() emits its signals, a view may report the new box texts as edits; m_isPasting
    // drops them here.
    if (index < 0 || index >= kLength || m_isPasting)
        return;
    const QString previous = m_boxes[index];
    const QString inserted = insertedBy(previous, proposed);
    const QString insertedDigits = digitsOf(inserted);
    // Only the inserted part is spread, not the digit already there: "5" edited to "5123" spreads
    // "123" from the first box.
    if (insertedDigits.size() >= 2) {
        spread(insertedDigits);
        return;
    }
    const QString filtered = digitsOf(proposed);
    QString next = filtered;
    if (filtered.size() > 1) {
        // A digit typed into a filled box takes the box's place.
        next = insertedDigits.isEmpty() ? previous : insertedDigits;
    }
    // The same digit typed again still counts as typed: the focus moves on.
    if (next == previous && insertedDigits.isEmpty()) {
        emit boxesChanged(); // lets the field drop what the filter refused
        return;
    }
    m_boxes[index] = next;
    emit boxesChanged();
    boxChanged(index, next);
}

void VerificationCodeInputState::paste(int index, const QString &text)
{
    if (index < 0 || index >= kLength || m_isPasting)
        return;
    const QString digits = digitsOf(text);
    if (digits.isEmpty()) {
        emit boxesChanged();
        return;
    }
    // A single digit stays in the box it was pasted into instead of going to the first one.
    if (digits.size() == 1) {
        boxEdited(index, digits);
        return;
    }
    spread(digits);
}

// Digits beyond the sixth are ignored, and with fewer than six the later boxes keep their content.
// Three digits put the focus on index 3, six put it on index 5. Pasting three over a full row
// emits changed but not completed, since completion here needs six new digits.
void VerificationCodeInputState::spread(const QString &digits)
{
    m_isPasting = true;
    selectionFeedback();
    for (int j = 0; j < kLength && j < digits.size(); ++j)
        m_boxes[j] = digits.mid(j, 1);
    emit boxesChanged();
    setFocus(std::min<int>(int(digits.size()), kLength - 1));
    const QString joined = code();
    emit changed(joined);
    if (digits.size() >= kLength && joined.size() == kLength)
        emit completed(joined);
    m_isPasting = false;
    // isPasting notifies through boxesChanged, so its return to false needs a signal of its own.
    emit boxesChanged();
}

// A digit moves the focus forward and an emptied box moves it back, stopping at either end. The
// focus has already moved when changed and completed are emitted.
void VerificationCodeInputState::boxChanged(int index, const QString &text)
{
    selectionFeedback();
    if (!text.isEmpty() && index < kLength - 1)
        setFocus(index + 1);
    else if (text.isEmpty() && index > 0)
        setFocus(index - 1);
    const QString joined = code();
    emit changed(joined);
    // Completion is reported when the last box is the one filled last.
    if (index == kLength - 1 && !text.isEmpty() && joined.size() == kLength)
        emit completed(joined);
}

void VerificationCodeInputState::boxSubmitted(int index)
{
    if (index >= 0 && index < kLength - 1)
        setFocus(index + 1);
}

void VerificationCodeInputState::focusBox(int index)
{
    if (index < 0 || index >= kLength)
        return;
    setFocus(index);
    emit focusRequested();
}

void VerificationCodeInputState::focusFirstEmpty()
{
    int index = 0;
    // The last box is not tested, so the loop ends at index 5 whether that box is empty or filled.
    while (index < kLength - 1 && !m_boxes[index].isEmpty())
        ++index;
    setFocus(index);
    emit focusRequested();
}

void VerificationCodeInputState::clear()
{
    // The boxes are emptied in place, which keeps the list at kLength entries. Only boxesChanged
    // reports it; changed is not emitted.
    for (QString &box : m_boxes)
        box.clear();
    emit boxesChanged();
    setFocus(0);
    emit focusRequested();
}

void VerificationCodeInputState::setFocus(int index)
{
    if (index == m_focus)
        return;
    m_focus = index;
    emit focusIndexChanged();
}

UpperCaseTextFormatter::Value UpperCaseTextFormatter::format(const Value &proposed)
{
    Value v;
    v.text = proposed.text.toUpper();
    // Clamped to the converted text, whose length can differ from the proposed one: "ß" becomes
    // "SS".
    v.selectionStart = std::clamp(proposed.selectionStart, 0, int(v.text.size()));
    v.selectionEnd = std::clamp(proposed.selectionEnd, 0, int(v.text.size()));
    return v;
}

void UpperCaseTextFormatter::setTarget(QObject *target)
{
    if (target == m_target)
        return;
    // Drops the old target's connection, so its later edits no longer reach onEdited().
    if (m_target)
        disconnect(m_target, nullptr, this, nullptr);
    m_target = target;
    // The target is a plain QObject, so its signal is looked up by name at run time; one without
    // textEdited() is held but not followed.
    if (m_target && m_target->metaObject()->indexOfSignal("textEdited()") >= 0)
        connect(m_target, SIGNAL(textEdited()), this, SLOT(onEdited()));
    emit targetChanged();
}

void UpperCaseTextFormatter::onEdited()
{
    if (!m_target)
        return;
    Value proposed;
    proposed.text = m_target->property("text").toString();
    const int cursor = m_target->property("cursorPosition").toInt();
    proposed.selectionStart = cursor;
    proposed.selectionEnd = cursor;
    const Value next = format(proposed);
    if (next.text == proposed.text)
        return;
    m_target->setProperty("text", next.text);
    // Set after the text, because replacing a field's text can move its cursor.
    m_target->setProperty("cursorPosition", next.selectionEnd);
}

} // namespace tv
