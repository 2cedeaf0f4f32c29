#pragma once
// The host's own notices (system-extension approval, restart, move) shown over the window's
// content: a title, the message (selectable, so a command in it can be copied) and an OK button.
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include "shell/kit/qev_messenger.h"

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace tv {

class NoticeOverlay {
public:
    // The App's banners sit above Qt's pop-up layer on the same parent: the notices go above
    // both, so a dialog of the App never hides what the user must do.
    static constexpr qreal kZ = BannerHost::kBannerZ + 1;

    NoticeOverlay(QQuickWindow *window, QQmlEngine *engine);
    ~NoticeOverlay();

    // Shows the notice, replacing one still shown. Logged instead when it cannot be made.
    void show(const QString &title, const QString &message);
    // The notice on screen, or null.
    QQuickItem *current() const { return m_current; }

private:
    QQuickWindow *m_window;
    QQmlEngine *m_engine;
    QQmlComponent *m_component = nullptr; // made at the first notice
    QPointer<QQuickItem> m_current;
};

} // namespace tv
