#pragma once
// Store charges counted against the orders they were handed over for: every charge the store
// stand-in made goes to exactly one order, and no order is charged twice.
//
//     StoreCharges charges(*store, backend);
//     ... purchases ...
//     charges.expectOnePerOrder("case");   // then counts afresh (a backend reset renews the orders)
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "storekit/store.h"
#include "testkit/fake_backend.h"

namespace tv::test {

class StoreCharges {
public:
    StoreCharges(const storekit::Store &store, const FakeBackend &backend) : m_store(store), m_backend(backend) {}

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
        const std::vector<storekit::Transaction> ledger = m_store.transactions();
        for (std::size_t i = m_ledgerSeen; i < ledger.size(); ++i) {
            // An unverified purchase is no transaction the app can hand over.
            if (!ledger[i].verified)
                continue;
            const std::string charge = std::to_string(ledger[i].id);
            EXPECT_EQ(ordersOf[charge].size(), 1u)
                << what << ": store charge " << charge << " was handed over for " << ordersOf[charge].size() << " orders";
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
    const storekit::Store &m_store;
    const FakeBackend &m_backend;
    std::size_t m_ledgerSeen = 0;
    std::size_t m_requestsSeen = 0;
};

} // namespace tv::test
