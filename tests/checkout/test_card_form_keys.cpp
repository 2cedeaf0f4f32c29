// The card form at the keyboard: back after a declined card, the kept number is replaced by
// what the user types, not run on.
#include "checkout_fixture.h"
#include "testkit/keyboard.h"

#include <QQuickItem>

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(CheckoutTest, AfterADeclineTheTypedNumberReplacesTheKeptOne)
{
    signIn();
    ASSERT_TRUE(open());
    ASSERT_TRUE(activate(window.get()));
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    QQuickItem *number = find("checkout-card-number");
    ASSERT_TRUE(number);
    const QPointF at = number->mapToScene(QPointF(number->width() / 2, number->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    typeKeys(window.get(), FakeCardProcessor::kDeclinedCard);
    state()->card().setExpiry("1130");
    state()->card().setCvc("123");
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::error));

    // Try Again starts over at the methods; the card form comes back with the number kept.
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::selectMethod));
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    settle(50);
    const QString kept = state()->card().number();
    ASSERT_FALSE(kept.isEmpty()) << "the form keeps what was typed";
    EXPECT_EQ(number->property("selectedText").toString().toStdString(), kept.toStdString());
    EXPECT_TRUE(number->hasActiveFocus());
    typeKeys(window.get(), FakeCardProcessor::kGoodCard);
    settle(20);
    EXPECT_EQ(QString(state()->card().number()).remove(' ').toStdString(), FakeCardProcessor::kGoodCard);
}

// By keyboard alone: the form opens on the number, each complete field hands the keys on with
// one focus ring, Tab steps through the fields in order, and Enter in the last one pays.
TEST_F(CheckoutTest, TheCardFormByKeyboardOpensOnTheNumberAndEnterPays)
{
    signIn();
    ASSERT_TRUE(open());
    ASSERT_TRUE(activate(window.get()));
    pay("card");
    ASSERT_TRUE(waitForStep(Step::cardInput));
    settle(50);
    QQuickItem *number = find("checkout-card-number");
    QQuickItem *expiry = find("checkout-card-expiry");
    QQuickItem *cvc = find("checkout-card-cvc");
    ASSERT_TRUE(number && expiry && cvc);
    EXPECT_TRUE(number->hasActiveFocus());
    typeKeys(window.get(), FakeCardProcessor::kGoodCard);
    settle(20);
    EXPECT_TRUE(expiry->hasActiveFocus());
    EXPECT_EQ(state()->card().focusedInput(), "expiry");
    // Back to the number and on again by Tab: the expiry is not skipped.
    QTest::keyClick(window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    settle(20);
    EXPECT_TRUE(number->hasActiveFocus());
    QTest::keyClick(window.get(), Qt::Key_Tab);
    settle(20);
    EXPECT_TRUE(expiry->hasActiveFocus());
    EXPECT_EQ(state()->card().focusedInput(), "expiry");
    typeKeys(window.get(), "1130");
    settle(20);
    EXPECT_TRUE(cvc->hasActiveFocus());
    typeKeys(window.get(), "123");
    settle(20);
    ASSERT_TRUE(state()->primaryEnabled());
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(waitForStep(Step::success, 8000));
}

// Escape is the sheet's cancel on every step, the QR code's too, where the method tile that held
// the focus has gone.
TEST_F(CheckoutTest, EscapeClosesTheScanToPaySheet)
{
    signIn();
    ASSERT_TRUE(open());
    ASSERT_TRUE(activate(window.get()));
    settle(50);
    QQuickItem *tile = find("checkout-method-alipay");
    ASSERT_TRUE(tile);
    QQuickItem *tap = tile->childItems().last(); // the tile's tap area takes the keys
    ASSERT_TRUE(tap->activeFocusOnTab());
    tap->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Space);
    settle(20);
    ASSERT_EQ(state()->selectedMethodText(), "alipay");
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::qrCode));
    settle(50);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(run->result);
}

} // namespace
