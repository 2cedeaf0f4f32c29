/*
 * Hooks a window up to environment variables so that a script can end, photograph or close a run.
 * One hook waits for the first swapped frame, then either quits or saves a picture after a pause;
 * the other waits for a named start-up mark and closes the window after a delay. Both return
 * without connecting anything when their variables are unset.
 */
#include "first_frame_probe.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QPointer>
#include <QTimer>

#include "core/startup_trace.h"

namespace tv {

void installFirstFrameProbe(QQuickWindow *window)
{
    const bool exitAfterFrame = qEnvironmentVariableIntValue("TARNVALE_EXIT_AFTER_FIRST_FRAME") == 1;
    const bool exitAfterScreenshot = qEnvironmentVariableIntValue("TARNVALE_EXIT_AFTER_SCREENSHOT") == 1;
    QString screenshot = qEnvironmentVariable("TARNVALE_SCREENSHOT");
    // Asked to quit after a screenshot without a file for it: take it to the default file.
    if (screenshot.isEmpty() && exitAfterScreenshot)
        screenshot = QDir::current().absoluteFilePath(QString::fromLatin1(kDefaultScreenshotFile));
    // `exitAfterScreenshot` needs no test of its own: it has just filled `screenshot`.
    if (!exitAfterFrame && screenshot.isEmpty())
        return;

    // The signal can come from the render thread. With `window` as context the lambda is queued to
    // the window's thread, where the timer and the grab must run.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, exitAfterFrame, exitAfterScreenshot, screenshot] {
        static bool seen = false;
        if (seen)
            return;
        seen = true;
        // Quitting on the frame wins over a screenshot: with both asked for, no picture is taken.
        if (exitAfterFrame) {
            std::fputs("first frame\n", stdout);
            std::fflush(stdout);
            QCoreApplication::exit(0);
            return;
        }
        // Let bindings and animations settle before the picture is taken.
        QTimer::singleShot(1500, window, [window, exitAfterScreenshot, screenshot] {
            const QImage image = window->grabWindow();
            const bool saved = image.save(screenshot);
            std::fprintf(stdout, saved ? "screenshot written to %s\n" : "could not write screenshot %s\n",
                         qPrintable(screenshot));
            std::fflush(stdout);
            if (exitAfterScreenshot)
                QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

void installCloseAfterMark(QQuickWindow *window)
{
    const QString wanted = qEnvironmentVariable("TARNVALE_CLOSE_AFTER_MARK");
    if (wanted.isEmpty())
        return;
    const int delayMs = qMax(0, qEnvironmentVariableIntValue("TARNVALE_CLOSE_DELAY_MS"));
    // Becomes null once the window is destroyed, so a late mark does nothing. As the timer's
    // context it also drops a pending close, so the timer's lambda needs no test.
    const QPointer<QQuickWindow> weak(window);
    StartupTrace::setObserver([wanted, delayMs, weak](const QString &name) {
        if (name != wanted || !weak)
            return;
        QTimer::singleShot(delayMs, weak, [weak] {
            std::fputs("closing the window\n", stdout);
            std::fflush(stdout);
            weak->close();
        });
    });
}

} // namespace tv
