// The checkout in the root view against the fake backend and the fake card processor: order
// creation, the method list in both packagings, the card payment and its token
// request, redirect payments with polling on virtual time, cancellation on retry and close,
// the method-unavailable dialog, and the pictures of every step.
#include "checkout_fixture.h"
#include "testkit/qr_decoders.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "checkout/card_token_client.h"
#include "checkout/checkout_opener.h"
#include "checkout/payment_screen.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/shop_screen.h"
#include "core/distribution.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/lookups.h"
#include "testkit/fake_card_processor.h"
#include "session/membership_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

// The tiles are the server's list cut down by packaging: of its five methods the direct one shows
// card, balance and zip, the store one apple and balance. "bitcoin" appears in neither, so an
// entry the checkout does not offer is dropped and causes no error.
TEST_F(CheckoutTest, OpensInProcessingAndListsTheServersMethodsPerPackaging)
{
    // The hold and the override work together on this route: the override makes the answer, the
    // hold keeps it back until releaseAll. That leaves the checkout in its processing step long
    // enough to look at the disabled button and its label.
    backend.holdRoute("POST", "/order");
    backend.overrideRoute("POST", "/order", [](const TestRequest &request) {
        const Json body = request.json();
        return reply(200,
                     Json{{"code", 0},
                          {"message", "Order created"},
                          {"data",
                           {{"id", "ord-7001"},
                            {"product_id", body["product_id"]},
                            {"amount", body["amount"]},
                            {"payment_methods", {"card", "apple", "balance", "bitcoin", "zip"}},
                            {"pk", "dGVzdF9rZXk="}}}});
    });
    signIn();
    ASSERT_TRUE(open(Step::processing, 5000, 3));
    EXPECT_FALSE(state()->primaryEnabled());
    EXPECT_EQ(state()->labels().primaryLabel(), texts().pleaseWait());
    // The request has to be waiting at the server before the release, or releaseAll would have
    // nothing to let go.
    ASSERT_TRUE(backend.server().waitForHeld(1));
    backend.server().releaseAll();
    ASSERT_TRUE(waitForStep(Step::selectMethod));
    const auto request = backend.lastRequest("/order");
    ASSERT_TRUE(request);
    // The body is compared as text, so an additional field would fail here too. The amount is the
    // quantity of 3 given to open, not a price; no price is sent.
    EXPECT_EQ(request->json().dump(), R"({"product_id":"p-month","amount":3})");
    EXPECT_EQ(orderId(), "ord-7001");
    EXPECT_EQ(state()->publishableKey(), QString("pk_test_key")); // prefix put in front

    EXPECT_EQ(tileIds(*state()), QStringList({"card", "balance", "zip"}));
    // The packaging is switched while the checkout is open. The tiles follow without a new order,
    // since they are worked out from the method list the order already carries.
    setDirectDistribution(false);
    EXPECT_EQ(tileIds(*state()), QStringList({"apple", "balance"}));
    EXPECT_EQ(tileOf(*state(), "apple")["title"], "Apple Pay");

    // Nothing chosen yet: Continue stays off; a tap on a tile turns it on.
    EXPECT_FALSE(state()->primaryEnabled());
    state()->selectMethod("balance");
    EXPECT_TRUE(state()->primaryEnabled());
    EXPECT_EQ(state()->selectedMethod(), QString("balance"));
}

