/*
 * Drives the orders page: its totals, filter chips, order cards, loading and cancelling. Orders,
 * filter, busy flag and error message stay in the account provider; the page reads them when asked
 * and rebuilds its card model on accountChanged. loadOrders fetches the orders, then the plans if
 * there are none, and records whether the server was out of reach, which helps listState choose
 * between the error and the orders already held. Store purchases not yet credited are looked up
 * apart from the order data, to put a note on the card and to refuse a cancellation.
 */
#include "orders/orders_screen.h"

#include <QSet>

#include "core/async.h"
#include "core/distribution.h"
#include "core/json.h"
#include "l10n/app_localizations.h"
#include "l10n/region/money_format.h"
#include "orders/order_display.h"
#include "plans/plan_list.h"
#include "plans/store_purchase_client.h"
#include "backend/api_client.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/kit_functions.h"
#include "shell/kit/qev_messenger.h"
#include "session/devices_orders_holder.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

const QString kOrdersTag = QStringLiteral("[Orders] ");

// The account's orders bought in the store and held until the server credits them (sent again at
// each sign-in and start).
QSet<QString> storeHeldOrders(const QString &account)
{
    // Stays empty when the app is distributed directly or nobody is signed in; the store client is
    // not asked then.
    QSet<QString> held;
    if (isDirectDistribution() || account.isEmpty())
        return held;
    AppleIAP &iap = AppleIAP::instance();
    // Being listed as held is not enough: an order is included only if a held transaction is found
    // for it too.
    for (const QString &order : iap.heldOrders(account))
        if (iap.heldTransaction(order))
            held.insert(order);
    return held;
}

} // namespace

// The role names have to match the keys that refresh writes. The texts come through a function
// called at each use, so a changed language is picked up without rebuilding the model.
OrderListModel::OrderListModel(std::function<const AppLocalizations *()> texts, QObject *parent)
    : RowListModel({"id", "title", "time", "statusText", "statusLabel", "statusColor", "neutral", "statusIcon", "amountText",
                    "quantity", "created", "productId", "pending", "storeKeptText"},
                   "id", parent),
      m_texts(std::move(texts)),
      m_storeKeptRole(roleNames().key("storeKeptText"))
{
}

QVariant OrderListModel::data(const QModelIndex &index, int role) const
{
    // Only the store note is worked out at read time; the other roles come from the stored row.
    if (role != m_storeKeptRole || !index.isValid())
        return RowListModel::data(index, role);
    const AppLocalizations *t = m_texts();
    const QVariantMap row = get(index.row());
    // The pending flag is tested first, so the store client is not asked about orders in another
    // state.
    const bool kept = row.value(QStringLiteral("pending")).toBool()
        && storeHeldOrders(m_accountId).contains(row.value(QStringLiteral("id")).toString());
    return kept && t ? t->orderStorePaymentKept() : QString();
}

void OrderListModel::refresh(const ApiProvider *account)
{
    QVariantList rows;
    // Set before the rows are built, because data() uses it later to look up held purchases.
    // Without an account it becomes empty, and that lookup then finds nothing.
    m_accountId = account ? account->userId() : QString();
    if (account) {
        const AppLocalizations *t = m_texts();
        // The held orders, the plans and the time are fetched once per pass, so the rows are all
        // measured against the same moment.
        const QSet<QString> held = storeHeldOrders(m_accountId);
        const Json plans = buildPlanList(account->catalogueHolder().products());
        const Instant now = Instant::nowUtc();
        for (const Order *order : account->devicesOrdersHolder().filteredOrders()) {
            // One that does not read is drawn as nothing.
            const std::optional<Order> read = parseOrderOrNull(order->source);
            // Skipped orders still count in orderCount and in the chips, so there can be fewer
            // cards than those numbers say.
            if (!read)
                continue;
            const Json &map = order->source;
            const QString status = orderFieldText(map, "status");
            const QString id = orderFieldText(map, "id");
            const QString age = read->createdAt ? orderRelativeTime(read->createdAt, now, t) : QString();
            const bool pending = status == QLatin1String("pending");
            // Invalid for the neutral look, which follows the theme in the view.
            const QColor color = orderStatusColor(status, QColor());
            // time and created carry the same age text, empty when the order has no creation time.
            // A missing amount shows as quantity 1, in line with orderAmount, which also counts it
            // as one.
            rows.push_back(QVariantMap{
                {QStringLiteral("id"), id},
                {QStringLiteral("title"), orderTitle(t, map, plans)},
                {QStringLiteral("time"), age},
                {QStringLiteral("statusText"), status},
                {QStringLiteral("statusLabel"), map.contains("status") ? orderStatusLabel(t, status) : QString()},
                {QStringLiteral("statusColor"), QVariant::fromValue(color)},
                {QStringLiteral("neutral"), !color.isValid()},
                {QStringLiteral("statusIcon"), orderStatusIcon(status)},
                {QStringLiteral("amountText"), formatAudCents(double(orderAmount(map, plans)))},
                {QStringLiteral("quantity"), map.contains("amount") ? orderFieldText(map, "amount") : QStringLiteral("1")},
                {QStringLiteral("created"), age},
                {QStringLiteral("productId"), orderFieldText(map, "product_id")},
                {QStringLiteral("pending"), pending},
                // Read live by data(); kept here too so a hold that came or went since the last
                // refresh reads as a changed row and the card shows it.
                {QStringLiteral("storeKeptText"), pending && held.contains(id) && t ? t->orderStorePaymentKept() : QString()},
            });
        }
    }
    setMaps(std::move(rows));
}

