// The least a QML start-up costs: the bare window's size and colour, a QML engine, the QtQuick
// import and one line of text (so the font database is filled and a font is loaded). Quits
// after its first frame. Against the bare window it shows the floor under any QML screen.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(836, 517);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Rectangle { color: \"#F5F7FA\"; Text { text: \"Tarnvale\"; font.pixelSize: 34 } }\n",
                      QUrl(QStringLiteral("floor.qml")));
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [] {
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);  // like the host at its mark: no teardown is timed
    });
    window.show();
    return app.exec();
}