// Amounts are in cents and the plan costs 999. A balance of 999 is just enough and 998 is one
// short; with the 20 % code the price falls to about 799, which 998 covers.
TEST_F(CheckoutTest, BalanceTileNeedsTheDiscountedPrice)
{
    signIn();
    const struct {
        double balance;
        bool enabled;
    } cases[] = {{999, true}, {998, false}};
    for (const auto &c : cases) {
        ASSERT_TRUE(open(Step::selectMethod, c.balance));
        const QVariantMap tile = tileOf(*state(), "balance");
        EXPECT_EQ(tile["enabled"].toBool(), c.enabled) << c.balance;
        if (!c.enabled) {
            EXPECT_EQ(tile["description"], texts().insufficientBalance());
            // The tap goes straight to the state, past the drawn tile, so the refusal must be in
            // selectMethod itself and not just in the tile's look.
            state()->selectMethod("balance");
            EXPECT_FALSE(state()->selectedMethod()) << "a disabled tile ignores taps";
            // 20 % off makes 9.98 enough for 9.99.
            state()->promo().setInput("spring20");
            // Applying the code is a task; the tile may be looked at only after it has ended, as
            // the discount is not known before.
            awaitTask(state()->promo().apply());
            EXPECT_TRUE(tileOf(*state(), "balance")["enabled"].toBool());
            state()->selectMethod("balance");
            EXPECT_TRUE(state()->primaryEnabled());
            // Without the promo it is not enough again: the choice goes with it.
            state()->promo().remove();
            EXPECT_FALSE(state()->selectedMethod());
            EXPECT_FALSE(state()->primaryEnabled());
        } else {
            EXPECT_EQ(tile["description"], texts().balanceAvailable() + ": A$9.99");
        }
        // Each round must end with its checkout closed, because the next one opens another with a
        // different balance.
        awaitTask(state()->closeWithCancel());
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
}

// A key that cannot be decoded does not keep the order from opening or the card form from showing.
// It is found when Pay is tapped, and then the card goes nowhere: no token is requested and, over
// both rounds, no payment is sent.
TEST_F(CheckoutTest, AKeyThatIsNotBase64StopsTheCardBeforeTheProcessor)
{
    signIn();
    for (const char *pk : {"not base64!", ""}) {
        backend.overrideRoute("POST", "/order", [pk](const TestRequest &) {
            return reply(200,
                         Json{{"code", 0},
                              {"data",
                               {{"id", "ord-7001"},
                                {"product_id", "p-month"},
                                {"amount", 1},
                                {"status", "pending"},
                                {"payment_methods", Json::array({"card"})},
                                {"pk", pk}}}});
        });
        ASSERT_TRUE(open()) << pk;
        EXPECT_FALSE(state()->publishableKey()) << pk;
        pay("card");
        ASSERT_TRUE(waitForStep(Step::cardInput)) << pk;
        // The card itself has to pass every check, with an expiry ahead of the current month.
        // Otherwise Pay would stay disabled and the error would not come from the key.
        typeCard("4242424242424242", "1230", "123");
        state()->primaryTapped();
        ASSERT_TRUE(waitForStep(Step::error)) << pk;
        EXPECT_EQ(state()->labels().errorText(), texts().paymentConfigurationError()) << pk;
        EXPECT_EQ(processor.tokenRequests(), 0) << pk;
        state()->close();
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 0);
}

// The two rounds differ only in isSubscription. A success sets off three refreshes within eleven
// seconds for a subscription and none for another purchase.
TEST_F(CheckoutTest, OnlyASubscriptionRefreshesTheMembershipAfterItsSuccess)
{
    useVirtualTime();
    signIn();
    ApiProvider *holder = root->apiProvider();
    for (const bool subscription : {false, true}) {
        PaymentScreenConfig config;
        config.plan = plan;
        config.price = 999;
        config.isSubscription = subscription;
        config.subscriptionPlanName = QStringLiteral("Monthly");
        // The state is built directly, without open, so there is no order and no payment;
        // onPaymentSucceeded is called by hand below.
        PaymentScreenState checkout(config, holderContext(root->view()));
        settle(50);
        // Each refresh raises the holder's refreshing flag.
        int refreshes = 0;
        // The signal also comes when the flag falls, so the lambda keeps the previous value in its
        // own copy of was and counts only the step from false to true. One refresh is thus counted
        // once.
        const auto watch = QObject::connect(&holder->membershipHolder(), &MembershipHolder::membershipChanged,
                                            [&refreshes, holder, was = false]() mutable {
                                                if (holder->membershipHolder().isRefreshingMembership() && !was)
                                                    ++refreshes;
                                                was = holder->membershipHolder().isRefreshingMembership();
                                            });
        checkout.onPaymentSucceeded();
        // Virtual time moves a second at a time with real time in between, so a refresh can get
        // its answer and lower the flag before the next begins. Two that overlapped would show as
        // a single rise.
        for (int second = 0; second < 11; ++second) {
            clock.advance(Millis(1000));
            settle(20);
        }
        // The lambda holds a reference to refreshes, which ends with this round, while the
        // membership holder lives on. Left connected, the next signal would write to a variable
        // that is gone.
        QObject::disconnect(watch);
        EXPECT_EQ(refreshes, subscription ? 3 : 0) << subscription;
        // By now the checkout has also closed itself, as it does a moment after a success.
        EXPECT_FALSE(checkout.live());
    }
}

// The fixture backend, as a real service would, extends a running membership by the plan's
// days and starts a lapsed one from now.
TEST_F(CheckoutTest, APlanBoughtOverARunningMembershipExtendsIt)
{
    signIn();
    // This is a reference into the backend's own records, so the expiry the purchase writes can be
    // read back through it further down.
    Json &membership = (*backend.accountForToken(FakeBackend::kMemberToken))["membership"];
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The first date is the expiry before the purchase, the second the day the plan's 30 days
    // count from. A membership with 1291 days left ends up with 1321, one that lapsed five days
    // ago with 30 from now, not 25.
    const struct {
        QDateTime expiry;
        QDateTime from;
    } cases[] = {{now.addDays(1291), now.addDays(1291)}, {now.addDays(-5), now}};
    for (const auto &c : cases) {
        // Set anew in each round, since the purchase of the round before has moved the date.
        membership["expired_at"] = c.expiry.toString(Qt::ISODate).toStdString();
        (*backend.accountForToken(FakeBackend::kMemberToken))["wallet"]["balance"] = 100000;
        ASSERT_TRUE(open());
        pay("balance");
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        ASSERT_TRUE(run->result);
        const QDateTime after =
            QDateTime::fromString(QString::fromStdString(membership["expired_at"].get<std::string>()), Qt::ISODate);
        // A minute of slack is needed: now was taken before the loop while the backend reads its
        // own time at the purchase, and the ISO text drops the milliseconds.
        EXPECT_LE(std::abs(after.secsTo(c.from.addDays(30))), 60) << after.toString(Qt::ISODate).toStdString();
    }
}

// The service is started without signIn and the guest registration is refused, so there is no
// account at all. The checkout then goes straight to its error step with the login text, before
// asking for an order.
TEST_F(CheckoutTest, SignedOutOrPendingOrderShowsTheErrorWithoutARequest)
{
    backend.failRoute("POST", "/auth/register", 503); // no silent guest account
    startService();
    showRoot(1440, 900);
    ASSERT_TRUE(open(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().loginToPurchase());
    EXPECT_EQ(backend.requestCount("POST", "/order"), 0);
    state()->close();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
}

// The card payment from end to end: the processor gets the card and answers with a token, and the
// backend gets the token in its place. The checks then go through the other places the number
// might have been left.
TEST_F(CheckoutTest, CardPaymentSendsTheCardOnlyToTheProcessor)
{
    signIn();
    // Capturing starts before the checkout opens, so that the records cover the whole payment, the
    // typing included.
    LogCapture log;
    ASSERT_TRUE(open());
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 0);
    EXPECT_EQ(state()->labels().primaryLabel(), texts().payNow());
    EXPECT_FALSE(state()->primaryEnabled());

    // Number and expiry are given in a form the formatters change: dashes turn into spaces and
    // "1227" into "12/27". A full number moves the focus to the expiry, and a full expiry moves it
    // to the CVC.
    typeCard("4242-4242-4242-4242", "1227", "123");
    EXPECT_EQ(state()->card().number(), "4242 4242 4242 4242");
    EXPECT_EQ(state()->card().expiry(), "12/27");
    EXPECT_EQ(state()->card().type(), CardType::visa);
    EXPECT_EQ(state()->card().focusedInput(), "cvc") << "focus moves on as fields fill";
    ASSERT_TRUE(state()->primaryEnabled());
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::success));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));

    ASSERT_EQ(processor.tokenRequests(), 1);
    const TestRequest token = *processor.lastRequest();
    EXPECT_EQ(token.header("Authorization"), "Bearer pk_test_tarnvale");
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(token.header("X-Platform").isEmpty()) << "none of the backend's headers";
    // The form's display text is undone for the processor: the number loses its spaces, and
    // "12/27" is split into month 12 and the four-digit year 2027. The comparison covers the order
    // of the fields as well.
    const std::vector<std::pair<QString, QString>> expected = {
        {"card[number]", "4242424242424242"}, {"card[exp_month]", "12"}, {"card[exp_year]", "2027"}, {"card[cvc]", "123"}};
    EXPECT_EQ(processor.lastFormFields(), expected);

    const Json body = backend.lastRequest("/payment")->json();
    EXPECT_EQ(body["method"], "card");
    // The token is the id from the fake processor's answer, passed on unchanged.
    EXPECT_EQ(body["token"], "tok_fake_1");
    ASSERT_TRUE(run->result);
    EXPECT_EQ((*run->result)["success"], true);
    EXPECT_EQ((*run->result)["payment_method"], "card");
    EXPECT_EQ((*run->result)["cashback_credited"], false);

    // The card never reaches the backend, the log or a stored file.
    for (const TestRequest &request : backend.server().requests()) {
        EXPECT_FALSE(request.body.contains("4242424242424242")) << qPrintable(request.path);
        EXPECT_FALSE(request.body.contains("12/27")) << qPrintable(request.path);
    }
    for (const LogRecord &record : log.records()) {
        // Four digits are enough to fail here, so a log line that showed just the end of the
        // number would be caught too.
        EXPECT_FALSE(record.message.contains("4242")) << qPrintable(record.message);
        EXPECT_FALSE(record.message.contains("12/27")) << qPrintable(record.message);
    }
    for (const QString &file : QDir(dir.path()).entryList(QDir::Files)) {
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("4242424242424242")) << qPrintable(file);
    }
}

