// Tarnvale: the host application. It owns the window, runs the App in it, and ends when the
// last window closes (a running tunnel stays up on that path).
#include <QGuiApplication>

#include "first_frame_probe.h"
#include "foundation/bundle.h"
#include "main_window.h"

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QGuiApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brenmoor"));
    QGuiApplication::setApplicationVersion(tv::Bundle::main().shortVersion());

    tv::MainWindow window;
    window.setup();
    tv::installFirstFrameProbe(&window);
    window.show();
    return app.exec();
}
