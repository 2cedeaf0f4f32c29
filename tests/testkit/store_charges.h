#pragma once
// Store charges counted against the orders they were handed over for: every charge the store
// stand-in made goes to exactly one order, no order is charged twice, and every charge ends
// credited or still held: none is let go while its order is pending on the server, unless the
// server refused the charge itself (its receipt rejected).
//
//     StoreCharges charges(*store, backend);
//     ... purchases ...
//     charges.expectOnePerOrder("case");   // then counts afresh (a backend reset renews the orders)
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "plans/store_purchase_client.h"
#include "storekit/store.h"
#include "testkit/fake_backend.h"

namespace tv::test {

class StoreCharges {
public:
    StoreCharges(const storekit::Store &store, FakeBackend &backend) : m_store(store), m_backend(backend) {}

    // Checks the charges and hand-overs since the last check, then counts afresh.
    void expectOnePerOrder(const std::string &what = {})
    {
        std::map<std::string, std::set<std::string>> ordersOf;  // charge -> orders it was sent for
        std::map<std::string, std::set<std::string>> chargesOf; // order -> charges sent for it
        const std::vector<TestRequest> sent = m_backend.requestsTo(QStringLiteral("/payment"));
        for (std::size_t i = m_requestsSeen; i < sent.size(); ++i) {
            const Json body = Json::parse(sent[i].body.toStdString(), nullptr, false);
            if (!body.is_object() || body.value("method", std::string()) != "apple")
                continue;
            const std::string charge = body.value("token", std::string());
            const std::string order = body.value("id", std::string());
            ordersOf[charge].insert(order);
            chargesOf[order].insert(charge);
        }
        const std::set<std::string> held = heldTransactions();
        const std::vector<storekit::Transaction> ledger = m_store.transactions();
        for (std::size_t i = m_ledgerSeen; i < ledger.size(); ++i) {
            // An unverified purchase is no transaction the app can hand over.
            if (!ledger[i].verified)
                continue;
            const std::string charge = std::to_string(ledger[i].id);
            EXPECT_EQ(ordersOf[charge].size(), 1u)
                << what << ": store charge " << charge << " was handed over for " << ordersOf[charge].size() << " orders";
            // Finished in the store only once credited; held until then.
            if (ledger[i].finished || held.count(charge) > 0 || receiptRejected(charge))
                continue;
            std::string order = ledger[i].orderId.toStdString();
            if (order.empty() && ordersOf[charge].size() == 1)
                order = *ordersOf[charge].begin();
            EXPECT_NE(orderStatus(order), "pending")
                << what << ": store charge " << charge << " was let go while its order " << order << " is pending";
        }
        for (const auto &[order, charges] : chargesOf)
            EXPECT_LE(charges.size(), 1u) << what << ": order " << order << " was charged " << charges.size()
                                          << " times in the store";
        skipSoFar();
    }

    // What happened so far is not counted (store purchases made outside any order).
    void skipSoFar()
    {
        m_ledgerSeen = m_store.transactions().size();
        m_requestsSeen = m_backend.requestsTo(QStringLiteral("/payment")).size();
    }

private:
    // The transaction ids the shared held file keeps.
    static std::set<std::string> heldTransactions()
    {
        QFile file(AppleIAP::heldFile());
        std::set<std::string> ids;
        if (!file.open(QIODevice::ReadOnly))
            return ids;
        const Json held = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!held.is_object())
            return ids;
        for (const auto &account : held)
            if (account.is_object())
                for (const auto &entry : account)
                    if (entry.is_object() && entry.contains("transaction") && entry["transaction"].is_string())
                        ids.insert(entry["transaction"].get<std::string>());
        return ids;
    }
    // The server refused the charge itself.
    bool receiptRejected(const std::string &charge)
    {
        const Json &state = m_backend.state();
        const auto it = state.find("rejected_receipts");
        return it != state.end() && it->is_array() && std::find(it->begin(), it->end(), Json(charge)) != it->end();
    }
    std::string orderStatus(const std::string &order)
    {
        const Json &state = m_backend.state();
        const auto accounts = state.find("accounts");
        if (accounts == state.end())
            return {};
        for (const Json &account : *accounts)
            if (account.is_object() && account.contains("orders"))
                for (const Json &o : account["orders"])
                    if (o.value("id", std::string()) == order)
                        return o.value("status", std::string());
        return {};
    }

    const storekit::Store &m_store;
    FakeBackend &m_backend;
    std::size_t m_ledgerSeen = 0;
    std::size_t m_requestsSeen = 0;
};

} // namespace tv::test
