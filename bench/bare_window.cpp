// An empty Qt Quick window of the host's size that quits after its first frame.
#include <cstdio>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(836, 517);
    window.setColor(QColor("#F5F7FA"));
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [] {
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    window.show();
    return app.exec();
}
