#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/pull_to_refresh.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/screen_scale.h"

using namespace tv;

namespace {

QStringList &warnings()
{
    static QStringList list;
    return list;
}

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // The offscreen platform's own notes are not about our views.
    if (message.contains("propagateSizeHints"))
        return;
    warnings().append(message);
    fprintf(stderr, "%s\n", qPrintable(message));
}

QString outputDir()
{
    QString dir = qEnvironmentVariable("TARNVALE_TEST_TMP", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

// Lets the entry animations and the banner's fade-in run (they follow real time).
void settle(QQuickWindow &window, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        window.requestUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

class Gallery : public ::testing::TestWithParam<const char *> {};

TEST_P(Gallery, RendersEveryControlWithoutQmlWarnings)
{
    const QString mode = QString::fromLatin1(GetParam());
    static const bool software = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(software);
    AppTheme::instance().setThemeMode(mode);
    AppTheme::instance().finishTransition();

    warnings().clear();
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        QQmlEngine engine;
        tv::testing::prepareEngine(engine);
        QQuickWindow window;
        window.resize(1440, 1300);
        QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(KIT_GALLERY_QML)));
        std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(page) << component.errorString().toStdString();
        page->setParentItem(window.contentItem());
        window.show();
        ScreenScale::update(page.get());

        // A pulled header and a banner, so both show in the picture.
        auto *pull = page->findChild<PullToRefreshState *>("gallery-pull");
        ASSERT_TRUE(pull);
        pull->pointerDown(1, 0);
        pull->pointerMove(1, 11);
        pull->pointerMove(1, 11 + 200);
        QevMessenger::success(page.get(), "Settings saved");
        settle(window, 700);

        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 1440);
        const QString file = outputDir() + "/kit-gallery-" + mode + ".png";
        EXPECT_TRUE(image.save(file));
        // The page background of the theme reaches the top-left corner (the gradient starts there).
        const QColor corner = image.pixelColor(2, 2);
        EXPECT_EQ(corner.lightness() > 128, mode == "light") << qPrintable(corner.name());

        pull->pointerCancel(1);
        page->setParentItem(nullptr);
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings().isEmpty()) << qPrintable(warnings().join('\n'));
}

INSTANTIATE_TEST_SUITE_P(Themes, Gallery, ::testing::Values("light", "dark"));

} // namespace