// The text depends on how far the request got. A message from the processor is shown as it is; an
// answer without one, or without a token id, gives the general text; an unreadable or broken-off
// answer gives the general text, a colon and the detail.
TEST_F(CheckoutTest, TokenFailuresShowTheirTextAndAreNotRepeated)
{
    signIn();
    const QString failed = texts().failedToProcessCard();
    // A case without a reply leaves the answer to the fake processor, which declines kDeclinedCard
    // by itself. The shown text is tested by a function because the detail after the colon is not
    // fixed.
    const struct {
        const char *name;
        std::optional<TestReply> reply;
        const char *number;
        std::function<bool(const QString &)> shows;
    } cases[] = {
        {"declined", std::nullopt, FakeCardProcessor::kDeclinedCard,
         [](const QString &t) { return t == FakeCardProcessor::kDeclinedMessage; }},
        {"error without message", reply(400, Json{{"error", Json::object()}}), FakeCardProcessor::kGoodCard,
         [failed](const QString &t) { return t == failed; }},
        {"not JSON", rawReply(200, "<html>oops</html>", "text/html"), FakeCardProcessor::kGoodCard,
         [failed](const QString &t) { return t.startsWith(failed + ": ") && t.size() > failed.size() + 2; }},
        {"no id", reply(200, Json{{"object", "token"}}), FakeCardProcessor::kGoodCard,
         [failed](const QString &t) { return t == failed; }},
        {"connection dropped", TestReply{}.dropped(), FakeCardProcessor::kGoodCard,
         [failed](const QString &t) { return t.startsWith(failed + ": "); }},
    };
    for (const auto &c : cases) {
        if (c.reply)
            processor.setReply(*c.reply);
        else
            processor.clearReply();
        // The counter runs on over the cases, so each is measured against its own start. Exactly
        // one more request means that a failed token request was not sent again, not even after a
        // dropped connection.
        const int before = processor.server().requestCount();
        ASSERT_TRUE(open()) << c.name;
        pay("card");
        ASSERT_TRUE(waitForStep(Step::cardInput)) << c.name;
        typeCard(c.number, "1130", "123");
        state()->primaryTapped();
        ASSERT_TRUE(waitForStep(Step::error)) << c.name;
        EXPECT_TRUE(c.shows(state()->labels().errorText())) << c.name << ": " << qPrintable(state()->labels().errorText());
        EXPECT_EQ(processor.server().requestCount(), before + 1) << c.name << ": no retry";
        EXPECT_EQ(backend.requestCount("POST", "/payment"), 0) << c.name;
        EXPECT_EQ(state()->card().cvc(), "123") << "the form keeps what was typed";
        state()->close();
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
    // A processor that is not there at all.
    setCardProcessorBaseUrl("https://127.0.0.1:1");
    // Now the connection itself cannot be made, so there is no answer to read. The result has the
    // same form as for the dropped connection: general text, colon, detail.
    ASSERT_TRUE(open());
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    typeCard(FakeCardProcessor::kGoodCard, "1130", "123");
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_TRUE(state()->labels().errorText().startsWith(failed + ": ")) << qPrintable(state()->labels().errorText());
}

TEST_F(CheckoutTest, CardChecksGateThePayButton)
{
    useVirtualTime();
    // The expiry check follows the app's clock, so the date is pinned. The middle of the month at
    // noon keeps any time zone from moving it into May or July, which would turn the 06/26 and
    // 05/26 checks around.
    clock.setWallTime(
        Instant::fromMillisSinceEpoch(QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch(), true));
    signIn();
    ASSERT_TRUE(open());
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    // Amex needs four CVC digits; other brands take at most three.
    typeCard("378282246310005", "1130", "123");
    EXPECT_EQ(state()->card().cvcMaxLength(), 4);
    EXPECT_FALSE(state()->primaryEnabled());
    state()->card().setCvc("1234");
    EXPECT_TRUE(state()->primaryEnabled());
    // The number has to come first: it makes the brand visa, and that brand's limit then cuts
    // "1234" to "123". While the amex number was in place the same four digits were kept whole.
    state()->card().setNumber("4242424242424242");
    state()->card().setCvc("1234");
    EXPECT_EQ(state()->card().cvc(), "123");
    EXPECT_TRUE(state()->primaryEnabled());
    // Mid-June 2026: a card that expires this month passes, last month's does not.
    state()->card().setExpiry("0626");
    EXPECT_TRUE(state()->card().expiryValid());
    state()->card().setExpiry("0526");
    EXPECT_FALSE(state()->card().expiryValid());
    // Number and CVC are still good here, so the expiry alone is enough to disable the button.
    EXPECT_FALSE(state()->primaryEnabled());
    // Still sixteen digits, but the last is one lower, so only the check sum can refuse it.
    state()->card().setNumber("4242424242424241");
    EXPECT_FALSE(state()->card().numberValid());
}

// One payment over two checks: the first finds it pending and the QR code stays, the second finds
// it completed. The word "completed" must lead to the same success as "succeeded".
TEST_F(CheckoutTest, RedirectPaymentPollsEveryFifteenSecondsAndCountsCompletedAsPaid)
{
    useVirtualTime();
    signIn();
    ASSERT_TRUE(open());
    pay("alipay");
    ASSERT_TRUE(waitForStep(Step::qrCode));
    ASSERT_TRUE(state()->paymentId());
    // The path holds the payment's id, known only once the payment has been answered. The override
    // still comes in time, because the first check waits for fifteen seconds of virtual time that
    // have not begun to run.
    const QString statusPath = "/confirm/payment/" + QString::number(*state()->paymentId());
    // The handler below reads this variable by reference, so changing it later changes what the
    // next check is told.
    QString status = "pending";
    backend.overrideRoute("PUT", statusPath, [&status](const TestRequest &) {
        return reply(200, Json{{"code", 0}, {"data", {{"status", status.toStdString()}}}});
    });
    EXPECT_TRUE(state()->labels().redirectUrl().startsWith("https://pay.tarnvale.example/checkout/"))
        << qPrintable(state()->labels().redirectUrl());
    EXPECT_EQ(state()->labels().qrHint(), texts().scanWithPhone());
    {
        // The code as drawn on the screen, at high error correction, is read by both decoders.
        settle(300);
        QQuickItem *qr = find("checkout-qr-code");
        ASSERT_TRUE(qr);
        EXPECT_EQ(qr->property("errorCorrection").toInt(), 3); // QrCode.High
        // Item positions are in logical units while the grabbed picture is in device pixels. At a
        // ratio of 2 an item 200 wide covers 400 pixels, so the rectangle must be scaled before
        // cutting.
        const qreal ratio = window->effectiveDevicePixelRatio();
        // Widened by 12 on each side to take in the margin around the code, since a decoder needs
        // the quiet zone to find it.
        const QRectF area = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height())).adjusted(-12, -12, 12, 12);
        const QImage shot = window->grabWindow().copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toRect());
        EXPECT_EQ(decodeQrWithZxing(shot), state()->labels().redirectUrl());
        EXPECT_EQ(decodeQrWithZbar(shot), state()->labels().redirectUrl());
    }
    EXPECT_EQ(state()->pollCountdown(), 15);
    EXPECT_EQ(state()->labels().primaryLabel(), texts().pleaseWaitSeconds(15));

    clock.advance(Millis(1000));
    EXPECT_EQ(state()->pollCountdown(), 14);
    clock.advance(Millis(13000));
    EXPECT_EQ(state()->pollCountdown(), 1);
    // Fourteen seconds have passed and nothing has been asked yet. The fifteenth sends the check
    // and sets the countdown back to 15, so it goes from 1 to 15 without resting at 0.
    EXPECT_EQ(backend.requestCount("PUT", statusPath), 0);
    clock.advance(Millis(1000));
    ASSERT_TRUE(waitUntil([&] { return backend.requestCount("PUT", statusPath) == 1; }));
    EXPECT_EQ(state()->pollCountdown(), 15);
    // The check has reached the server, but its answer may still be on the way. This pause lets
    // "pending" arrive before the step is looked at.
    settle(50);
    EXPECT_EQ(state()->step(), Step::qrCode);

    status = "completed";
    clock.advance(Millis(15000));
    ASSERT_TRUE(waitForStep(Step::success));
    // Once the payment counts as paid, the order is confirmed in a request of its own, sent a
    // single time.
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/" + orderId()), 1);
    EXPECT_FALSE(state()->isPolling());
    // The success step stays for a second of the app's clock before the checkout closes, so
    // virtual time has to be moved for that as well.
    clock.advance(Millis(1000));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ((*run->result)["payment_method"], "alipay");
}

