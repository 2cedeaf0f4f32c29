/*
 * Runs a checkout coroutine under a signed-in root view and lets tests drive it through the
 * current PaymentScreenState. A test calls signIn(), then open(), then typeCard() or pay(), waits
 * for steps in between, and reads the outcome from the CheckoutRun. Distribution mode, processor
 * address and the store purchase hook are process-wide, so teardown resets them.
 */
#pragma once
// The checkout opened from the root view against the fake backend and the fake card processor.
#include "testkit/root_view_fixture.h"

#include <memory>
#include <optional>

#include "checkout/card_token_client.h"
#include "checkout/checkout_opener.h"
#include "checkout/payment_screen.h"
#include "purchases/shop_screen.h"
#include "core/async.h"
#include "l10n/app_localizations.h"
#include "core/distribution.h"
#include "shell/kit/lookups.h"
#include "testkit/fake_card_processor.h"

namespace tv::test {

using Step = PaymentScreenState::Step;

struct CheckoutRun {
    bool finished = false;
    std::optional<Json> result;
};

// Both parameters are taken by value: they live in the coroutine frame, which goes on after open()
// has returned.
inline QCoro::Task<void> runCheckout(CheckoutRequest request, std::shared_ptr<CheckoutRun> run)
{
    auto open = openCheckout(std::move(request));
    run->result = co_await open;
    // Set after the result, so whoever sees finished can read it.
    run->finished = true;
}

inline QStringList tileIds(const PaymentScreenState &state)
{
    QStringList ids;
    for (const QVariant &tile : state.methodTiles())
        ids << tile.toMap().value("id").toString();
    return ids;
}

// The shallowest item under the root view's state holders: a context that lives as long as the view.
inline QQuickItem *holderContext(QQuickItem *rootItem)
{
    std::vector<QQuickItem *> queue{rootItem};
    // Breadth first, with an index because push_back may move the vector's storage. Gives null
    // when no item has a provider.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (lookupApiProvider(queue[i]))
            return queue[i];
        for (QQuickItem *child : queue[i]->childItems())
            queue.push_back(child);
    }
    return nullptr;
}

inline QVariantMap tileOf(const PaymentScreenState &state, const QString &id)
{
    for (const QVariant &tile : state.methodTiles())
        if (tile.toMap().value("id").toString() == id)
            return tile.toMap();
    return {};
}

class CheckoutTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        setDirectDistribution(true);
        setCardProcessorBaseUrl(processor.origin());
    }
    void TearDown() override
    {
        // The checkout is closed and given time to finish while the view that holds its context
        // still exists.
        if (state())
            state()->close();
        settle(50);
        PaymentScreenState::setStorePurchase({});
        setCardProcessorBaseUrl({});
        setDirectDistribution(false);
        RootViewTest::TearDown();
    }
    void signIn(int w = 1440, int h = 900)
    {
        // The member is stored before the service starts, so that the start finds the session.
        storeSignedInMember();
        startService();
        showRoot(w, h);
        ASSERT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }));
    }
    // Opens the checkout for `quantity` monthly plans; waits for the given step.
    PaymentScreenState *open(std::optional<Step> until = Step::selectMethod, double balance = 5000, int quantity = 1)
    {
        // A new record for each checkout, so an earlier one that ends late cannot mark this one
        // finished.
        run = std::make_shared<CheckoutRun>();
        // The amount follows the plan's price: a quantity of 3 gives 2997. Change both together.
        CheckoutRequest request{holderContext(root->view()), plan, 999.0 * quantity, balance, quantity};
        fireAndForget(runCheckout(request, run), "[test] ");
        if (!waitUntil([&] { return state() != nullptr; }))
            return nullptr;
        // With nullopt the state is returned as soon as it exists, at whatever step.
        if (until && !waitUntil([&] { return state()->step() == *until; }))
            return nullptr;
        return state();
    }
    PaymentScreenState *state() const { return PaymentScreenState::current(); }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    QString orderId() const { return state() ? state()->orderId().value_or(QString()) : QString(); }
    bool closed() const { return run && run->finished; }
    // Needs an open checkout, since state() is used without a null check.
    void typeCard(const char *number, const char *expiry, const char *cvc)
    {
        state()->card().setFocusedInput("number");
        state()->card().setNumber(number);
        state()->card().setExpiry(expiry);
        state()->card().setCvc(cvc);
    }
    // The step after one action, waiting for it to settle.
    bool waitForStep(Step step, int ms = 5000)
    {
        // The state is looked up on each poll, so a checkout that closes meanwhile gives false
        // after the time-out.
        return waitUntil([&] { return state() && state()->step() == step; }, ms);
    }
    void pay(const char *method)
    {
        state()->selectMethod(method);
        state()->primaryTapped();
    }

    FakeCardProcessor processor;
    std::shared_ptr<CheckoutRun> run;
    // The plan the checkout is opened for.
    Json plan{{"id", "p-month"}, {"name", "Monthly"}, {"price", 999}};
};

} // namespace tv::test
