// The orders page in the root view against the fake backend: summary, chips and filters, the
// list states, the details dialog's cancel of a pending order with its errors, and pictures.
#include "testkit/account_page_fixture.h"

#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "orders/orders_screen.h"
#include "plans/store_purchase_client.h"
#include "testkit/ended_process.h"
#include "shell/kit/app_dialog.h"
#include "session/devices_orders_holder.h"
#include "testkit/model_rows.h"

using namespace tv;
using namespace tv::test;

namespace {

// Orders made just now, so their ages read the same in every run.
Json recentOrders()
{
    const auto at = [](int minutesAgo) { return Instant::nowUtc().addMillis(-std::int64_t(minutesAgo) * 60000).toIso8601(); };
    Json orders = Json::array();
    orders.push_back(
        {{"id", "ord-9001"}, {"product_id", "p-year"}, {"amount", 1}, {"status", "pending"}, {"created_at", at(90)}});
    orders.push_back(
        {{"id", "ord-9002"}, {"product_id", "p-month"}, {"amount", 3}, {"status", "completed"}, {"created_at", at(30 * 60)}});
    orders.push_back(
        {{"id", "ord-9003"}, {"product_id", "p-quarter"}, {"amount", 1}, {"status", "Completed"}, {"created_at", at(3 * 1440)}});
    orders.push_back({{"id", "ord-9004"}, {"product_id", "p-month"}, {"status", "cancelled"}, {"created_at", "not a time"}});
    return orders;
}

class OrdersScreenTest : public AccountPageTest {
protected:
    // The member on "/order" with these orders (the fixtures' when none are given).
    OrdersScreenState *openOrders(std::optional<Json> orders = std::nullopt)
    {
        Json *account = backend.accountForToken(FakeBackend::kMemberToken);
        EXPECT_TRUE(account);
        if (!account)
            return nullptr;
        if (orders)
            (*account)["orders"] = *orders;
        signInAs(Who::member);
        startService();
        showRoot(width, height);
        EXPECT_TRUE(waitUntil([&] { return provider()->isAuthenticated(); }));
        // The start-up screen goes to the dashboard when it is done, even over another page.
        EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }, 15000));
        appRouter().go("/order");
        EXPECT_TRUE(waitUntil([&] {
            state = findIn<OrdersScreenState>(window->contentItem(), "orders-state");
            return state != nullptr;
        }));
        if (!state)
            return nullptr;
        // The page's own first load may race the session: wait for a load of our own.
        awaitTask(state->loadOrders());
        settle(600);
        return state;
    }
    QVariantMap card(const QString &id) const
    {
        for (const QVariant &c : rowsOf(state->cards()))
            if (c.toMap()["id"] == id)
                return c.toMap();
        return {};
    }
    QStringList cardIds() const
    {
        QStringList ids;
        for (const QVariant &c : rowsOf(state->cards()))
            ids << c.toMap()["id"].toString();
        return ids;
    }
    QVariantMap chip(const char *key) const
    {
        for (const QVariant &c : state->chips())
            if (c.toMap()["key"] == key)
                return c.toMap();
        return {};
    }
    void openDetails(const QString &id)
    {
        QMetaObject::invokeMethod(find("OrdersScreen"), "openDetails", Q_ARG(QVariant, card(id)));
        settle(500);
    }
    QString textOfFilter(const char *key) const
    {
        QQuickItem *item = find(QStringLiteral("orders-filter-%1").arg(key).toLatin1().constData());
        return item ? item->property("label").toString() : QString();
    }

    OrdersScreenState *state = nullptr;
};