// The order is paid once the status says so: a confirmation the server refuses is no failure to
// show, but it is written down, never passed over in silence.
TEST_F(CheckoutTest, APaidOrderWhoseConfirmationFailsSucceedsAndSaysSoInTheLog)
{
    useVirtualTime();
    signIn();
    // The answer carries a payment id but no redirect address, so there is nothing to draw as a QR
    // code and the checkout goes to the polling step.
    backend.overrideRoute("POST", "/payment", reply(200, Json{{"code", 0}, {"data", {{"id", 8300}, {"status", "pending"}}}}));
    backend.overrideRoute("PUT", "/confirm/payment/8300", reply(200, Json{{"code", 0}, {"data", {{"status", "succeeded"}}}}));
    ASSERT_TRUE(open());
    const QString order = orderId();
    ASSERT_FALSE(order.isEmpty());
    // The confirmation's path needs the order's id, so this can be set only after the checkout has
    // opened, yet before the payment starts.
    backend.failRoute("PUT", "/confirm/order/" + order, 500, Json{{"code", 500}, {"message", "Ledger busy"}});
    LogCapture log;
    pay("wechat_pay");
    ASSERT_TRUE(waitForStep(Step::polling));
    clock.advance(Millis(15000));
    ASSERT_TRUE(waitForStep(Step::success));
    // A refused confirmation is not tried again; the success step was reached regardless of it.
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/" + order), 1);
    EXPECT_TRUE(log.contains("confirmOrder failed: orderId=" + order)) << "a failed confirmation is visible";
    // The server's own message is part of the log entry, not just the fact that the request
    // failed.
    EXPECT_TRUE(log.contains("Ledger busy"));
}

