// netextd towards a provider its user starts (an app extension): the sockets it has the service
// mark so that they keep out of its tunnel, and a start whose asking connection goes before the
// provider came.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <unistd.h>

#include "netextd_fixture.h"
#include "tunnel_network.h"

namespace tv {
namespace {

using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;
using test::tunnelGone;

// As `kNobody`: starts a session of `config` and waits until it ended; its last error's text.
Json lastErrorOfSessionAsUser(const std::string &path, const Json &config)
{
    return test::runAsUser(kNobody, [&]() -> Json {
        const int s = test::connectTo(path);
        const auto identifier = test::helloSaveStart(path, s, Json{{"options", {{"config", config.dump()}}}});
        if (!identifier)
            return "not started";
        bool ended = false;
        for (int i = 0; i < 8 && !ended; ++i)
            for (const Json &m : test::receive(s, 1))
                ended |= m.value("kind", "") == "status" && m.value("identifier", "") == *identifier && m.value("status", 0) == 1;
        test::sendMessage(s, Json{{"kind", "lastError"}, {"id", 9}, {"identifier", *identifier}});
        for (int i = 0; i < 8; ++i)
            for (const Json &m : test::receive(s, 1))
                if (m.value("kind", "") == "reply" && m.value("id", 0) == 9)
                    return ended && m["lastError"].is_object() ? m["lastError"]["description"] : Json("still running");
        return "no answer";
    });
}

} // namespace

// The user's provider may not mark its sockets itself (SO_MARK needs CAP_NET_ADMIN): the service
// marks its IP sockets with the session's mark, refuses anything else, and cuts off a provider
// that leaves descriptors it passed lying in the service.
TEST_F(NetextdTest, AUsersProviderHasItsIpSocketsMarkedByTheServiceAndNothingElse)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const std::string path = daemon.socketPath().toStdString();

    const Json marked = lastErrorOfSessionAsUser(path, Json{{"settings", kTunnelSettings}, {"markSockets", true}});
    ASSERT_TRUE(marked.is_string()) << marked.dump();
    const Json outcome = Json::parse(marked.get<std::string>(), nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << marked.dump();
    EXPECT_EQ(outcome["self"], "Operation not permitted") << "the user could mark its own sockets";
    // The session's own mark, as the service told the provider.
    ASSERT_TRUE(outcome["mark"].is_number_unsigned()) << marked.dump();
    EXPECT_GE(outcome["mark"].get<unsigned>(), netextd::kSessionMarkBase);
    EXPECT_LT(outcome["mark"].get<unsigned>(), netextd::kSessionMarkBase + netextd::kSessionMarkSpan);
    EXPECT_EQ(outcome["udp4"], outcome["mark"]);
    EXPECT_EQ(outcome["tcp6"], outcome["mark"]);
    EXPECT_EQ(outcome["pipe"], "the socket was not marked: not a socket");
    EXPECT_EQ(outcome["unix"], "the socket was not marked: not an IPv4 or IPv6 socket");
    EXPECT_EQ(outcome["none"], "the socket was not marked: no socket came with the request");

    EXPECT_EQ(lastErrorOfSessionAsUser(path, Json{{"settings", kTunnelSettings}, {"descriptorFlood", true}}),
              "The VPN provider was cut off: too many descriptors were sent");
    EXPECT_TRUE(tunnelGone());
}

// Once the connection that asked for a start has gone before the user's side started the
// provider, no provider will come: the session ends at once, not at the 60 s start limit. A
// provider launched just before that connection closed still attaches and connects.
TEST_F(NetextdTest, AStartWhoseConnectionClosesBeforeItsProviderAttachedEndsAtOnceWithAReason)
{
    ASSERT_TRUE(daemon.start());
    const std::string path = daemon.socketPath().toStdString();
    const int watcher = test::connectTo(path);
    ASSERT_TRUE(test::sendMessage(watcher, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}));
    ASSERT_EQ(test::receive(watcher, 1).size(), 1u);
    std::deque<Json> heard;
    // The watcher's next message that `wanted` picks, passing over the others.
    const auto next = [&](const std::function<bool(const Json &)> &wanted) -> std::optional<Json> {
        // Two receives of at most 5 s each: far below the start limit.
        for (int i = 0; i < 3; ++i) {
            while (!heard.empty()) {
                const Json m = heard.front();
                heard.pop_front();
                if (wanted(m))
                    return m;
            }
            if (i < 2)
                for (const Json &m : test::receive(watcher, 1))
                    heard.push_back(m);
        }
        return std::nullopt;
    };
    // The session's next status after "connecting".
    const auto statusOf = [&](const std::string &identifier) -> std::optional<int> {
        const auto m = next([&](const Json &m) {
            return m.value("kind", "") == "status" && m.value("identifier", "") == identifier && m.value("status", 0) != 2;
        });
        return m ? std::optional<int>((*m)["status"].get<int>()) : std::nullopt;
    };
    const Json manager{
        {"identifier", ""},
        {"localizedDescription", "T"},
        {"enabled", true},
        {"protocol", {{"providerBundleIdentifier", "x"}, {"serverAddress", "x"}, {"providerConfiguration", nullptr}}}};
    const std::string config = Json{{"settings", kTunnelSettings}}.dump();

    for (const bool launched : {false, true}) {
        SCOPED_TRACE(launched ? "launched, then closed" : "closed before the launch");
        const int s = test::connectTo(path);
        test::sendMessage(s, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
        test::sendMessage(s, Json{{"kind", "save"}, {"id", 2}, {"manager", manager}});
        const auto saved = test::receive(s, 2);
        ASSERT_EQ(saved.size(), 2u);
        const std::string identifier = saved[1]["manager"]["identifier"];
        test::sendMessage(s, Json{{"kind", "start"}, {"id", 3}, {"identifier", identifier}, {"options", {{"config", config}}}});
        Json started;
        for (int i = 0; i < 8 && started.is_null(); ++i)
            for (const Json &m : test::receive(s, 1))
                if (m.value("kind", "") == "reply" && m.value("id", 0) == 3)
                    started = m;
        ASSERT_TRUE(started.contains("launch")) << started.dump();
        if (launched) {
            ASSERT_FALSE(test::launchAppExtension(path, started["launch"], {}));
        }
        ::close(s);

        if (!launched) {
            ASSERT_EQ(statusOf(identifier), 5);
            ASSERT_EQ(statusOf(identifier), 1);
            test::sendMessage(watcher, Json{{"kind", "lastError"}, {"id", 4}, {"identifier", identifier}});
            const auto last = next([](const Json &m) { return m.value("kind", "") == "reply" && m.value("id", 0) == 4; });
            ASSERT_TRUE(last);
            EXPECT_EQ((*last)["lastError"]["description"],
                      "The VPN provider did not attach: the connection that started it closed");
            continue;
        }
        ASSERT_EQ(statusOf(identifier), 3);
        test::sendMessage(watcher, Json{{"kind", "stop"}, {"id", 5}, {"identifier", identifier}});
        EXPECT_EQ(statusOf(identifier), 5);
        EXPECT_EQ(statusOf(identifier), 1);
    }
    ::close(watcher);
    EXPECT_TRUE(tunnelGone());
}

} // namespace tv
