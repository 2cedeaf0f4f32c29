// The cost of loading Qt alone: linked like the bare window, it returns before making anything.
// Its processor time against the bare window's shows how much of any Qt Quick start-up is the
// dynamic loader mapping and relocating the Qt libraries.
#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    // Never true when run by the benchmark; keeps the libraries linked and their code referenced.
    if (argc > 100) {
        QGuiApplication app(argc, argv);
        QQuickWindow window;
        return app.exec();
    }
    return 0;
}