// The limit counts intervals, not answers: checks go out at the first 59, and the sixtieth ends
// the wait without asking again. At fifteen seconds each that is 900 seconds, or fifteen minutes.
TEST_F(CheckoutTest, PollingTimesOutAtTheSixtiethCheckAndStopsOnADecline)
{
    useVirtualTime();
    signIn();
    backend.overrideRoute("POST", "/payment", reply(200, Json{{"code", 0}, {"data", {{"id", 8200}, {"status", "pending"}}}}));
    QString status = "pending";
    backend.overrideRoute("PUT", "/confirm/payment/8200", [&status](const TestRequest &) {
        return reply(200, Json{{"code", 0}, {"data", {{"status", status.toStdString()}}}});
    });
    ASSERT_TRUE(open());
    pay("wechat_pay");
    ASSERT_TRUE(waitForStep(Step::polling)) << "no redirect address: the polling step";
    EXPECT_EQ(state()->labels().waitingTitle(), texts().confirmingYourPayment());
    for (int check = 1; check < 60; ++check) {
        clock.advance(Millis(15000));
        // The clock is virtual but the request travels in real time, so each one must arrive
        // before the next jump. Jumping on at once could run past a check still under way.
        ASSERT_TRUE(waitUntil([&] { return backend.requestCount("PUT", "/confirm/payment/8200") == check; })) << check;
    }
    EXPECT_EQ(state()->step(), Step::polling);
    clock.advance(Millis(15000));
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().paymentVerificationTimedOut());
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/payment/8200"), 59);
    // Four more intervals go by without a request, which shows that the timer has stopped and not
    // just the step changed.
    clock.advance(Millis(60000));
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/payment/8200"), 59) << "polling stopped";

    // Retry: the pending order is deleted, a new one made; a decline ends polling.
    const QString first = orderId();
    state()->primaryTapped();
    // The step and the id are both awaited: the retry is complete only when a new order has
    // replaced the deleted one.
    ASSERT_TRUE(waitUntil([&] { return state()->step() == Step::selectMethod && orderId() != first; }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + first), 1);
    status = "failed";
    pay("wechat_pay");
    ASSERT_TRUE(waitForStep(Step::polling));
    // One interval is enough now: a "failed" answer ends the wait at the first check instead of
    // running to the time limit.
    clock.advance(Millis(15000));
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().paymentDeclined());
    EXPECT_FALSE(state()->isPolling());
}

