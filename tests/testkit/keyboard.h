#pragma once
// Keys as a keyboard sends them to a window, where the focus is, and which box of a code input
// holds it.
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

namespace tv::test {

// The window as the one that takes the keyboard (a desktop gives it when the user clicks it).
inline bool activate(QQuickWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

// Each character of `keys` pressed and released on the window.
inline void typeKeys(QQuickWindow *window, const QString &keys)
{
    for (QChar c : keys) {
        QTest::keyClick(window, c.toLatin1());
        QCoreApplication::processEvents();
    }
}

// The index of the box of `input` (a VerificationCodeInput) that holds the active focus, or -1.
inline int focusedCodeBox(QQuickItem *input)
{
    QQuickItem *focused = input ? input->window()->activeFocusItem() : nullptr;
    if (!focused || !input->isAncestorOf(focused))
        return -1;
    const QString name = focused->objectName();
    return name.startsWith(QLatin1String("code-field-")) ? name.mid(11).toInt() : -1;
}

// Whether the keyboard focus is on `target` or on an item inside it.
inline bool focusIsIn(QQuickWindow *window, const QQuickItem *target)
{
    const QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
    return focused && target && (focused == target || target->isAncestorOf(focused));
}

// Presses Tab (Shift+Tab with `backward`) until the focus is inside `target`; false when it is
// not there after `limit` presses.
inline bool tabTo(QQuickWindow *window, const QQuickItem *target, int limit = 60, bool backward = false)
{
    for (int i = 0; i < limit && !focusIsIn(window, target); ++i) {
        QTest::keyClick(window, Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::processEvents();
    }
    return focusIsIn(window, target);
}

// Whether `item` shows the kit's focus ring (a visible "focus-ring" in it).
inline bool showsFocusRing(const QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == QLatin1String("focus-ring"))
        return true;
    for (const QQuickItem *child : item->childItems())
        if (showsFocusRing(child))
            return true;
    return false;
}

// Whether the item holding the keyboard focus shows the focus ring.
inline bool focusShows(QQuickWindow *window) { return window && showsFocusRing(window->activeFocusItem()); }

} // namespace tv::test