TEST_F(OrdersScreenTest, SummaryChipsAndCards)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    EXPECT_EQ(state->orderCount(), 4);
    // Every order counts, pending and cancelled ones too: 7999 + 3 x 999 + 2499 + 999.
    EXPECT_EQ(state->totalText(), "A$144.94");
    EXPECT_EQ(state->listState(), "list");
    EXPECT_EQ(cardIds(), QStringList({"ord-9001", "ord-9002", "ord-9003", "ord-9004"}));

    struct ChipCase {
        const char *key;
        int count;
        bool selected;
    };
    // "Completed" is not counted as "completed": the chips compare exactly.
    for (const ChipCase &c : {ChipCase{"all", 4, true}, ChipCase{"completed", 1, false}, ChipCase{"pending", 1, false}}) {
        EXPECT_EQ(chip(c.key)["count"].toInt(), c.count) << c.key;
        EXPECT_EQ(chip(c.key)["selected"].toBool(), c.selected) << c.key;
    }

    const QVariantMap pending = card("ord-9001");
    EXPECT_EQ(pending["time"], "1 hour ago");
    EXPECT_EQ(pending["statusLabel"], texts().pending());
    EXPECT_TRUE(pending["pending"].toBool());
    const QVariantMap three = card("ord-9002");
    EXPECT_EQ(three["amountText"], "A$29.97");
    EXPECT_EQ(three["time"], "Yesterday");
    EXPECT_EQ(three["quantity"], "3");
    const QVariantMap capital = card("ord-9003");
    EXPECT_EQ(capital["statusLabel"], texts().completed());
    EXPECT_EQ(capital["statusColor"].value<QColor>(), QColor::fromRgba(0xFF4CAF50));
    EXPECT_EQ(capital["time"], "3 days ago");
    const QVariantMap cancelled = card("ord-9004");
    EXPECT_EQ(cancelled["statusLabel"], texts().pending());
    EXPECT_FALSE(cancelled["pending"].toBool()); // no cancel action
    EXPECT_EQ(cancelled["created"], "");         // no creation row
    EXPECT_EQ(cancelled["amountText"], "A$9.99");

    state->setFilter("completed");
    settle(50);
    EXPECT_EQ(cardIds(), QStringList({"ord-9002"}));
    EXPECT_TRUE(chip("completed")["selected"].toBool());
    state->setFilter("pending");
    settle(50);
    EXPECT_EQ(cardIds(), QStringList({"ord-9001"}));
    EXPECT_TRUE(visible("orders-list"));
    // The filter lives in the account holder and outlasts the page.
    EXPECT_EQ(provider()->devicesOrdersHolder().orderStatusFilter(), "pending");
}

TEST_F(OrdersScreenTest, EmptyStates)
{
    ASSERT_TRUE(openOrders(Json::array()));
    EXPECT_EQ(state->listState(), "empty");
    EXPECT_TRUE(visible("orders-empty"));
    EXPECT_EQ(state->emptyText(), texts().startShoppingHint());
    EXPECT_EQ(state->orderCount(), 0);
    EXPECT_EQ(state->totalText(), "A$0.00");

    Json completedOnly = Json::array();
    completedOnly.push_back({{"id", "ord-1"}, {"product_id", "p-month"}, {"status", "completed"}});
    (*backend.accountForToken(FakeBackend::kMemberToken))["orders"] = completedOnly;
    awaitTask(state->loadOrders());
    state->setFilter("pending");
    settle(50);
    EXPECT_EQ(state->listState(), "empty");
    EXPECT_EQ(state->emptyText(), texts().noOrdersWithStatus(texts().pending()));
    EXPECT_EQ(chip("pending")["count"].toInt(), 0);
    EXPECT_EQ(textOfFilter("pending"), texts().pending()); // no count shown
    EXPECT_EQ(textOfFilter("completed"), texts().completed() + " (1)");
}

TEST_F(OrdersScreenTest, ALoadErrorShowsTheErrorPanelAndKeepsTheSummary)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    backend.failRoute("GET", "/order", 500, Json{{"code", 500}, {"message", "Orders are resting"}});
    awaitTask(state->loadOrders());
    settle(50);
    EXPECT_EQ(state->listState(), "error");
    EXPECT_TRUE(visible("orders-error"));
    EXPECT_FALSE(visible("orders-list"));
    EXPECT_FALSE(state->errorText().isEmpty());
    EXPECT_EQ(state->orderCount(), 4);
    EXPECT_TRUE(visible("orders-summary"));
    backend.clearRoute("GET", "/order");
    QMetaObject::invokeMethod(find("orders-retry"), "clicked");
    EXPECT_TRUE(waitUntil([&] { return visible("orders-list"); }));
}

// A refresh that reaches no server keeps the orders shown and says why.
TEST_F(OrdersScreenTest, ARefreshWithTheBackendGoneKeepsTheOrdersAndSaysSo)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    ASSERT_EQ(state->listState(), "list");
    useVirtualTime();
    backend.server().goAway();
    fireAndForget(state->loadOrders(), "[test] ");
    // The repeats of the reads run on virtual time; the banner is read when it comes.
    for (int seconds = 0; seconds < 60 && banner() != texts().serverCannotBeReached(); ++seconds)
        advance(Millis(1000));
    EXPECT_EQ(banner(), texts().serverCannotBeReached());
    EXPECT_EQ(state->listState(), "list");
    EXPECT_TRUE(visible("orders-list"));
    EXPECT_EQ(state->orderCount(), 4);
}

