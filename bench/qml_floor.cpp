// The least a QML start-up costs: the bare window's size and colour, a QML engine, the QtQuick
// import and one line of text (so the font database is filled and a font is loaded). Quits
// after its first frame. Against the bare window it shows the floor under any QML screen.
#include <QGuiApplication>

#include "floor_window.h"

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    QQmlEngine engine;
    if (!bench::fillWindow(window, engine,
                           "import QtQuick\n"
                           "Rectangle { color: \"#F5F7FA\"; Text { text: \"Tarnvale\"; font.pixelSize: 34 } }\n",
                           "floor.qml"))
        return 1;
    bench::exitAtNextFrame(window);
    window.show();
    return app.exec();
}
