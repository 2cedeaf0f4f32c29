// How the checkout draws its methods and its QR code: each method's own mark, and a code drawn
// large enough for a phone at every window size.
#include "checkout_fixture.h"
#include "testkit/qr_decoders.h"

#include <QImage>

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(CheckoutTest, EachMethodShowsItsOwnMarkAndThePayLaterOnesTheirLetter)
{
    backend.overrideRoute("POST", "/order", [](const TestRequest &request) {
        const Json body = request.json();
        return reply(
            200,
            Json{{"code", 0},
                 {"data",
                  {{"id", "ord-7002"},
                   {"product_id", body["product_id"]},
                   {"amount", body["amount"]},
                   {"payment_methods",
                    {"balance", "card", "alipay", "wechat_pay", "klarna", "afterpay_clearpay", "au_becs_debit", "link", "zip"}},
                   {"pk", "dGVzdF9rZXk="}}}});
    });
    signIn();
    ASSERT_TRUE(open());
    settle(300);
    const std::pair<const char *, const char *> letters[] = {
        {"klarna", "K"}, {"afterpay_clearpay", "A"}, {"zip", "Z"}, {"alipay", "支"}};
    for (const auto &[id, letter] : letters) {
        SCOPED_TRACE(id);
        QQuickItem *mark = find((QByteArray("checkout-method-letter-") + id).constData());
        ASSERT_TRUE(mark);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_EQ(mark->property("text").toString(), QString::fromUtf8(letter));
    }
    // No two methods share a mark, and a glyph method shows no letter.
    QSet<int> icons;
    for (const QVariant &tile : state()->methodTiles())
        icons.insert(tile.toMap().value("icon").toInt());
    EXPECT_EQ(icons.size(), state()->methodTiles().size());
    QQuickItem *cardLetter = find("checkout-method-letter-card");
    ASSERT_TRUE(cardLetter);
    EXPECT_FALSE(cardLetter->isVisible());
}

// The side of one module in pixels and the light margin before the symbol, in a picture of the
// white box with rounded corners of `corner` (outside them the sheet shows): the top-left finder
// pattern's first dark row is 7 modules wide.
struct Modules {
    int pixels = 0;
    int margin = 0;
};

Modules measureModules(const QImage &image, int corner)
{
    const auto inCorner = [&](int x, int y) {
        return (x < corner || x >= image.width() - corner) && (y < corner || y >= image.height() - corner);
    };
    const auto dark = [&](int x, int y) { return !inCorner(x, y) && qGray(image.pixel(x, y)) < 100; };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (dark(x, y)) {
                int run = 0;
                while (x + run < image.width() && dark(x + run, y))
                    ++run;
                return {run / 7, std::min(x, y)};
            }
    return {};
}

TEST_F(CheckoutTest, TheQrCodeHasFourPixelsAModuleAtEveryWindowSize)
{
    useVirtualTime();
    for (const QSize size : {QSize(1440, 900), QSize(800, 600), QSize(720, 445)}) {
        SCOPED_TRACE(size.width());
        AppRouter::resetForTests();
        root.reset();
        window.reset();
        service.reset();
        signIn(size.width(), size.height());
        ASSERT_TRUE(open());
        pay("wechat_pay");
        ASSERT_TRUE(waitForStep(Step::qrCode));
        settle(300);
        QQuickItem *qr = find("checkout-qr-code");
        ASSERT_TRUE(qr && qr->parentItem());
        // The white box around the code, which is its quiet zone.
        QQuickItem *box = qr->parentItem();
        const qreal ratio = window->effectiveDevicePixelRatio();
        const QRectF area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        const QImage shot = window->grabWindow().copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toRect());
        const Modules modules = measureModules(shot, int(box->property("radius").toReal() * ratio));
        EXPECT_GE(modules.pixels, 4) << "pixels a module";
        EXPECT_GE(modules.margin, 4 * modules.pixels) << "quiet zone";
        // Read back as drawn, and by zbar still from a picture at three quarters of its size.
        EXPECT_EQ(decodeQrWithZxing(shot), state()->labels().redirectUrl());
        EXPECT_EQ(decodeQrWithZbar(shot), state()->labels().redirectUrl());
        const QImage smaller = shot.scaled(shot.size() * 3 / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_EQ(decodeQrWithZbar(smaller), state()->labels().redirectUrl());
        awaitTask(state()->closeWithCancel());
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
}

} // namespace
