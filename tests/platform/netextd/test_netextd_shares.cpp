// netextd under many users together: its descriptors shared out below its limit, so a newcomer
// and root are served while every other user holds all it may.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "daemon.h"
#include "netext/wire.h"
#include "netextd_fixture.h"

namespace tv {
namespace {

using test::ChildAsUser;
using test::NetextdTest;
using test::openDescriptors;

TEST_F(NetextdTest, ANewUserAndRootAreServedWhileManyUsersHoldTheirCaps)
{
    // A small descriptor limit stands for the unit's, and a dozen users for hundreds.
    constexpr rlim_t kLimit = 256;
    constexpr uid_t kFirstUser = 20001;
    constexpr int kUsers = 12;
    daemon.process().setChildProcessModifier([] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QStringList arguments;
    for (int i = 0; i <= kUsers; ++i)
        arguments << QStringLiteral("--allow-uid") << QString::number(kFirstUser + uid_t(i));
    ASSERT_TRUE(daemon.start(arguments));
    const qint64 pid = daemon.process().processId();
    const std::string path = daemon.socketPath().toStdString();
    const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Each user as many connections as it may hold, each greeted, all kept open.
    std::vector<std::unique_ptr<ChildAsUser>> users;
    for (int i = 0; i < kUsers; ++i)
        users.push_back(std::make_unique<ChildAsUser>(kFirstUser + uid_t(i), [&] {
            std::vector<int> held;
            for (std::size_t k = 0; k < netextd::kMaxConnectionsPerUser; ++k) {
                const int fd = test::connectTo(path);
                if (fd < 0 || ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size()))
                    break;
                held.push_back(fd);
                // Not taken in at all: the service is out of descriptors.
                if (test::receive(fd, 1).empty())
                    break;
            }
            [[maybe_unused]] auto n = ::write(ready[1], "!", 1);
            ::pause();
        }));
    ::close(ready[1]);
    // Until every user is through (or stuck waiting to be taken in: then 30 s at most).
    int through = 0;
    QElapsedTimer waited;
    waited.start();
    for (pollfd p{ready[0], POLLIN, 0};
         through < kUsers && ::poll(&p, 1, int(std::max<qint64>(30000 - waited.elapsed(), 0))) == 1;) {
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            break;
        ++through;
    }
    ::close(ready[0]);
    const Json newcomer = Json::parse(
        test::exchangeAsUser(kFirstUser + kUsers, path,
                             {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2));
    const auto sleep = test::exchange(path, {Json{{"kind", "sleep"}, {"id", 1}}}, 1);
    const std::size_t open = openDescriptors(pid);
    users.clear();
    EXPECT_EQ(through, kUsers) << "users whose connections were all answered";
    ASSERT_EQ(newcomer.size(), 2u) << newcomer.dump();
    EXPECT_EQ(newcomer[1]["managers"], Json::array());
    ASSERT_EQ(sleep.size(), 1u);
    EXPECT_EQ(sleep[0]["sessions"], 0);
    EXPECT_LT(open, std::size_t(kLimit)) << "descriptors open";
}

TEST_F(NetextdTest, AProviderAttachesOnItsSessionsPartAndNoSweepEndsItOrTheSessionsConnection)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(test::kNobody), QStringLiteral("--idle-timeout-ms"),
                              QStringLiteral("200")}));
    const std::string path = daemon.socketPath().toStdString();
    const Json config{{"settings", test::kTunnelSettings}};
    const Json result = test::runAsUser(test::kNobody, [&]() -> Json {
        const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.other"}});
        // All the user may hold but the one that starts the session: its provider comes on top.
        std::vector<int> held;
        for (std::size_t k = 0; k + 1 < netextd::kMaxConnectionsPerUser; ++k) {
            const int fd = test::connectTo(path);
            if (fd < 0 || ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())
                || test::receive(fd, 1).empty())
                return "not all connections taken in";
            held.push_back(fd);
        }
        const int s = test::connectTo(path);
        const auto cameBefore = [&](const std::function<bool(const Json &)> &wanted) -> std::optional<Json> {
            for (int i = 0; i < 8; ++i)
                for (const Json &m : test::receive(s, 1))
                    if (wanted(m))
                        return m;
            return std::nullopt;
        };
        const auto statusCame = [&](int wanted) {
            return cameBefore([&](const Json &m) { return m.value("kind", "") == "status" && m.value("status", 0) == wanted; })
                .has_value();
        };
        const auto identifier = test::helloSaveStart(path, s, Json{{"options", {{"config", config.dump()}}}});
        if (!identifier || !statusCame(3))
            return "not started";
        // An idle connection that never said hello, cut by the sweep: past the idle limit now.
        ::close(held.back());
        const int idle = test::connectTo(path);
        if (idle < 0)
            return "no room for the idle connection";
        for (int i = 0; i < 8 && !test::receive(idle, 1).empty();)
            ++i;
        ::close(idle);
        // Nothing of the session was cut: its provider still answers, and it stops when asked.
        test::sendMessage(s, Json{{"kind", "message"}, {"id", 4}, {"identifier", *identifier}, {"data", "aGk="}});
        const auto answer = cameBefore([](const Json &m) { return m.value("kind", "") == "reply" && m.value("id", 0) == 4; });
        if (!answer || answer->contains("error"))
            return "the provider did not answer: " + (answer ? answer->dump() : std::string());
        test::sendMessage(s, Json{{"kind", "stop"}, {"id", 5}, {"identifier", *identifier}});
        if (!statusCame(1))
            return "not stopped";
        return "stopped";
    });
    EXPECT_EQ(result, "stopped");
}

} // namespace
} // namespace tv