// The page owns the card model as its QObject parent, so the model's text function, which captures
// the page, is not left behind after it.
OrdersScreenState::OrdersScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/order"), area::Session | area::Busy | area::Orders | area::Catalogue | area::Texts,
                       parent),
      m_cards(new OrderListModel([this] { return texts(); }, this))
{
    // The orders and their filter, the plans, the busy flag and the page's language, the areas it
    // shows; the rows are compared, so the cards that stay keep their state.
    connect(this, &AccountPageState::accountChanged, m_cards, [this] { m_cards->refresh(account()); });
}

OrdersScreenState::~OrdersScreenState()
{
    // Both animations call back into this page, so they are stopped before its members go.
    m_entry.stop();
    m_list.stop();
}

void OrdersScreenState::firstShown()
{
    // The load is started between the two animations and not waited for, so the list animation can
    // run before any order has arrived. Both callbacks only announce that progress has changed.
    m_entry.start(OrdersTimings::entry, [this](double) { emit progressChanged(); });
    fireAndForget(loadOrders(), kOrdersTag);
    m_list.start(OrdersTimings::list, [this](double) { emit progressChanged(); });
}

int OrdersScreenState::orderCount() const
{
    const ApiProvider *p = account();
    // Counts the orders under every filter; the filtered ones are what the cards show.
    return p ? int(p->devicesOrdersHolder().orders().size()) : 0;
}

QString OrdersScreenState::totalText() const
{
    // Adds whole cents over all orders, whatever their status or the current filter: 1999 and 3998
    // give 5997. Text is made only from the final sum.
    std::int64_t total = 0;
    if (const ApiProvider *p = account()) {
        const Json plans = buildPlanList(p->catalogueHolder().products());
        for (const Order &order : p->devicesOrdersHolder().orders())
            total += orderAmount(order.source, plans);
    }
    return formatAudCents(double(total));
}

QString OrdersScreenState::filter() const
{
    const ApiProvider *p = account();
    return p ? p->devicesOrdersHolder().orderStatusFilter() : QStringLiteral("all");
}

QVariantList OrdersScreenState::chips() const
{
    const ApiProvider *p = account();
    // Used when there is no account, so the chips are still drawn, each with a count of 0.
    const std::vector<Order> none;
    const std::vector<Order> &orders = p ? p->devicesOrdersHolder().orders() : none;
    const AppLocalizations *t = texts();
    const QString selected = filter();
    QVariantList out;
    const auto chip = [&](const char *key, const QString &label, int count) {
        out.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                               {QStringLiteral("label"), label},
                               {QStringLiteral("count"), count},
                               {QStringLiteral("selected"), selected == QLatin1String(key)}});
    };
    // Refunded orders have no chip of their own and count only under "all": with 3 completed, 1
    // pending and 1 refunded, the chips show 5, 3 and 1.
    chip("all", t->all(), int(orders.size()));
    chip("completed", orderStatusLabel(t, QStringLiteral("completed")), countOrdersWithStatus(orders, "completed"));
    chip("pending", orderStatusLabel(t, QStringLiteral("pending")), countOrdersWithStatus(orders, "pending"));
    return out;
}

bool OrdersScreenState::busy() const
{
    const ApiProvider *p = account();
    return p && p->isLoading();
}

QString OrdersScreenState::errorText() const
{
    const ApiProvider *p = account();
    return p && p->errorMessage() ? *p->errorMessage() : QString();
}

