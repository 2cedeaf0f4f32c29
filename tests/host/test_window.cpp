// Window sizing over screen sizes, the branding channel, and the queued work the exit delivers.
#include <coroutine>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include "branding_channel.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "core/async.h"
#include "shutdown.h"
#include "testkit/test_async.h"
#include "window_sizing.h"

namespace tv {
namespace {

// One screen and the sizes it must lead to. `frame` is the whole screen, `visible` the part left
// for windows, which the test places at (0, 25).
struct SizingCase {
    const char *name;
    QSizeF frame;
    QSizeF visible;
    QSize content;
    QSize minimum;
};

class WindowSizingTable : public ::testing::TestWithParam<SizingCase> {};

TEST_P(WindowSizingTable, ContentAndMinimumFollowTheScreen)
{
    const SizingCase &c = GetParam();
    // The offset of 25 moves the visible frame's centre away from the screen's, so centring on the
    // wrong one would show. On the laptop row the origin comes to x = (1440 - 836) / 2 = 302 and y
    // = 25 + (875 - 517) / 2 = 204.
    const ScreenFrames screen{c.frame, QRectF(QPointF(0, 25), c.visible)};
    const WindowSizing sizing = computeWindowSizing(screen);
    EXPECT_EQ(sizing.contentSize, c.content);
    // An empty optional must stop the test here, because the next line dereferences it.
    ASSERT_TRUE(sizing.minimumSize);
    EXPECT_EQ(*sizing.minimumSize, c.minimum);
    // The window opens inside what the screen shows, never beyond it.
    EXPECT_LE(sizing.contentSize.width(), c.visible.width());
    EXPECT_LE(sizing.contentSize.height(), c.visible.height());
    EXPECT_TRUE(sizing.keepAspectRatio);
    EXPECT_FALSE(sizing.zoomEnabled);
    ASSERT_TRUE(sizing.origin);
    // Centred on the visible frame.
    EXPECT_NEAR(sizing.origin->x() + c.content.width() / 2.0, c.visible.width() / 2.0, 1.0);
    // One point of tolerance leaves room for rounding when the spare space is odd: full HD leaves
    // 1055 - 654 = 401, which is 200.5 on either side.
    EXPECT_NEAR(sizing.origin->y() + c.content.height() / 2.0, 25 + c.visible.height() / 2.0, 1.0);
}

// The expected sizes lie on the golden ratio to within rounding. On full HD the content covers
// about a third of the frame's area, and the minimum is half the width, 960, by 960 / 1.618 = 593.
// The low row is bound by its visible height instead: 395 * 1.618 = 639.
INSTANTIATE_TEST_SUITE_P(Screens, WindowSizingTable,
                         ::testing::Values(SizingCase{"laptop", {1440, 900}, {1440, 875}, {836, 517}, {720, 445}},
                                           SizingCase{"fullHd", {1920, 1080}, {1920, 1055}, {1058, 654}, {960, 593}},
                                           SizingCase{"qhd", {2560, 1440}, {2560, 1415}, {1410, 871}, {1280, 791}},
                                           SizingCase{"xga", {1024, 768}, {1024, 743}, {720, 445}, {720, 445}},
                                           SizingCase{"portrait720", {720, 1280}, {720, 1255}, {720, 445}, {720, 445}},
                                           // Below 720 the screen's visible frame caps the floor.
                                           SizingCase{"tiny", {700, 525}, {700, 500}, {700, 433}, {700, 433}},
                                           SizingCase{"vga", {640, 480}, {640, 455}, {640, 396}, {640, 396}},
                                           SizingCase{"phone", {400, 800}, {400, 775}, {400, 247}, {400, 247}},
                                           SizingCase{"low", {1000, 420}, {1000, 395}, {639, 395}, {639, 395}},
                                           // Narrower still and upright: the window fits the screen.
                                           SizingCase{"portrait", {600, 960}, {600, 935}, {600, 371}, {600, 371}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WindowSizing, NoScreenIsTallAndFreeOfLimits)
{
    const WindowSizing sizing = computeWindowSizing(std::nullopt);
    EXPECT_EQ(sizing.contentSize, QSize(460, 830));
    // With no screen to measure, the minimum and the origin stay unset, so a caller has to check
    // both before use.
    EXPECT_FALSE(sizing.minimumSize);
    EXPECT_FALSE(sizing.keepAspectRatio);
    EXPECT_TRUE(sizing.zoomEnabled);
    EXPECT_FALSE(sizing.origin);
}

TEST(WindowSizing, MinimumWithoutUsableVisibleFrameIsTheFloor)
{
    EXPECT_EQ(quarterScreenContentMinSize(std::nullopt), QSize(720, 445));
    // A visible frame of zero width counts as unusable even though its height is 600.
    EXPECT_EQ(quarterScreenContentMinSize(ScreenFrames{{800, 600}, QRectF(0, 0, 0, 600)}), QSize(720, 445));
    // A short, wide visible frame caps the height and derives the width from it.
    EXPECT_EQ(quarterScreenContentMinSize(ScreenFrames{{3000, 400}, QRectF(0, 0, 3000, 400)}), QSize(647, 400));
}

TEST(WindowSizing, HalvesRoundAwayFromZero)
{
    // The halves tell this rule from its neighbours: half to even would give 444 for the first and
    // 0 for the last.
    EXPECT_EQ(roundToPoint(444.5), 445);
    EXPECT_EQ(roundToPoint(444.49), 444);
    EXPECT_EQ(roundToPoint(-0.5), -1);
}

TEST(WindowSizing, ResizesReturnToTheGoldenRatio)
{
    // The minimum is on the ratio itself, so falling back to it keeps the shape. In the last case
    // a height of 300 would ask for a width of 485, below 720, and the whole minimum is the
    // answer.
    const QSize minimum(720, 445);
    // The results fit the side that moved further from the previous size. Going to 1000 x 520
    // moves the width by 164 and the height by 3, so the height becomes 1000 / 1.618 = 618; going
    // to 840 x 700 moves the height by 183, so the width becomes 700 * 1.618 = 1133.
    const struct {
        QSize previous, proposed, expected;
    } cases[] = {
        {{836, 517}, {1000, 520}, {1000, 618}}, // wider: the height follows
        {{836, 517}, {840, 700}, {1133, 700}},  // taller: the width follows
        {{836, 517}, {900, 556}, {900, 556}},   // on the ratio already: kept
        {{836, 517}, {730, 300}, {720, 445}},   // never below the minimum
    };
    for (const auto &c : cases)
        EXPECT_EQ(aspectCorrectedSize(c.previous, c.proposed, minimum), c.expected)
            << c.proposed.width() << "x" << c.proposed.height();
}

TEST(WindowSizing, TheLockPutsAResizedWindowBackToTheRatio)
{
    QWindow window;
    window.setMinimumSize(QSize(720, 445));
    window.resize(836, 517);
    window.show();
    new AspectRatioLock(&window);
    window.resize(1000, 520);
    // Two rounds, so that work posted while the first one runs is delivered too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1000, 618));
    // A maximised window is left as the window system sizes it (the screen's shape).
    window.setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    const QSize maximised = window.size();
    // Guards the last check: if the maximised size were already on the ratio, an unwanted
    // correction would change nothing and go unnoticed.
    ASSERT_NE(aspectCorrectedSize(QSize(1000, 618), maximised, window.minimumSize()), maximised);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), maximised);
}

// The branding channel, called the way the App calls it.
class BrandingChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWindow>();
        window->setTitle(QStringLiteral("Before"));
        QPointer<QWindow> weak(window.get());
        // The handler holds a QPointer, not the window itself, so it can still be called after a
        // test has destroyed the window.
        messenger.setCallHandler(QString::fromLatin1(kBrandingChannelName),
                                 [weak](const MethodCall &call, MethodResult result) { handleBrandingCall(weak, call, result); });
    }

