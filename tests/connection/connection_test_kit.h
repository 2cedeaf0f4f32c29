/*
 * Drives a real channel and provider through scripted host replies, pushed status words and time
 * moved by hand. A test calls make() first, because the provider has to exist before pushed words
 * or advanced time can reach it. The helpers that cause work end by draining the event loop, so a
 * test can check the result on its next line.
 */
#pragma once
// Shared set-up of the connection holder's tests: a stand-in host answering the core channel,
// the status channel whose words the test pushes, the virtual clock and a drained event loop.
#include <memory>
#include <stdexcept>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "testkit/fake_host.h"
#include "connection/channel/qev_channel.h"
#include "connection/channel/qev_provider.h"
#include "core/clock.h"
#include "services/connectivity.h"

namespace tv::test {

// Handling one event may queue another, so several passes are made; the fixed count keeps events
// that requeue themselves from hanging the test.
inline void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The platform's connection kinds as the test sets them.
class StubConnectivity : public ConnectivityService {
public:
    std::vector<ConnectionKind> kinds{ConnectionKind::wifi};
    QCoro::Task<std::vector<ConnectionKind>> activeConnections() override
    {
        std::vector<ConnectionKind> out = kinds;
        co_return out;
    }
    QCoro::Task<QStringList> lookupHost(QString) override
    {
        throw std::runtime_error("no resolver here");
        // Never reached, but it makes this function a coroutine, so the exception reaches whoever
        // awaits the task.
        co_return QStringList();
    }
};

class FakeConnectionTypes : public ConnectionTypeStream {
public:
    Listener listener;
    std::shared_ptr<void> subscribe(Listener l) override
    {
        listener = std::move(l);
        // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy
        // unsubscribes. The deleter uses this object, which must therefore outlive the
        // subscription.
        return std::shared_ptr<void>(nullptr, [this](void *) { listener = nullptr; });
    }
    void push(std::vector<ConnectionKind> kinds)
    {
        if (listener)
            listener(kinds);
        drain();
    }
};

class ConnectionTest : public ::testing::Test {
protected:
    static inline const QString kCore = QevChannel::coreChannelName;
    static inline const QString kStatus = QevChannel::statusChannelName;

    void SetUp() override
    {
        Clock::setInstance(&clock);
        host.serveEvents(kStatus);
        host.answer(kCore, "getQevStatus", "STOPPED");
        host.answer(kCore, "checkQevPermission", true);
        host.answer(kCore, "startQev", true);
        host.answer(kCore, "stopQev", true);
    }
    // The provider holds a plain pointer to the channel, so it goes first. The drain lets leftover
    // work finish while the virtual clock is still installed.
    void TearDown() override
    {
        if (provider)
            provider->dispose();
        provider.reset();
        channel.reset();
        drain();
        Clock::setInstance(nullptr);
    }
    QevProvider &make()
    {
        channel = std::make_unique<QevChannel>();
        provider = std::make_unique<QevProvider>(channel.get());
        provider->setRuleSetRefresh([this] { ++ruleSetRuns; });
        drain();
        return *provider;
    }
    void push(const char *word)
    {
        host.pushEvent(kStatus, Json{{"type", "status"}, {"data", word}});
        drain();
    }
    void advance(Millis by)
    {
        clock.advance(by);
        drain();
    }

    VirtualClock clock;
    FakeHost host;
    std::unique_ptr<QevChannel> channel;
    std::unique_ptr<QevProvider> provider;
    int ruleSetRuns = 0;
};

} // namespace tv::test
