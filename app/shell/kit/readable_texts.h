#pragma once
// A screen reader hears what the page shows, not only its controls: while one listens, every
// text of the window is in the accessibility tree as static text, and every dialog and sheet is
// named by its title. One per window, owned by it; it looks again as the scene changes.
#include <QObject>

#ifndef Q_MOC_RUN
#include "core/clock.h"
#endif

class QQuickItem;
class QQuickWindow;

namespace tv {

class ReadableTexts : public QObject {
    Q_OBJECT
public:
    static void install(QQuickWindow *window);
    // Marks what is in the window now (done again every few frames).
    void sweep();

private slots:
    // A text changed: its name follows.
    void renameSender();

private:
    explicit ReadableTexts(QQuickWindow *window);
    void sweepItem(QQuickItem *item, int depth);

    QQuickWindow *m_window;
    int m_frames = 0;
    // Once the frames stop, what the last ones showed is looked at too: a dialog that opens in
    // two frames and then stands still is named as well.
    ScopedTimer m_trailing;
};

} // namespace tv
