#pragma once
// The keyboard acts only on what is shown: a control that holds the focus as it is hidden (a tab
// left, a page covered) lets it go, and a dialog or sheet that closes gives the focus
// back to the control that held it when it opened (the one that opened it, by keyboard).
// One per window, owned by it.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVector>

class QQuickWindow;

namespace tv {

class FocusKeeper : public QObject {
    Q_OBJECT
public:
    static void install(QQuickWindow *window);

private:
    explicit FocusKeeper(QQuickWindow *window);
    void focusMoved();
    void dropIfHidden();
    void giveBack();

    struct Opened {
        QPointer<QQuickItem> popup;  // the pop-up's frame
        QPointer<QQuickItem> opener; // what held the focus before it
    };
    QQuickWindow *m_window;
    QPointer<QQuickItem> m_focused;
    QMetaObject::Connection m_visible;
    QVector<Opened> m_opened;
};

} // namespace tv