// Three closes in turn: while the order is still being created, with a DELETE that the server
// refuses, and after a payment. Only an unpaid order is deleted.
TEST_F(CheckoutTest, CloseCancelsThePendingOrderAndGivesNoResult)
{
    signIn();
    // During order creation: the close waits for the order, deletes it, then closes.
    backend.holdRoute("POST", "/order");
    ASSERT_TRUE(open(Step::processing));
    state()->secondaryTapped();
    // The close is under way but has no order id to delete yet. The button is disabled meanwhile,
    // so a second tap cannot start another close.
    EXPECT_TRUE(state()->isClosing());
    EXPECT_FALSE(state()->secondaryEnabled());
    ASSERT_TRUE(backend.server().waitForHeld(1));
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(run->result);
    // The DELETE goes to a path ending in the order's id, so this counts the POST alone: one order
    // was made.
    ASSERT_EQ(backend.requestsTo("/order").size(), 1u);
    const Json orders = (*backend.accountForToken(FakeBackend::kMemberToken))["orders"];
    EXPECT_EQ(orders.size(), 2u) << "the new order is gone again";
    backend.clearKnobs();

    // A DELETE that fails twice: the first close shows the error, the second closes anyway.
    ASSERT_TRUE(open());
    const QString id = orderId();
    backend.failRoute("DELETE", "/order/" + id, 500);
    state()->secondaryTapped();
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), "Could not cancel the pending order on the server. Please try again.");
    EXPECT_EQ(newestBanner(), state()->labels().errorText());
    // The first failed DELETE keeps the checkout open, so that the user learns an order is left on
    // the server. The button then reads Close, and the next tap tries the DELETE once more and
    // closes whatever the answer.
    EXPECT_FALSE(closed());
    EXPECT_EQ(state()->labels().secondaryLabel(), texts().close());
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 2);

    // After a successful payment nothing is deleted.
    backend.clearKnobs();
    ASSERT_TRUE(open());
    pay("balance");
    ASSERT_TRUE(waitForStep(Step::success));
    EXPECT_FALSE(state()->secondaryEnabled());
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    // The id is read from the payment request because the checkout, and its state with it, is
    // closed by now.
    const QString paidOrder = QString::fromStdString(backend.lastRequest("/payment")->json()["id"].get<std::string>());
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + paidOrder), 0);
}

// Cancel while the payment is on its way: the close waits for its answer, so a paid order ends
// in the success step (not "could not cancel") and an order whose payment failed is deleted.
// Cancel while the card's token is requested: no payment is sent after it.
TEST_F(CheckoutTest, CancelWhilePayingWaitsForThePaymentsAnswer)
{
    signIn();
    struct Case {
        const char *name;
        // Empty when the payment goes through; otherwise the status of the held refusal.
        std::optional<int> paymentFails; // HTTP status
        bool paid;
    };
    const Case cases[] = {{"paid", std::nullopt, true}, {"refused", 400, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open());
        const QString id = orderId();
        if (c.paymentFails) {
            TestReply refused;
            refused.status = *c.paymentFails;
            refused.body = R"({"code": 400, "message": "Card declined"})";
            // This answer is both a refusal and held back, so it is built by hand. The paid case
            // holds the route alone and leaves the answer to the backend, which then really
            // completes the order.
            backend.overrideRoute("POST", "/payment", refused.held());
        } else {
            backend.holdRoute("POST", "/payment");
        }
        pay("balance");
        ASSERT_TRUE(backend.server().waitForHeld(1));
        state()->secondaryTapped();
        // A check that something did not happen needs time for it to happen: a DELETE sent too
        // early would arrive during this pause.
        settle(100);
        EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0) << "not while the payment is on its way";
        backend.server().releaseAll();
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        // A result is handed back only for the paid order, although the user had tapped Cancel in
        // both cases.
        EXPECT_EQ(run->result.has_value(), c.paid);
        EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), c.paid ? 0 : 1);
        EXPECT_NE(newestBanner(), "Could not cancel the pending order on the server. Please try again.");
        backend.clearKnobs();
    }

    ASSERT_TRUE(open());
    const QString id = orderId();
    // Payments of the two cases above are already counted, so the token case below compares with
    // this number and not with zero.
    const int payments = backend.requestCount("POST", "/payment");
    TestReply token;
    // This reply is put together by hand, so its content type has to be given too.
    token.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    token.body = R"({"id": "tok_fake_held", "object": "token"})";
    processor.setReply(token.held());
    state()->selectMethod("card");
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::cardInput));
    typeCard("4242 4242 4242 4242", "12/34", "123");
    state()->primaryTapped();
    ASSERT_TRUE(processor.server().waitForHeld(1));
    // The cancel comes while the token is still held, and the release after it delivers a
    // perfectly good token. The checkout must drop that token and delete the order instead of
    // paying.
    state()->secondaryTapped();
    processor.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    // A payment wrongly sent after the token would need a moment to arrive, so the count is taken
    // after a pause.
    settle(100);
    EXPECT_EQ(backend.requestCount("POST", "/payment"), payments);
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 1);
}