    // Waits for the reply, so tests read as plain calls and an error reply surfaces as an
    // exception thrown from here.
    Json call(const QString &method, Json argument) { return test::awaitTask(channel.invokeMethod(method, std::move(argument))); }

    // Declared before the channel because the channel is constructed with it; destruction runs the
    // other way round.
    Messenger messenger;
    MethodChannel channel{QString::fromLatin1(kBrandingChannelName), messenger};
    std::unique_ptr<QWindow> window;
};

TEST_F(BrandingChannelTest, SetTitleRenamesTheWindowAndKeepsBlanks)
{
    EXPECT_TRUE(call(QStringLiteral("setTitle"), "Tarnvale VPN").is_null());
    EXPECT_EQ(window->title(), QStringLiteral("Tarnvale VPN"));
    // Spaces count as a title and are passed on untrimmed, unlike the empty text, which is
    // refused.
    EXPECT_TRUE(call(QStringLiteral("setTitle"), "   ").is_null());
    EXPECT_EQ(window->title(), QStringLiteral("   "));
}

TEST_F(BrandingChannelTest, MissingEmptyOrNonTextTitlesAreRefused)
{
    // Null, empty text, a number, an object and an array: the title must be the bare argument, so
    // even an object with a "title" key is refused.
    for (const Json &argument : {Json(), Json(""), Json(42), Json{{"title", "x"}}, Json::array({"x"})}) {
        try {
            call(QStringLiteral("setTitle"), argument);
            // Reached when the call did not throw, which means the argument was accepted.
            ADD_FAILURE() << "accepted " << argument.dump();
        } catch (const PlatformException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("invalid_title"));
            EXPECT_EQ(e.message(), QStringLiteral("A title is required"));
            EXPECT_TRUE(e.details().is_null());
        }
    }
    EXPECT_EQ(window->title(), QStringLiteral("Before"));
}

