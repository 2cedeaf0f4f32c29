#pragma once
// Keys as a keyboard sends them to a window, and which box of a code input holds the focus.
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

} // namespace tv::test