QString OrdersScreenState::listState() const
{
    const ApiProvider *p = account();
    if (!p)
        return QStringLiteral("empty");
    // The order of these checks matters. Loading takes over the page only while there is nothing
    // to show, so a refresh keeps the cards in place.
    if (p->isLoading() && orderCount() == 0)
        return QStringLiteral("loading");
    // An error replaces the list, with one exception: if the last load met no server and orders
    // are held, they stay visible. With no orders held the error is shown in that case too.
    if (!errorText().isEmpty() && !(m_serverUnreachable && orderCount() > 0))
        return QStringLiteral("error");
    // This looks at the filtered orders, so a filter without matches reads as empty even when the
    // account has orders.
    if (p->devicesOrdersHolder().filteredOrders().empty())
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

QString OrdersScreenState::emptyText() const
{
    const AppLocalizations *t = texts();
    const QString key = filter();
    // With no filter, an empty list means no orders at all, hence the shopping hint; otherwise the
    // text names the chosen status.
    if (key == QLatin1String("all"))
        return t->startShoppingHint();
    return t->noOrdersWithStatus(orderStatusLabel(t, key));
}

qreal OrdersScreenState::cardProgress(int index, qreal t) { return KitFunctions::staggeredCardProgress(index, t); }

void OrdersScreenState::setFilter(const QString &key)
{
    if (ApiProvider *p = account())
        p->devicesOrdersHolder().setOrderStatusFilter(key);
}

void OrdersScreenState::refreshTapped() { fireAndForget(loadOrders(), kOrdersTag); }

QCoro::QmlTask OrdersScreenState::refresh() { return loadOrders(); }

QCoro::Task<void> OrdersScreenState::loadOrders()
{
    // The provider can go away during a wait, so it is held weakly and checked again before the
    // plans are loaded.
    QPointer<ApiProvider> provider = account();
    if (!provider || !provider->isAuthenticated())
        co_return; // nothing is loaded for a signed-out user
    QPointer<OrdersScreenState> self(this);
    // Made before the first request and asked after the last one, so its answer covers the orders
    // and the plans.
    const ServerContact contact(provider->apiService().client());
    auto load = provider->devicesOrdersHolder().loadOrders();
    co_await load;
    // Titles and amounts come from the plans; the shop may not have loaded them yet.
    if (provider && provider->catalogueHolder().products().empty()) {
        auto products = provider->catalogueHolder().loadProducts(false);
        co_await products;
    }
    // The loads run to their end even if the page has closed; only the page's own state and
    // message are skipped.
    if (!self || !self->live())
        co_return;
    // Has to be set before the signal below, since listState reads it when the view asks again.
    // The same signal rebuilds the cards, now with the plans at hand.
    m_serverUnreachable = contact.metNoServer();
    emit self->accountChanged();
    // What is shown stays; the user learns why it is not new.
    if (m_serverUnreachable)
        QevMessenger::serverUnreachable(self);
}

void OrdersScreenState::cancelTapped(const QString &orderId, QObject *dialog)
{
    // The confirmation is closed before the request starts, so its outcome appears as a message on
    // the page. A null dialog is accepted.
    if (dialog)
        closeAppDialog(dialog);
    fireAndForget(cancelOrder(orderId), kOrdersTag);
}

// The id is taken by value: the coroutine goes on after cancelTapped has returned, when a
// reference to its argument might no longer hold.
QCoro::Task<void> OrdersScreenState::cancelOrder(QString orderId)
{
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    // Copied before the wait, so the messages do not depend on the texts object still being there
    // afterwards.
    const QString cancelled = t->orderCancelled();
    const QString failed = t->somethingWentWrong();
    QPointer<OrdersScreenState> self(this);
    // Paid in the store and not yet credited: deleting it would lose the payment.
    if (AppleIAP::instance().holdsTransaction(orderId) || AppleIAP::instance().purchaseRunning(orderId)) {
        // Refused before any request goes out, so the order stays as it was.
        QevMessenger::error(self, t->orderHoldsStorePurchase());
        co_return;
    }
    auto call = provider->devicesOrdersHolder().cancelOrder(orderId);
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (ok) {
        QevMessenger::success(self, cancelled);
        co_return;
    }
    // The provider's own message is preferred. If the provider is gone, or its message is absent
    // or empty, the general text is shown instead.
    const auto message = provider ? provider->errorMessage() : std::nullopt;
    QevMessenger::error(self, message && !message->isEmpty() ? *message : failed);
}

} // namespace tv
