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
    QSet<QString> held;
    if (isDirectDistribution() || account.isEmpty())
        return held;
    AppleIAP &iap = AppleIAP::instance();
    for (const QString &order : iap.heldOrders(account))
        if (iap.heldTransaction(order))
            held.insert(order);
    return held;
}

} // namespace

OrderListModel::OrderListModel(std::function<const AppLocalizations *()> texts, QObject *parent)
    : TypedListModel(parent), m_texts(std::move(texts))
{
}

void OrderListModel::refresh(const ApiProvider *account)
{
    resetRows([this, account] { takeRows(account); });
}

void OrderListModel::takeRows(const ApiProvider *account)
{
    m_rows.clear();
    m_plans = Json::array();
    m_accountId.clear();
    if (account) {
        m_plans = buildPlanList(account->catalogueHolder().products());
        m_accountId = account->userId();
        for (const Order *order : account->devicesOrdersHolder().filteredOrders()) {
            // One that does not read is drawn as nothing.
            if (parseOrderOrNull(order->source))
                m_rows.push_back(*order);
        }
    }
}

int OrderListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant OrderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Order &order = m_rows[std::size_t(index.row())];
    const Json &map = order.source;
    const AppLocalizations *t = m_texts();
    const QString status = orderFieldText(map, "status");
    switch (role) {
    case IdRole:
        return orderFieldText(map, "id");
    case TitleRole:
        return orderTitle(t, map, m_plans);
    case TimeRole:
    case CreatedRole: {
        const std::optional<Order> read = parseOrderOrNull(map);
        return read && read->createdAt ? orderRelativeTime(read->createdAt, Instant::nowUtc(), t) : QString();
    }
    case StatusTextRole:
        return status;
    case StatusLabelRole:
        return map.contains("status") ? orderStatusLabel(t, status) : QString();
    case StatusColorRole:
        // Invalid for the neutral look, which follows the theme in the view.
        return QVariant::fromValue(orderStatusColor(status, QColor()));
    case NeutralRole:
        return !orderStatusColor(status, QColor()).isValid();
    case StatusIconRole:
        return orderStatusIcon(status);
    case AmountTextRole:
        return formatAudCents(double(orderAmount(map, m_plans)));
    case QuantityRole:
        return map.contains("amount") ? orderFieldText(map, "amount") : QStringLiteral("1");
    case ProductIdRole:
        return orderFieldText(map, "product_id");
    case PendingRole:
        return status == QLatin1String("pending");
    case StoreKeptTextRole:
        // The store's hold as it is now: another instance may take or give it at any time.
        return status == QLatin1String("pending") && storeHeldOrders(m_accountId).contains(orderFieldText(map, "id")) && t
            ? t->orderStorePaymentKept()
            : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> OrderListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {TitleRole, "title"},
        {TimeRole, "time"},
        {StatusTextRole, "statusText"},
        {StatusLabelRole, "statusLabel"},
        {StatusColorRole, "statusColor"},
        {NeutralRole, "neutral"},
        {StatusIconRole, "statusIcon"},
        {AmountTextRole, "amountText"},
        {QuantityRole, "quantity"},
        {CreatedRole, "created"},
        {ProductIdRole, "productId"},
        {PendingRole, "pending"},
        {StoreKeptTextRole, "storeKeptText"},
    };
}

OrdersScreenState::OrdersScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/order"), parent), m_cards(new OrderListModel([this] { return texts(); }, this))
{
    // The orders, their filter, the plans and the page's language all reach it as notifications
    // of the holders.
    connect(this, &AccountPageState::accountChanged, m_cards, [this] { m_cards->refresh(account()); });
}

OrdersScreenState::~OrdersScreenState()
{
    m_entry.stop();
    m_list.stop();
}

void OrdersScreenState::firstShown()
{
    m_entry.start(OrdersTimings::entry, [this](double) { emit progressChanged(); });
    fireAndForget(loadOrders(), kOrdersTag);
    m_list.start(OrdersTimings::list, [this](double) { emit progressChanged(); });
}

int OrdersScreenState::orderCount() const
{
    const ApiProvider *p = account();
    return p ? int(p->devicesOrdersHolder().orders().size()) : 0;
}

QString OrdersScreenState::totalText() const
{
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
    if (p->isLoading() && orderCount() == 0)
        return QStringLiteral("loading");
    if (!errorText().isEmpty() && !(m_serverUnreachable && orderCount() > 0))
        return QStringLiteral("error");
    if (p->devicesOrdersHolder().filteredOrders().empty())
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

QString OrdersScreenState::emptyText() const
{
    const AppLocalizations *t = texts();
    const QString key = filter();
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
    QPointer<ApiProvider> provider = account();
    if (!provider || !provider->isAuthenticated())
        co_return; // nothing is loaded for a signed-out user
    QPointer<OrdersScreenState> self(this);
    const ServerContact contact(provider->apiService().client());
    auto load = provider->devicesOrdersHolder().loadOrders();
    co_await load;
    // Titles and amounts come from the plans; the shop may not have loaded them yet.
    if (provider && provider->catalogueHolder().products().empty()) {
        auto products = provider->catalogueHolder().loadProducts(false);
        co_await products;
    }
    if (!self || !self->live())
        co_return;
    m_serverUnreachable = contact.metNoServer();
    emit self->accountChanged();
    // What is shown stays; the user learns why it is not new.
    if (m_serverUnreachable)
        QevMessenger::serverUnreachable(self);
}

void OrdersScreenState::cancelTapped(const QString &orderId, QObject *dialog)
{
    if (dialog)
        closeAppDialog(dialog);
    fireAndForget(cancelOrder(orderId), kOrdersTag);
}

QCoro::Task<void> OrdersScreenState::cancelOrder(QString orderId)
{
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    const QString cancelled = t->orderCancelled();
    const QString failed = t->somethingWentWrong();
    QPointer<OrdersScreenState> self(this);
    // Paid in the store and not yet credited: deleting it would lose the payment.
    if (AppleIAP::instance().holdsTransaction(orderId) || AppleIAP::instance().purchaseRunning(orderId)) {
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
    const auto message = provider ? provider->errorMessage() : std::nullopt;
    QevMessenger::error(self, message && !message->isEmpty() ? *message : failed);
}

} // namespace tv
