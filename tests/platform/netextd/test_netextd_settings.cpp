// A provider's tunnel settings against the service's bounds: too many entries of any kind are
// refused before anything is applied, and a provider that changes its settings again and again
// is refused after a few changes, while the service goes on answering everyone else.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "daemon.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "testkit/test_async.h"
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

// A search domain becomes a word of the resolver file and an argument of resolvectl: only
// domain names, none that reads as an option.
TEST(SearchDomains, OnlyDomainNamesAreTaken)
{
    const struct {
        std::string domain;
        bool taken;
    } cases[] = {
        {"example.org", true},
        {"tunnel.test", true},
        {"a", true},
        {"xn--bcher-kva.example", true},
        {"_srv.example", true},
        {"Example.ORG.", true},
        {"a1-b2.c3", true},
        {std::string(63, 'a') + ".org", true},
        {std::string(64, 'a') + ".org", false},
        {std::string(11, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "."
             + std::string(49, 'e'),
         true},
        {std::string(12, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "."
             + std::string(49, 'e'),
         false},
        {"", false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {".example", false},
        {"--help", false},
        {"-x", false},
        {"a.-x", false},
        {std::string("exa\0mple", 8), false},
        {"exa\vmple", false},
        {"exa\fmple", false},
        {"exa mple", false},
        {"exa\tmple", false},
        {"~.", false},
        {"~example", false},
        {"exa/mple", false},
        {"caf\xc3\xa9.example", false},
        {"example.org;rm", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(netextd::isSearchDomain(c.domain), c.taken) << Json(c.domain).dump(-1, ' ', true);

    // Refused with the settings, before anything is touched.
    for (const std::string domain : {std::string("exa\0mple", 8), std::string("--help"), std::string("a\vb")}) {
        const Json settings{{"dns", {{"servers", {"10.0.0.1"}}, {"searchDomains", {"example.org", domain}}}}};
        try {
            netextd::TunnelNetwork::check(settings);
            ADD_FAILURE() << "taken: " << Json(domain).dump(-1, ' ', true);
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "dns search domain is not a domain name");
        }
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
    test::AsUser flooding(kNobody, [&]() -> Json {
        const int s = test::helloConnection(path);
        const int provider = s < 0 ? -1 : test::startAndAttachOwnProvider(path, s);
        if (provider < 0)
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
    // From the flood's first message on: the session's start before it writes to the disk.
    pollfd started{begun[0], POLLIN, 0};
    qint64 slowest = -1;
    if (::poll(&started, 1, 30000) == 1) {
        ::setpriority(PRIO_PROCESS, 0, -15);
        slowest = test::slowestAnswer(path, 3000);
        ::setpriority(PRIO_PROCESS, 0, 0);
    }
    const Json outcome = flooding.result();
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

namespace tv {
namespace {

// The device, its addresses, the session's table and the rules, as the kernel shows them.
Json networkNow()
{
    return Json{
        {"link", test::ipJson({QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("utun0")})},
        {"addresses", test::ipJson({QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("utun0")})},
        {"table",
         test::ipJson({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("5100")})},
        {"rules", test::ipJson({QStringLiteral("rule"), QStringLiteral("show")})}};
}

// What came of a provider's "changes" (the test provider's own message), once all were answered.
Json changesAnswered(netext::NetextClient &c, const QString &identifier, std::size_t count)
{
    Json answered;
    test::waitUntil([&] {
        const auto data = test::awaitTask(c.sendProviderMessage(identifier, "changes"));
        answered = data ? Json::parse(data->toStdString(), nullptr, false) : Json();
        return answered.is_array() && answered.size() == count;
    });
    return answered;
}

// Settings at every bound, each entry its own: 32 addresses and 4096 routes, half of them
// excluded (device-less routes that are removed one by one).
Json settingsAtTheBounds()
{
    Json addresses = Json::array(), included = Json::array(), excluded = Json::array();
    for (int i = 0; i < int(netextd::kMaxAddresses); ++i)
        addresses.push_back({{"address", "172.20." + std::to_string(i) + ".1"}, {"prefix", 30}});
    for (int i = 0; i < int(netextd::kMaxRoutes); ++i)
        (i % 2 ? excluded : included)
            .push_back(
                {{"destination", "10." + std::to_string(100 + i / 256) + "." + std::to_string(i % 256) + ".0"}, {"prefix", 24}});
    return {{"ipv4", {{"addresses", addresses}, {"includedRoutes", included}, {"excludedRoutes", excluded}}}};
}

// As `uid`, on one connection: the user's 16 sessions started and attached by the user's own
// program, which then asks each for settings at the bounds as soon as it is answered, for
// `ms` ms once `begun` was told. How many changes were applied and refused, or what went wrong.
Json floodFromSessions(const std::string &path, int sessions, int ms, int begun)
{
    const int s = test::helloConnection(path);
    if (s < 0)
        return "no hello";
    std::vector<int> providers;
    for (int i = 0; i < sessions; ++i) {
        const int provider = test::startAndAttachOwnProvider(path, s);
        if (provider < 0)
            return "not attached";
        providers.push_back(provider);
    }
    const std::string ask =
        netext::encodeMessage(Json{{"kind", "setTunnelSettings"}, {"id", 1}, {"settings", settingsAtTheBounds()}});
    for (const int p : providers)
        if (::send(p, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size()))
            return "cut off";
    if (::write(begun, "b", 1) != 1)
        return "not told";
    int applied = 0, refused = 0;
    QElapsedTimer flooding;
    flooding.start();
    std::vector<pollfd> waiting;
    for (const int p : providers)
        waiting.push_back({p, POLLIN, 0});
    while (flooding.elapsed() < ms) {
        if (::poll(waiting.data(), waiting.size(), 100) < 0)
            return "poll failed";
        for (pollfd &w : waiting) {
            if (!(w.revents & POLLIN))
                continue;
            const auto answer = test::receive(w.fd, 1);
            if (answer.empty())
                return "not answered";
            ++(answer[0].contains("error") ? refused : applied);
            if (::send(w.fd, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size()))
                return "cut off";
        }
    }
    for (const int p : providers)
        ::close(p);
    ::close(s);
    return Json{{"applied", applied}, {"refused", refused}, {"ms", flooding.elapsed()}};
}

} // namespace

// One user's many sessions at the bounds get no more of the kernel's work than one session does,
// and the service answers another user within 50 ms all along: the work goes a slice at a time,
// the users taking turns.
TEST_F(NetextdTest, ManySessionsOfOneUserAtTheBoundsLeaveAnotherUserAnsweredWithin50Ms)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    // What is measured is how long the service's thread is held, not the machine's other load.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(daemon.process().processId()), -15), 0);
    int begun[2];
    ASSERT_EQ(::pipe(begun), 0);
    constexpr int kSessions = 16;
    constexpr int kFloodMs = 3500;
    test::AsUser flooding(kNobody, [&] { return floodFromSessions(path, kSessions, kFloodMs, begun[1]); });
    pollfd started{begun[0], POLLIN, 0};
    qint64 slowest = -1;
    if (::poll(&started, 1, 60000) == 1) {
        ::setpriority(PRIO_PROCESS, 0, -15);
        slowest = test::slowestAnswer(path, kFloodMs - 500);
        ::setpriority(PRIO_PROCESS, 0, 0);
    }
    const Json outcome = flooding.result();
    ::close(begun[0]);
    ::close(begun[1]);
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    std::printf("%s; the slowest answer to another user took %lld ms\n", outcome.dump().c_str(), (long long)slowest);
    EXPECT_TRUE(slowest >= 0 && slowest < 50) << slowest << " ms for the slowest answer to another user";
    // The user's share: as many changes at once as one session may make, then one a second.
    EXPECT_GE(outcome["applied"].get<int>(), netextd::kSettingsBurst);
    EXPECT_LE(outcome["applied"].get<int>(), netextd::kSettingsBurst + outcome["ms"].get<int>() / 1000 + 1);
    // What the ended sessions leave goes too, however large.
    EXPECT_TRUE(test::waitUntil(
        [] {
            return test::ipJson({QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("type"), QStringLiteral("tun")})
                       .empty()
                && test::sessionMark(0) == 0 && test::sessionMark(kSessions - 1) == 0;
        },
        30000));
}

// A change refused for a bound leaves the working network as it was, and the session connected;
// a change that fails once the network it replaces has gone ends the session with that reason.
TEST_F(NetextdTest, ARefusedChangeLeavesTheWorkingNetworkAsItWas)
{
    ASSERT_TRUE(daemon.start());
    const Json address{{"address", "172.19.0.1"}, {"prefix", 30}};
    const struct {
        const char *name;
        Json settings;
        const char *error;
    } refused[] = {
        {"routes",
         {{"ipv4", {{"addresses", {address}}, {"includedRoutes", routes(4097)}}}},
         "too many routes: 4097 (at most 4096)"},
        {"addresses", {{"ipv4", {{"addresses", entries(33, address)}}}}, "too many addresses: 33 (at most 32)"},
        {"dns servers", {{"dns", {{"servers", entries(9, "10.0.0.1")}}}}, "too many dns servers: 9 (at most 8)"},
        {"search domains",
         {{"dns", {{"servers", {"10.0.0.1"}}, {"searchDomains", entries(17, "example.org")}}}},
         "too many dns searchDomains: 17 (at most 16)"},
    };
    Json changes = Json::array();
    for (const auto &r : refused)
        changes.push_back(r.settings);
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    c->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(
        c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}, {"changes", changes}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    const Json before = networkNow();
    const std::string resolverBefore = readResolv();
    ASSERT_FALSE(before["link"].empty());
    ASSERT_FALSE(before["table"].empty());

    const Json answered = changesAnswered(*c, saved.identifier, changes.size());
    ASSERT_TRUE(answered.is_array() && answered.size() == changes.size()) << answered.dump();
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_EQ(answered[i], refused[i].error) << refused[i].name;
    EXPECT_EQ(networkNow(), before);
    EXPECT_EQ(readResolv(), resolverBefore);
    EXPECT_EQ(c->status(saved.identifier), netext::Connected);
    c->stopVPNTunnel(saved.identifier);
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    EXPECT_TRUE(test::waitUntil([&] { return daemon.networkRestored(); }));

    // Within the bounds, but the kernel takes no address twice: found only once the old network went.
    const auto failing = saveConfiguration(*c, Json::object());
    c->addStatusObserver(failing.identifier, [] {});
    const Json twice = Json::array({Json{{"ipv4", {{"addresses", {address, address}}}}}});
    test::awaitTask(
        c->startVPNTunnel(failing.identifier, Json{{"config", Json{{"settings", kTunnelSettings}, {"changes", twice}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(failing.identifier) == netext::Disconnected; }));
    const auto error = test::awaitTask(c->fetchLastDisconnectError(failing.identifier));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().startsWith(
        QStringLiteral("The tunnel settings could not be applied: cannot add address 172.19.0.1/30")))
        << error->localizedDescription().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return daemon.networkRestored(); }));
}

} // namespace tv
