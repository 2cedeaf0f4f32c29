// A provider's tunnel settings against the service's bounds: too many entries of any kind are
// refused before anything is applied, and a provider that changes its settings again and again
// is refused after a few changes, while the service goes on answering everyone else.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <stdexcept>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "daemon.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "tunnel_network.h"

namespace tv {
namespace {

using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;

Json entries(std::size_t count, const Json &entry) { return Json(std::vector<Json>(count, entry)); }

Json routes(std::size_t count) { return entries(count, Json{{"destination", "10.1.0.0"}, {"prefix", 16}}); }

TEST_F(NetextdTest, TunnelSettingsBeyondTheBoundsAreRefusedBeforeAnythingIsApplied)
{
    const Json address{{"address", "172.19.0.1"}, {"prefix", 30}};
    const struct {
        const char *name;
        Json settings;
        const char *error;
    } cases[] = {
        {"addresses", {{"ipv4", {{"addresses", entries(40, address)}}}}, "too many addresses: 40 (at most 32)"},
        {"addresses of both families",
         {{"ipv4", {{"addresses", entries(20, address)}}},
          {"ipv6", {{"addresses", entries(20, Json{{"address", "fd00::1"}, {"prefix", 64}})}}}},
         "too many addresses: 40 (at most 32)"},
        {"included routes", {{"ipv4", {{"includedRoutes", routes(80000)}}}}, "too many routes: 80000 (at most 4096)"},
        {"included and excluded routes",
         {{"ipv4", {{"includedRoutes", routes(3000)}, {"excludedRoutes", routes(1097)}}}},
         "too many routes: 4097 (at most 4096)"},
        {"dns servers", {{"dns", {{"servers", entries(9, "10.0.0.1")}}}}, "too many dns servers: 9 (at most 8)"},
        {"search domains",
         {{"dns", {{"servers", {"10.0.0.1"}}, {"searchDomains", entries(20000, "example.org")}}}},
         "too many dns searchDomains: 20000 (at most 16)"},
        {"a search domain longer than a name",
         {{"dns", {{"servers", {"10.0.0.1"}}, {"searchDomains", {std::string(254, 'a')}}}}},
         "malformed dns entry"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool planned = false;
        try {
            netextd::TunnelNetwork::apply(c.settings, 0, netextd::kSessionMarkBase,
                                          netextd::NetworkOptions{"file", daemon.resolvConf().toStdString(), "/nonexistent", ""},
                                          [&](const Json &) { planned = true; });
            ADD_FAILURE() << "applied";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_FALSE(planned) << "the kernel was about to be touched";
        EXPECT_TRUE(test::tunnelGone());
    }
}

TEST_F(NetextdTest, AProviderFloodingItsSettingsIsRefusedWhileAnotherUserIsAnsweredWithin50Ms)
{
    // No change comes back during the test: what is refused does not depend on its speed.
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody), QStringLiteral("--settings-interval-ms"),
                              QStringLiteral("3600000")}));
    const std::string path = daemon.socketPath().toStdString();
    // The 4 MB message, within the message caps, that took the service seconds to apply.
    const std::string flood = netext::encodeMessage(
        Json{{"kind", "setTunnelSettings"}, {"id", 1}, {"settings", {{"ipv4", {{"includedRoutes", routes(80000)}}}}}});
    ASSERT_LT(flood.size(), netext::kMaxMessageBytes);
    // What is measured is how long the flood holds the service's thread, not the machine's other
    // load: that thread and the measuring one go before everything else here (the flood and the
    // service's parser thread stay as they are).
    ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(daemon.process().processId()), -15), 0);
    int begun[2];
    ASSERT_EQ(::pipe(begun), 0);
    // The user's own program attaches as the provider of the user's session with the start's
    // token, says so, and asks again and again for as long as the other user is measured.
    auto flooding = std::async(std::launch::async, [&] {
        return test::runAsUser(kNobody, [&]() -> Json {
            const int s = test::connectTo(path);
            const Json manager{
                {"identifier", ""},
                {"localizedDescription", "T"},
                {"enabled", true},
                {"protocol", {{"providerBundleIdentifier", "x"}, {"serverAddress", "x"}, {"providerConfiguration", nullptr}}}};
            test::sendMessage(s, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
            test::sendMessage(s, Json{{"kind", "save"}, {"id", 2}, {"manager", manager}});
            const auto saved = test::receive(s, 2);
            if (saved.size() != 2 || !saved[1].contains("manager"))
                return "not saved";
            test::sendMessage(
                s, Json{{"kind", "start"}, {"id", 3}, {"identifier", saved[1]["manager"]["identifier"]}, {"options", nullptr}});
            Json launch;
            for (int i = 0; i < 8 && !launch.is_object(); ++i)
                for (const Json &m : test::receive(s, 1))
                    if (m.value("kind", "") == "reply" && m.value("id", 0) == 3 && m.contains("launch"))
                        launch = m["launch"];
            if (!launch.is_object())
                return "no launch";
            const int provider = test::connectTo(path);
            test::sendMessage(
                provider, Json{{"kind", "attach"}, {"id", 1}, {"identifier", launch["identifier"]}, {"token", launch["token"]}});
            if (test::receive(provider, 1).empty())
                return "not attached";
            if (::write(begun[1], "b", 1) != 1)
                return "not told";
            Json errors = Json::array();
            QElapsedTimer flooding;
            flooding.start();
            while (flooding.elapsed() < 3000 || errors.size() < std::size_t(netextd::kSettingsBurst + 2)) {
                if (::send(provider, flood.data(), flood.size(), MSG_NOSIGNAL) != ssize_t(flood.size()))
                    return "cut off";
                const auto answer = test::receive(provider, 1);
                if (answer.empty())
                    return "not answered";
                errors.push_back(answer[0].value("error", std::string("applied")));
            }
            // Within the bounds, but after too many changes.
            test::sendMessage(provider, Json{{"kind", "setTunnelSettings"}, {"id", 2}, {"settings", kTunnelSettings}});
            const auto last = test::receive(provider, 1);
            errors.push_back(last.empty() ? std::string("not answered") : last[0].value("error", std::string("applied")));
            ::close(provider);
            ::close(s);
            return errors;
        });
    });
    // From the flood's first message on: the session's start before it writes to the disk.
    pollfd started{begun[0], POLLIN, 0};
    qint64 slowest = -1;
    if (::poll(&started, 1, 30000) == 1) {
        ::setpriority(PRIO_PROCESS, 0, -15);
        slowest = test::slowestAnswer(path, 3000);
        ::setpriority(PRIO_PROCESS, 0, 0);
    }
    const Json outcome = flooding.get();
    ::close(begun[0]);
    ::close(begun[1]);
    ASSERT_TRUE(outcome.is_array()) << outcome.dump();
    ASSERT_GT(outcome.size(), std::size_t(netextd::kSettingsBurst + 1)) << outcome.dump();
    for (std::size_t i = 0; i + 1 < outcome.size(); ++i)
        EXPECT_EQ(outcome[i],
                  i < std::size_t(netextd::kSettingsBurst)
                      ? "too many routes: 80000 (at most 4096)"
                      : "tunnel settings changed too often: at most 5 changes at once, then one every 3600000 ms")
            << i;
    EXPECT_EQ(outcome.back(), "tunnel settings changed too often: at most 5 changes at once, then one every 3600000 ms");
    std::printf("%zu changes asked for; the slowest answer to another user took %lld ms\n", outcome.size(), (long long)slowest);
    EXPECT_TRUE(slowest >= 0 && slowest < 50) << slowest << " ms for the slowest answer to another user during the flood";
}

} // namespace
} // namespace tv
