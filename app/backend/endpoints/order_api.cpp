/*
 * Lists, creates, cancels and confirms orders for the account in m_as, or the session's when that
 * is empty. The four member calls only build a request and return the client's task. The two
 * static helpers await such a task and turn its outcome, std::exception included, into a plain
 * text or bool. A reply counts as successful when its code is 0.
 */
#include "backend/endpoints/order_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/requests.h"
#include "core/log.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<std::vector<Order>>> OrderApi::listOrders()
{
    return m_client.request<std::vector<Order>>(QStringLiteral("/order"), unwrapList<Order>("orders", &Order::fromJson),
                                                QStringLiteral("GET"), sentAs(m_as, withAuth(RequestEffect::Reads)));
}

QCoro::Task<ApiResponse<Order>> OrderApi::createOrder(QString productId, std::int64_t amount)
{
    // A write, so a creation whose reply was lost is not sent again; a repeat could leave two
    // orders.
    return m_client.request<Order>(
        QStringLiteral("/order"), &Order::fromJson, QStringLiteral("POST"),
        sentAs(m_as, withAuth(RequestEffect::Writes, OrderRequest{std::move(productId), amount}.toJson())));
}

QCoro::Task<ApiResponse<NoData>> OrderApi::cancelOrder(QString orderId)
{
    return m_client.request<NoData>(QStringLiteral("/order/") + encodePathSegment(orderId), &ignoreData, QStringLiteral("DELETE"),
                                    sentAs(m_as, withAuth(RequestEffect::Writes)));
}

QCoro::Task<ApiResponse<Order>> OrderApi::confirmOrder(QString orderId)
{
    return m_client.request<Order>(QStringLiteral("/confirm/order/") + encodePathSegment(orderId), &Order::fromJson,
                                   QStringLiteral("PUT"), sentAs(m_as, withAuth(RequestEffect::Writes)));
}

QCoro::Task<QString> OrderApi::confirmPaidOrder(OrderApi api, QString orderId)
{
    try {
        auto confirm = api.confirmOrder(orderId);
        const auto reply = co_await confirm;
        if (reply.code == 0)
            co_return QString();
        // Code 7 with the message "expired" gives "code 7: expired". The number is filled in
        // first, so a "%1" inside the message stays untouched.
        co_return QStringLiteral("code %1: %2").arg(reply.code).arg(reply.message);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<bool> OrderApi::listsAsPaid(ApiClient &client, QString orderId, Bearer as)
{
    try {
        auto list = OrderApi(client, std::move(as)).listOrders();
        const auto reply = co_await list;
        if (reply.code != 0 || !reply.data)
            co_return false;
        for (const Order &order : *reply.data)
            if (order.id == orderId) {
                // Lower-casing makes the comparison ignore case, so "COMPLETED" and "Complete"
                // both count as paid. The first order with this id decides; later ones are not
                // looked at.
                const QString status = order.status.toLower();
                co_return status == QLatin1String("completed") || status == QLatin1String("complete");
            }
    } catch (const std::exception &e) {
        devLog(lcBackend(), QStringLiteral("[Order] Order check error: ") + QString::fromUtf8(e.what()));
    }
    // Reached when no listed order has the id, or when the listing threw.
    co_return false;
}

} // namespace tv
