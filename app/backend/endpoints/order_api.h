#pragma once
// Orders.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/bearer.h"
#include "backend/models/adapters.h"
#include "backend/models/order.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class OrderApi {
public:
    // `as`: the account the calls are sent for; empty: the session's.
    explicit OrderApi(ApiClient &client, Bearer as = {}) : m_client(client), m_as(std::move(as)) {}

    // GET "/order": data["orders"].
    QCoro::Task<ApiResponse<std::vector<Order>>> listOrders();
    // POST "/order" {product_id, amount}.
    QCoro::Task<ApiResponse<Order>> createOrder(QString productId, std::int64_t amount);
    // DELETE "/order/<id>".
    QCoro::Task<ApiResponse<NoData>> cancelOrder(QString orderId);
    // PUT "/confirm/order/<id>".
    QCoro::Task<ApiResponse<Order>> confirmOrder(QString orderId);
    // Confirms an order that is paid; never throws. Empty when confirmed, else why not (for the
    // log: the order is paid either way, and the order list shows what the server made of it).
    // Takes the api by value: the call may outlive a temporary one.
    static QCoro::Task<QString> confirmPaidOrder(OrderApi api, QString orderId);
    // True when the server lists the order as paid; false when it does not or cannot say (a
    // payment whose answer was lost may have gone through).
    static QCoro::Task<bool> listsAsPaid(ApiClient &client, QString orderId, Bearer as = {});

private:
    ApiClient &m_client;
    Bearer m_as;
};

} // namespace tv