TEST_F(OrdersScreenTest, CancelsAPendingOrderFromItsDetails)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    openDetails("ord-9001");
    QQuickItem *cancel = find("orders-cancel");
    ASSERT_TRUE(cancel && cancel->isVisible());
    backend.holdRoute("DELETE", "/order/ord-9001");
    QMetaObject::invokeMethod(cancel, "clicked");
    settle(500);
    // The dialog goes first, before the server has answered.
    EXPECT_FALSE(visible("orders-cancel"));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/ord-9001"), 1);
    backend.server().releaseAll();
    EXPECT_TRUE(waitUntil([&] { return banner() == texts().orderCancelled(); }));
    EXPECT_TRUE(waitUntil([&] { return !cardIds().contains("ord-9001"); }));

    // Orders other than pending ones only get a close button.
    openDetails("ord-9004");
    EXPECT_FALSE(visible("orders-cancel"));
    EXPECT_TRUE(visible("orders-details-close"));
}

TEST_F(OrdersScreenTest, OrdersKeepTheServersOwnNameAndPriceAndAnEmptyOneIsNotShown)
{
    // Orders whose plan the shop no longer sells, and an empty entry: the list must reach the
    // page as the server sent it, not re-encoded with defaults filled in.
    Json orders = Json::array();
    orders.push_back({{"id", "ord-9101"},
                      {"product_id", "p-retired"},
                      {"product_name", "Quarterly"},
                      {"price", 1500},
                      {"amount", 2},
                      {"status", "completed"}});
    orders.push_back({{"id", "ord-9102"}, {"product_name", "Weekly"}, {"price", 250}});
    orders.push_back(Json::object());
    ASSERT_TRUE(openOrders(orders));

    EXPECT_EQ(cardIds(), QStringList({"ord-9101", "ord-9102"}));
    struct Case {
        const char *id;
        QString title;
        const char *amount;
        const char *quantity;
    };
    for (const Case &c : {Case{"ord-9101", texts().quarterlyPackage(), "A$30.00", "2"},
                          Case{"ord-9102", texts().weeklyPackage(), "A$2.50", "1"}}) {
        const QVariantMap shown = card(c.id);
        EXPECT_EQ(shown["title"], c.title) << c.id;
        EXPECT_EQ(shown["amountText"], c.amount) << c.id;
        EXPECT_EQ(shown["quantity"], c.quantity) << c.id;
    }
    // The order without a status has no status label and is no pending order.
    EXPECT_EQ(card("ord-9102")["statusLabel"], "");
    EXPECT_FALSE(card("ord-9102")["pending"].toBool());
    EXPECT_EQ(chip("pending")["count"].toInt(), 0);
    EXPECT_EQ(state->totalText(), "A$32.50");
}

TEST_F(OrdersScreenTest, AnOrdersReplyAfterTheSessionClosedIsDropped)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    backend.holdRoute("GET", "/order");
    const int asked = backend.requestCount("GET", "/order");
    state->refreshTapped();
    ASSERT_TRUE(backend.server().waitForHeld(1));
    state = nullptr;
    root.reset();
    window.reset();
    service.reset();
    // The held list arrives with nobody left to keep it; nothing may touch the closed session.
    backend.server().releaseAll();
    settle(500);
    EXPECT_EQ(backend.requestCount("GET", "/order"), asked + 1);
}

TEST_F(OrdersScreenTest, ARefusedCancelShowsTheServersTextOrTheGenericOne)
{
    ASSERT_TRUE(openOrders(recentOrders()));
    struct Case {
        const char *message;
        QString banner;
    };
    for (const Case &c : {Case{"Order is being paid", "Order is being paid"}, Case{"", texts().somethingWentWrong()}}) {
        backend.failRoute("DELETE", "/order/ord-9001", 400, Json{{"code", 400}, {"message", c.message}});
        awaitTask(state->cancelOrder("ord-9001"));
        settle(50);
        if (std::string(c.message).empty()) {
            // The holder may have a fallback text of its own for an empty message.
            const auto held = provider()->errorMessage();
            EXPECT_EQ(banner(), held && !held->isEmpty() ? *held : c.banner);
        } else {
            EXPECT_EQ(banner(), c.banner);
        }
        EXPECT_NE(banner(), texts().orderCancelled());
        EXPECT_TRUE(cardIds().contains("ord-9001"));
    }
}

