#pragma once
// A NetworkManager on virtual time, in-memory preferences and a fake connectivity service, with
// every discovery source served by DiscoverySources.
#include <algorithm>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "backend/network_manager.h"
#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "testkit/discovery_sources.h"
#include "testkit/test_async.h"

namespace tv::test {

class DiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        useVirtualTimeWithRealConnections(clock);
        sources = std::make_unique<DiscoverySources>();
        manager = std::make_unique<NetworkManager>();
        manager->setSettings(DiscoverySources::settings());
        manager->setPreferences(prefs);
        manager->setConnectivity(connectivity);
    }

    void TearDown() override
    {
        sources->server().releaseAll();
        settle();
        manager.reset();
        settle();
        sources.reset();
        endVirtualTime();
    }

    // Lets requests still in flight (probes left after a decision) end.
    static void settle(int ms = 30)
    {
        waitUntil([] { return false; }, ms);
    }

    template <typename T>
    T run(QCoro::Task<T> &&task)
    {
        return awaitTask(std::move(task));
    }

    // The discovery log without its time stamps.
    QStringList lines() const
    {
        QStringList out;
        for (const QString &line : manager->logLines())
            out << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        return out;
    }
    bool logged(const QString &message) const { return lines().contains(message); }
    // Every message in this order (others may come between).
    bool loggedInOrder(const QStringList &messages) const
    {
        const QStringList all = lines();
        qsizetype at = 0;
        for (const QString &m : messages) {
            at = all.indexOf(m, at);
            if (at < 0)
                return false;
            ++at;
        }
        return true;
    }

    static QString seed(const QString &label) { return DiscoverySources::seedFor(label); }
    static QString endpoint(const QString &label) { return DiscoverySources::endpointFor(label); }
    int probesOf(const QString &label) const
    {
        return sources->countTo(DiscoverySources::apiHost(label), DiscoverySources::keyRecordPath);
    }

    // The public sources every full run asks, with the compiled-in coordinates.
    void serveTraceAndShortLink()
    {
        sources->serveTrace("ip=203.0.113.7\nloc=DE\ncolo=FRA\n");
        sources->serveShortLink(QStringLiteral("https://raw.githubusercontent.com/brenmoor/assets/master/api/endpoint.txt"));
    }

    VirtualClock clock;
    std::shared_ptr<PreferencesStore> prefs{PreferencesStore::openInMemory()};
    std::shared_ptr<FakeConnectivity> connectivity{std::make_shared<FakeConnectivity>()};
    std::unique_ptr<DiscoverySources> sources;
    std::unique_ptr<NetworkManager> manager;
};

} // namespace tv::test
