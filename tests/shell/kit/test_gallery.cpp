// Every control of the kit on one page, rendered in both themes: the picture goes to
// build/screens, and the test checks what a fault would break there: no QML warning, lengths
// from the screen scale, and the theme's colours in the pixels.
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

#include "kit_test_support.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/pull_to_refresh.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/screen_scale.h"

using namespace tv;

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 1300;

// Lets the entry animations and the banner's fade-in run (they follow real time); the checks
// below do not depend on how far they got.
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

QRect sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect(); }

// The colour a fill leaves on the picture, compared per channel.
void expectColour(const QImage &image, QPoint at, const QColor &expected, const char *what)
{
    const QColor got = image.pixelColor(at);
    EXPECT_LE(std::abs(got.red() - expected.red()) + std::abs(got.green() - expected.green())
                  + std::abs(got.blue() - expected.blue()),
              6)
        << what << ": " << qPrintable(got.name()) << " instead of " << qPrintable(expected.name());
}

class Gallery : public ::testing::TestWithParam<const char *> {};

TEST_P(Gallery, RendersEveryControlFromTheThemeAndTheScale)
{
    const QString mode = QString::fromLatin1(GetParam());
    static const bool software = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(software);
    AppTheme &theme = AppTheme::instance();
    theme.setThemeMode(mode);
    theme.finishTransition();
    const ColorScheme &scheme = mode == "dark" ? ColorScheme::darkScheme() : ColorScheme::lightScheme();

    tv::testing::WarningCatcher warnings;
    {
        QQmlEngine engine;
        tv::testing::prepareEngine(engine);
        QQuickWindow window;
        window.resize(kWidth, kHeight);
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
        EXPECT_EQ(image.size(), QSize(kWidth, kHeight));
        const QString dir = QStringLiteral(TARNVALE_SCREENS_DIR);
        QDir().mkpath(dir);
        const QString file = QStringLiteral("%1/kit-gallery-default-%2-%3x%4.png").arg(dir, mode).arg(kWidth).arg(kHeight);
        EXPECT_TRUE(image.save(file)) << qPrintable(file);

        // Lengths come from the screen scale of this window.
        const ScreenMetrics metrics = ScreenMetrics::compute(kWidth, kHeight);
        EXPECT_EQ(ScreenScale::metrics().scale(), metrics.scale());
        auto *primary = tv::testing::findItem(page.get(), "gallery-primary");
        auto *button = tv::testing::findItem(page.get(), "gallery-button");
        auto *bar = tv::testing::findItem(page.get(), "gallery-app-bar");
        auto *switchOn = tv::testing::findItem(page.get(), "gallery-switch-on");
        auto *switchOff = tv::testing::findItem(page.get(), "gallery-switch-off");
        auto *box = tv::testing::findItem(page.get(), "code-field-0");
        ASSERT_TRUE(primary && button && bar && switchOn && switchOff && box);
        EXPECT_DOUBLE_EQ(primary->height(), metrics.size(56));
        EXPECT_DOUBLE_EQ(bar->height(), metrics.size(56));
        EXPECT_GE(button->height(), metrics.size(48));
        EXPECT_DOUBLE_EQ(box->width(), metrics.size(42));

        // The theme's colours reach the pixels: the filled buttons in primary (left of their
        // labels), the switches' tracks and thumbs, the page background in the corner.
        const QRect p = sceneRect(primary);
        expectColour(image, QPoint(p.left() + 6, p.center().y()), scheme.primary, "primary button");
        const QRect b = sceneRect(button);
        expectColour(image, QPoint(b.left() + 5, b.center().y()), scheme.primary, "filled button");
        const QRect on = sceneRect(switchOn);
        expectColour(image, QPoint(on.right() - on.height() / 2, on.center().y()), scheme.primary, "switch thumb on");
        const QRect off = sceneRect(switchOff);
        expectColour(image, QPoint(off.left() + off.height() / 2, off.center().y()), scheme.surface, "switch thumb off");
        const QColor corner = image.pixelColor(2, 2);
        EXPECT_EQ(corner.lightness() > 128, mode == "light") << qPrintable(corner.name());

        pull->pointerCancel(1);
        page->setParentItem(nullptr);
    }
    EXPECT_TRUE(warnings.take().isEmpty());
    theme.setThemeMode("light");
    theme.finishTransition();
}

INSTANTIATE_TEST_SUITE_P(Themes, Gallery, ::testing::Values("light", "dark"));

} // namespace