TEST_F(BrandingChannelTest, OtherMethodsAreNotImplemented)
{
    EXPECT_THROW(call(QStringLiteral("setSubtitle"), "x"), MissingPluginException);
    // Method names are matched with their case.
    EXPECT_THROW(call(QStringLiteral("SetTitle"), "x"), MissingPluginException);
}

TEST_F(BrandingChannelTest, WindowGoneStillAnswersSuccess)
{
    // Destroying the window clears the handler's QPointer. The call must then still answer null
    // rather than an error.
    window.reset();
    EXPECT_TRUE(call(QStringLiteral("setTitle"), "Later").is_null());
}

// Resumes the awaiting coroutine from a queued call on `context`, as the App's hops do.
struct QueuedHop {
    // Receiver of the queued call. If it is destroyed first, Qt drops the call and the coroutine
    // is never resumed.
    QObject *context;
    bool await_ready() const noexcept { return false; }
    // The handle is copied into the queued call, so the coroutine continues from event delivery
    // and not from inside this function.
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// `held` is not used in the body: taken by value, it lives in the coroutine's frame and is
// released with it, which lets a weak pointer tell when the frame is gone.
QCoro::Task<void> hopThenDeleteLater(QObject *context, std::shared_ptr<int> held, QObject *doomed)
{
    co_await QueuedHop{context};
    doomed->deleteLater(); // queues more work: a later round delivers it
}

TEST(HostShutdown, WorkQueuedAfterTheLastLoopTurnEndsAndIsFreed)
{
    QObject context;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> frame = held;
    QPointer<QObject> doomed = new QObject;
    // Moving `held` leaves the coroutine's frame as the sole owner, so `frame` expires exactly
    // when that frame is destroyed.
    fireAndForget(hopThenDeleteLater(&context, std::move(held), doomed), QStringLiteral("[test] "));
    ASSERT_FALSE(frame.expired()) << "the resume is queued";
    // One pass is not enough here: the resume has to run before the deletion it posts can be
    // delivered.
    finishQueuedWork();
    EXPECT_TRUE(frame.expired()) << "the coroutine ended and its frame went";
    EXPECT_TRUE(doomed.isNull());

    // Once the window is gone only deletions run: a queued resume would meet destroyed objects.
    bool ran = false;
    QMetaObject::invokeMethod(
        &context, [&ran] { ran = true; }, Qt::QueuedConnection);
    doomed = new QObject;
    doomed->deleteLater();
    finishDeferredDeletes();
    EXPECT_TRUE(doomed.isNull());
    EXPECT_FALSE(ran);
    // The undelivered call refers to the local `ran`, so it is taken off the queue before the test
    // returns.
    QCoreApplication::removePostedEvents(&context);
}

} // namespace
} // namespace tv
