// What the floor programs share: the bare window's size, one QML scene filling it, and the exit at a frame.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace bench {

// The scene made from `qml`, filling the window (sized like the host's), or null after printing why.
inline QQuickItem *fillWindow(QQuickWindow &window, QQmlEngine &engine, const char *qml, const char *name)
{
    window.resize(836, 517);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QString::fromLatin1(name)));
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    return item;
}

// Quits at the window's next frame, like the host at its mark: no teardown is timed.
inline void exitAtNextFrame(QQuickWindow &window)
{
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [] {
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);
    });
}

} // namespace bench