TEST_F(OrdersScreenTest, AnOrderPaidInTheStoreAndNotYetCreditedIsNotCancelled)
{
    // What an earlier run of the App, or another instance now, left in the shared held file.
    const qint64 endedPid = test::endedProcessId();
    ASSERT_GT(endedPid, 0);
    struct Case {
        const char *what;
        Json entry;
        bool kept;
    };
    const Case cases[] = {
        {"a held transaction", Json{{"transaction", "2000000123"}}, true},
        {"a purchase running in another instance",
         Json{{"running", {{"pid", QCoreApplication::applicationPid()}, {"instance", "other"}}}}, true},
        {"a running mark of a process that is gone", Json{{"running", {{"pid", endedPid}, {"instance", "gone"}}}}, false},
    };
    ASSERT_TRUE(openOrders(recentOrders()));
    QTemporaryDir dir;
    const QString held = dir.filePath(QStringLiteral("held.json"));
    for (const Case &c : cases) {
        QFile file(held);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        Json content = Json::object();
        content["7c9e6679-7425-40de-944b-e07fc1f90ae7"]["ord-9001"] = c.entry;
        file.write(QByteArray::fromStdString(content.dump()));
        file.close();
        AppleIAP::setHeldFile(held);
        AppleIAP::resetInstance();
        // A payment kept for the order says so on its card; a purchase still running has paid nothing yet.
        EXPECT_EQ(card("ord-9001")["storeKeptText"].toString(),
                  c.entry.contains("transaction") ? texts().orderStorePaymentKept() : QString())
            << c.what;
        EXPECT_TRUE(card("ord-9002")["storeKeptText"].toString().isEmpty()) << c.what;
        if (c.entry.contains("transaction")) {
            awaitTask(state->loadOrders());
            settle(300);
            // The card drawn before the hold came shows it once the orders are read again.
            const QQuickItem *shown = find("orders-card-store-kept");
            ASSERT_TRUE(shown);
            EXPECT_TRUE(shown->isVisible());
            EXPECT_EQ(shown->property("text").toString(), texts().orderStorePaymentKept());
            savePicture("orders", "store-payment-kept");
        }
        openDetails("ord-9001");
        QQuickItem *cancel = find("orders-cancel");
        ASSERT_TRUE(cancel && cancel->isVisible()) << c.what;
        QMetaObject::invokeMethod(cancel, "clicked");
        settle(300);
        if (c.kept) {
            EXPECT_EQ(banner(), texts().orderHoldsStorePurchase()) << c.what;
            EXPECT_EQ(backend.requestCount("DELETE", "/order/ord-9001"), 0) << c.what;
            EXPECT_TRUE(cardIds().contains("ord-9001")) << c.what;
        } else {
            EXPECT_TRUE(waitUntil([&] { return banner() == texts().orderCancelled(); })) << c.what;
            EXPECT_EQ(backend.requestCount("DELETE", "/order/ord-9001"), 1) << c.what;
        }
    }
    AppleIAP::setHeldFile({});
    AppleIAP::resetInstance();
}

TEST_F(OrdersScreenTest, Pictures)
{
    inEveryLook([&] {
        freshSession();
        ASSERT_TRUE(openOrders(recentOrders()));
        useLook();
        settle(1300);
        savePicture("orders", "list");
        openDetails("ord-9001");
        EXPECT_TRUE(visible("orders-cancel"));
        savePicture("orders", "details");
        closeAppDialog(find("orders-cancel"));
        settle(500);

        state->setFilter("completed");
        settle(400);
        savePicture("orders", "filtered");
        backend.failRoute("GET", "/order", 500, Json{{"code", 500}, {"message", "Orders are resting"}});
        awaitTask(state->loadOrders());
        settle(300);
        EXPECT_TRUE(visible("orders-error"));
        savePicture("orders", "error");

        backend.clearRoute("GET", "/order");
        (*backend.accountForToken(FakeBackend::kMemberToken))["orders"] = Json::array();
        state->setFilter("all");
        awaitTask(state->loadOrders());
        settle(300);
        EXPECT_TRUE(visible("orders-empty"));
        savePicture("orders", "empty");
    });
}

} // namespace
