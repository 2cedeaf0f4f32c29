// The fake backend's orders and payments: an order's creation and completion (membership, the
// promo's cash-back, what was paid), and POST "/payment" for every method.
#include "testkit/fake_backend.h"
#include "testkit/fake_backend_support.h"

namespace tv::test {

using namespace fake_backend_support;

TestReply FakeBackend::createOrder(Call &c)
{
    const std::string productId = str(c.body, "product_id");
    const Json *product = findBy(m_state["products"], "id", productId);
    if (!product)
        return notFound("Product");
    std::int64_t amount = 1;
    if (has(c.body, "amount")) {
        if (!c.body["amount"].is_number_integer() || c.body["amount"].get<std::int64_t>() < 1)
            return failure(400, 400, "Amount must be a positive integer");
        amount = c.body["amount"].get<std::int64_t>();
    }
    const std::string now = isoNow();
    const Json order = {{"id", "ord-" + std::to_string(6000 + next("order"))},
                        {"product_id", productId},
                        {"amount", amount},
                        // The unit price the order is charged at, as the order list reads it.
                        {"price", product->value("price", std::int64_t(0))},
                        {"status", "pending"},
                        {"payment_methods", Json::array({"card", "alipay", "wechat_pay", "balance"})},
                        {"pk", QByteArray("pk_test_tarnvale").toBase64().toStdString()},
                        {"created_at", now},
                        {"updated_at", now}};
    (*c.account)["orders"].push_back(order);
    return ok(order, "Order created");
}

void FakeBackend::completeOrder(Json &account, Json &order, std::int64_t paid)
{
    order["status"] = "completed";
    order["paid_amount"] = paid;
    order["updated_at"] = isoNow();
    const Json *product = findBy(m_state["products"], "id", str(order, "product_id"));
    const auto days = std::int64_t(product ? product->value("period", 0.0) : 0.0) * order.value("amount", std::int64_t(1));
    Json &membership = account["membership"];
    // A plan bought over a running membership extends it.
    QDateTime from = QDateTime::currentDateTimeUtc();
    if (membership.is_object() && membership.contains("expired_at") && membership["expired_at"].is_string()) {
        const QDateTime current = QDateTime::fromString(QString::fromStdString(str(membership, "expired_at")), Qt::ISODate);
        if (current.isValid() && current > from)
            from = current.toUTC();
    }
    membership["status"] = "active";
    membership["paid"] = true;
    membership["expired_at"] = from.addDays(days).toString(Qt::ISODate).toStdString();
    membership["updated_at"] = isoNow();
    // A promo below 100 % is paid back into the wallet once the order is paid.
    const std::int64_t cashback = order.value("promo_cashback", std::int64_t(0));
    if (cashback > 0 && !order.value("cashback_paid", false)) {
        order["cashback_paid"] = true;
        Json &wallet = account["wallet"];
        wallet["balance"] = wallet.value("balance", std::int64_t(0)) + cashback;
        account["balance"]["balance"] = wallet["balance"];
        if (account["balance"].contains("available_balance"))
            account["balance"]["available_balance"] = account["balance"]["available_balance"].get<std::int64_t>() + cashback;
        wallet["transactions"].push_back({{"id", "t-cb-" + std::to_string(next("cashback"))},
                                          {"type", "credit"},
                                          {"amount", cashback},
                                          {"currency", wallet.value("currency", std::string("AUD"))},
                                          {"status", "completed"},
                                          {"reason", "promo_cashback"},
                                          {"reference", "order:" + str(order, "id")},
                                          {"created_at", isoNow()}});
    }
}

void FakeBackend::rejectReceipt(const QString &transactionId)
{
    m_state["rejected_receipts"].push_back(transactionId.toStdString());
}

TestReply FakeBackend::createPayment(Call &c)
{
    Json &account = *c.account;
    Json *order = findBy(account["orders"], "id", str(c.body, "id"));
    if (!order)
        return notFound("Order");
    if (str(*order, "status") != "pending")
        return failure(400, 400, "Order is not pending");
    // What the order was created at (a fixture's order without one: the product's price now).
    const Json *product = findBy(m_state["products"], "id", str(*order, "product_id"));
    const std::int64_t unit = order->value("price", product ? product->value("price", std::int64_t(0)) : std::int64_t(0));
    std::int64_t price = unit * order->value("amount", std::int64_t(1));
    std::optional<std::int64_t> discount;
    std::int64_t cashback = 0;
    if (has(c.body, "promo_code")) {
        const std::string code = str(c.body, "promo_code");
        if (!m_state["promo_codes"].contains(code))
            return failure(400, 400, "Invalid promo code");
        discount = m_state["promo_codes"][code].get<std::int64_t>();
        // 100 % makes the order free; less is charged in full and credited back afterwards.
        if (*discount >= 100)
            price = 0;
        else if (*discount > 0)
            cashback = (price * *discount + 50) / 100; // whole cents, halves up, as the checkout shows it
    }
    const std::string method = str(c.body, "method");
    std::string status = "pending";
    Json redirect = nullptr;
    if (method == "balance") {
        Json &wallet = account["wallet"];
        // The cash-back comes straight back, so the balance needs to cover the rest only.
        if (wallet.value("balance", std::int64_t(0)) < price - cashback)
            return failure(400, 400, "Insufficient balance");
        wallet["balance"] = wallet.value("balance", std::int64_t(0)) - price;
        account["balance"]["balance"] = wallet["balance"];
        if (account["balance"].contains("available_balance"))
            account["balance"]["available_balance"] = account["balance"]["available_balance"].get<std::int64_t>() - price;
        status = "succeeded";
    } else if (method == "card") {
        // A code that makes the order free needs no card.
        if (str(c.body, "token").empty() && price > 0)
            return failure(400, 400, "Card token required");
        status = "succeeded";
    } else if (method == "apple") {
        // The store transaction id stands for a receipt the server verifies; a code that makes
        // the order free needs no store purchase.
        if (str(c.body, "token").empty() && price > 0)
            return failure(400, 400, "Transaction id required");
        if (receiptRejected(m_state, str(c.body, "token")))
            return failure(400, 400, "Receipt rejected");
        status = "succeeded";
    }
    const int id = 8000 + next("payment");
    (*order)["promo_cashback"] = cashback;
    if (status == "pending")
        redirect = "https://pay.tarnvale.example/checkout/" + std::to_string(id);
    else
        completeOrder(account, *order, price);
    m_state["payments"][std::to_string(id)] = {{"id", id},
                                               {"order_id", (*order)["id"]},
                                               {"user_id", account["user"]["id"]},
                                               {"method", method},
                                               {"amount", price},
                                               {"status", status}};
    Json data = {{"id", id}, {"status", status}, {"redirect_url", redirect}};
    if (discount)
        data["promo_discount"] = *discount;
    return ok(data, "Payment created");
}

} // namespace tv::test