// The payment went through but its answer was lost with the connection: Retry and Close find the
// order paid on the server instead of telling that it could not be cancelled.
TEST_F(CheckoutTest, APaymentWhoseAnswerWasLostIsFoundPaid)
{
    signIn();
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "close");
        ASSERT_TRUE(open());
        const QString id = orderId();
        // The handler first marks the order completed in the backend's records, then breaks off
        // its own answer. Server and checkout now disagree: the order is paid, but the checkout
        // has seen a failed request and shows its error step.
        backend.overrideRoute("POST", "/payment", [this, id](const TestRequest &) {
            for (Json &o : (*backend.accountForToken(FakeBackend::kMemberToken))["orders"])
                if (o["id"] == id.toStdString())
                    o["status"] = "completed";
            TestReply reply;
            reply.body = R"({"code": 0, "data": {"id": 77, "status": "succeeded"}})";
            return reply.closedMidReply();
        });
        pay("balance");
        ASSERT_TRUE(waitForStep(Step::error));
        // The override is removed so that what Retry or Close asks next gets the backend's normal
        // answers, taken from the changed record.
        backend.clearKnobs();
        if (retry)
            state()->primaryTapped();
        else
            state()->secondaryTapped();
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        EXPECT_TRUE(run->result) << "closed as paid";
        EXPECT_NE(newestBanner(), "Could not cancel the pending order on the server. Please try again.");
        // The count runs over both rounds, each of which opens one checkout: 1 after the first and
        // 2 after the second. A retry that made a new order would already give 2 in the first.
        EXPECT_EQ(backend.requestCount("POST", "/order"), retry ? 1 : 2) << "no new order after a paid one";
    }
}

// Creating the order failed, so the checkout has no id and nothing to cancel. Retry must go
// straight to a new order; the whole request list is searched, so a DELETE to any path would fail
// the test.
TEST_F(CheckoutTest, RetryWithoutAPendingOrderOnlyCreatesANewOne)
{
    signIn();
    backend.failRoute("POST", "/order", 500, Json{{"code", 500}, {"message", "Internal error"}});
    ASSERT_TRUE(open(Step::error));
    EXPECT_FALSE(state()->orderId());
    backend.clearKnobs();
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::selectMethod));
    for (const TestRequest &r : backend.server().requests())
        EXPECT_NE(r.method, "DELETE");
    EXPECT_TRUE(state()->orderId());
}

TEST_F(CheckoutTest, RetryKeepsTheErrorWhileThePendingOrderCannotBeDeleted)
{
    signIn();
    backend.failRoute("POST", "/payment", 500, Json{{"code", 500}, {"message", "Internal error"}});
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("alipay");
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().primaryLabel(), texts().tryAgain());
    backend.failRoute("DELETE", "/order/" + id, 500);
    state()->primaryTapped();
    // The step was already error because of the payment, so it alone would not show that the retry
    // had run. The DELETE's arrival does.
    ASSERT_TRUE(waitUntil([&] { return backend.requestCount("DELETE", "/order/" + id) == 1; }));
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), "Could not cancel the pending order on the server. Please try again.");
    EXPECT_EQ(newestBanner(), state()->labels().errorText());
    // The old order's id is kept and no second order is made. Without the id the next retry could
    // not delete it, and the server would be left with two pending orders.
    EXPECT_EQ(orderId(), id);
    EXPECT_EQ(backend.requestCount("POST", "/order"), 1);

    backend.clearKnobs();
    state()->primaryTapped();
    ASSERT_TRUE(waitUntil([&] { return state()->step() == Step::selectMethod && orderId() != id; }));
    // The second retry gets its DELETE through, so one order is added to the first: two in all.
    EXPECT_EQ(backend.requestCount("POST", "/order"), 2);
    EXPECT_FALSE(state()->paymentError());
    EXPECT_FALSE(state()->selectedMethod()) << "the retry starts from a clean checkout";
}

// The server's message names payment_method, which isPaymentMethodUnavailableError recognizes.
// That takes the checkout away and shows a dialog, where another refusal would lead to the error
// step.
TEST_F(CheckoutTest, MethodUnavailableClosesTheCheckoutWithItsOwnDialog)
{
    signIn();
    backend.overrideRoute("POST", "/payment", reply(400, Json{{"code", 400}, {"message", "Invalid payment_method: zip"}}));
    ASSERT_TRUE(open());
    pay("alipay");
    // The state may be destroyed or merely no longer live at this point, so both are accepted; the
    // null test has to come first.
    ASSERT_TRUE(waitUntil([&] { return state() == nullptr || !state()->live(); }));
    QObject *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = holderContext(root->view())->findChild<QObject *>("app-dialog-sheet");
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->property("message").toString(), texts().paymentMethodUnavailable());
    EXPECT_EQ(dialog->property("closeLabel").toString(), "OK");
    // The dialog is known here only as a QObject found by name, so its finish is invoked by name,
    // with an empty value as the answer.
    QMetaObject::invokeMethod(dialog, "finish", Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(run->result);
}

// A store purchase that charged the user but could not be handed over. The transaction id is set
// before the error is shown, so the error step already belongs to an order paid in the store. The
// pointer is checked first because the checkout can be gone when the task runs.
QCoro::Task<void> storeTransactionWithFailedHandOver(QPointer<PaymentScreenState> checkout)
{
    if (!checkout)
        co_return;
    checkout->setProcessing();
    checkout->setStoreTransactionId(QStringLiteral("2000000123"));
    checkout->showError(QStringLiteral("Apple In-App Purchase failed"));
}

// With a transaction id set, neither Retry nor Close may delete the order: the store has taken the
// money, and the order is what the hand-over still has to complete.
TEST_F(CheckoutTest, AnOrderPaidInTheStoreIsNeverDeleted)
{
    setDirectDistribution(false);
    int hookRuns = 0;
    // The hook must be in place before the payment starts. The lambda is not a coroutine itself:
    // it counts the call and returns the other function's task, which gets the checkout as an
    // argument and needs nothing captured here.
    PaymentScreenState::setStorePurchase([&hookRuns](QPointer<PaymentScreenState> checkout) {
        ++hookRuns;
        return storeTransactionWithFailedHandOver(checkout);
    });
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(hookRuns, 1);
    // Retry hands the same transaction over again instead of deleting the order.
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(hookRuns, 2);
    // The same id after the retry shows that no new order took its place.
    EXPECT_EQ(orderId(), id);
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
}

// Four rounds, two themes at two window sizes, each from a fresh start. Besides the pictures it
// checks the layout of the QR step.
TEST_F(CheckoutTest, PicturesOfEveryStep)
{
    useVirtualTime();
    for (const char *mode : {"light", "dark"}) {
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            // Everything is taken down from the router and root view to the service, and the
            // backend's records are put back, before signIn builds it again at the new size.
            // Otherwise orders and membership from one round would show in the pictures of the
            // next.
            AppRouter::resetForTests();
            root.reset();
            window.reset();
            service.reset();
            backend.resetState();
            backend.clearKnobs();
            signIn(size.width(), size.height());
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            backend.holdRoute("POST", "/order");
            ASSERT_TRUE(open(Step::processing));
            settle(300);
            savePicture("checkout", "processing");
            ASSERT_TRUE(backend.server().waitForHeld(1));
            backend.server().releaseAll();
            ASSERT_TRUE(waitForStep(Step::selectMethod));
            // The hold on order creation has to go before the next checkout opens, or that one
            // would stay in processing.
            backend.clearKnobs();
            state()->selectMethod("card");
            settle(300);
            savePicture("checkout", "select-method");
            state()->promo().setInput("SPRING20");
            awaitTask(state()->promo().apply());
            settle(300);
            savePicture("checkout", "select-method-promo");
            state()->primaryTapped();
            ASSERT_TRUE(waitForStep(Step::cardInput));
            typeCard("4242424242424242", "1230", "123");
            settle(300);
            savePicture("checkout", "card-input");
            state()->primaryTapped();
            ASSERT_TRUE(waitForStep(Step::success));
            settle(300);
            savePicture("checkout", "success");
            // The success step closes after a second of virtual time, which does not pass by
            // itself here.
            clock.advance(Millis(1000));
            ASSERT_TRUE(waitUntil([&] { return closed(); }));
            settle(300);

            ASSERT_TRUE(open());
            state()->promo().setInput("SPRING20");
            awaitTask(state()->promo().apply());
            pay("wechat_pay");
            // The same method led to the polling step in the tests above; with the backend's
            // normal answer there is a redirect address, so the code is shown.
            ASSERT_TRUE(waitForStep(Step::qrCode));
            // Three seconds stay below the first check at fifteen, so the picture shows a running
            // countdown and the payment is still pending.
            clock.advance(Millis(3000));
            settle(300);
            savePicture("checkout", "qr-code");
            {
                // Body, waiting line and action bar are stacked, none over another, at either size.
                const auto sceneRect = [&](const char *name) {
                    // A missing item gives an empty rectangle instead of a crash, so the presence
                    // check below has to come before the comparisons: empty rectangles at the
                    // origin could satisfy them.
                    QQuickItem *item = find(name);
                    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
                };
                const QRectF body = sceneRect("checkout-body");
                const QRectF waiting = sceneRect("checkout-qr-waiting");
                const QRectF cancel = sceneRect("checkout-secondary");
                ASSERT_TRUE(visible("checkout-qr-waiting") && !body.isEmpty() && !cancel.isEmpty()) << size.width();
                // Half a unit is allowed for rounding where the two edges meet.
                EXPECT_LE(body.bottom(), waiting.top() + 0.5) << size.width();
                EXPECT_LE(waiting.bottom(), cancel.top()) << size.width();
                EXPECT_LE(waiting.bottom(), double(size.height())) << size.width();
                // The promo's cash-back notice is in sight, under the code, at either size.
                const QRectF cashback = sceneRect("checkout-qr-cashback");
                ASSERT_TRUE(visible("checkout-qr-cashback")) << size.width();
                EXPECT_LE(cashback.bottom(), body.bottom() + 0.5) << size.width();
                // Without the hint for more content below, the whole body is in view and the
                // cash-back notice needs no scrolling, even at 800 by 600.
                EXPECT_FALSE(visible("checkout-more-below")) << size.width();
            }
            awaitTask(state()->closeWithCancel());
            ASSERT_TRUE(waitUntil([&] { return closed(); }));
            settle(300);

            // Answering without a redirect address brings up the polling step, which the backend's
            // own answer for this method would not do.
            backend.overrideRoute("POST", "/payment",
                                  reply(200, Json{{"code", 0}, {"data", {{"id", 8300}, {"status", "pending"}}}}));
            ASSERT_TRUE(open());
            pay("alipay");
            ASSERT_TRUE(waitForStep(Step::polling));
            clock.advance(Millis(5000));
            settle(300);
            savePicture("checkout", "polling");
            // The error is set directly, since the picture needs only the step and its text and
            // not a declined payment.
            state()->showError(texts().paymentDeclined());
            settle(300);
            savePicture("checkout", "error");
            state()->close();
            ASSERT_TRUE(waitUntil([&] { return closed(); }));
            settle(200);
        }
    }
    // The theme belongs to an instance shared by the whole process, and the last round leaves it
    // dark. It is set back so that later tests do not inherit it.
    AppTheme::instance().setThemeMode("system");
}

} // namespace
