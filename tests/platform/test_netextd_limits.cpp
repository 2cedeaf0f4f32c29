// netextd against a hostile local user: floods of the largest messages, passed descriptors,
// too many connections, bytes, stalled messages and saved configurations. Every load is bounded
// in count and time and stays on the private namespace's loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "daemon.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "support/test_async.h"

namespace tv {
namespace {

using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;

// A sanitizer keeps freed memory back and adds its own: the memory bounds hold only without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// Counts the entries of /proc/<pid>/fd. QDir::System is what lets through links to sockets, pipes
// and devices such as /dev/null, the kinds the descriptor test is about; a plain file listing
// would leave them out.
std::size_t openDescriptors(qint64 pid)
{
    return std::size_t(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long long statusKiB(qint64 pid, const std::string &key)
{
    // The file is read word by word: a line such as "VmRSS:  1234 kB" gives the label first, then
    // the number, and the unit is left unread. The result is -1 when the process is gone or has no
    // such line.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long long value = 0;
    while (in >> name) {
        if (name == key + ":" && in >> value)
            return value;
        // Drops the rest of the line, so that the next word read is a label again and not a value
        // or a unit.
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// Runs `work` as `uid` in a child process, which ends with this object at the latest.
class ChildAsUser {
public:
    // The fork happens in the initializer, so both processes run the body: the child sees 0 and
    // does the work, the parent sees the child's pid and returns at once. The child keeps copies
    // of the open descriptors, which is how a pipe end reaches `work`.
    ChildAsUser(uid_t uid, const std::function<void()> &work) : m_pid(::fork())
    {
        if (m_pid == 0) {
            // The group goes first: once the user id is given up, the process no longer has the
            // right to change its group.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            // The child leaves through _exit, so it doesn't unwind into the test it was copied
            // from and runs no destructors or teardown that belong to the parent.
            work();
            ::_exit(0);
        }
    }
    ~ChildAsUser() { end(); }
    // May be called more than once: the pid is swapped for -1 while the child is reaped, so the
    // destructor finds nothing left to do after an explicit end. The check also covers a failed
    // fork, where kill with -1 would signal every process within reach.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(std::exchange(m_pid, -1), &status, 0);
    }

private:
    pid_t m_pid;
};

// The largest messages of the large kinds (a start's options, a saved configuration), just
// under the size cap: one long text; as many small values as a message may hold; and far more
// of them, which costs seconds to parse (it is refused unparsed).
std::vector<std::string> largestMessages()
{
    const std::size_t cap = netext::kMaxMessageBytes;
    std::string text = R"({"kind":"start","id":1,"identifier":"NOSUCH","options":{"config":")";
    // The closing quote and two braces take 3 bytes of the 4 set aside, so the body ends up one
    // byte below the cap.
    text += std::string(cap - text.size() - 4, 'x') + "\"}}";
    const std::string head = R"({"kind":"save","id":2,"manager":{"identifier":"NOSUCH","protocol":{"providerBundleIdentifier":"x","providerConfiguration":{"nodes":[)";
    std::string many = head;
    // Adds kMaxJsonValues - 64 strings; the 64 left over make room for the objects around the list
    // and for its last element.
    for (std::size_t i = 0; i + 64 < netext::kMaxJsonValues; ++i)
        many += "\"" + std::string(48, 'n') + "\",";
    // The 0 follows the last comma, which keeps the list valid JSON; the four braces close the
    // four objects opened in `head`.
    many += "0]}}}}";
    std::string dearest = head;
    // Each round adds 4 bytes that hold two values, an array and its number, so the count of
    // values grows to about half the count of bytes. The loop stops within 16 bytes of the cap,
    // which leaves room for the 6 closing bytes.
    while (dearest.size() + 16 < cap)
        dearest += "[0],";
    dearest += "0]}}}}";
    std::vector<std::string> out;
    for (const std::string *body : {&text, &many, &dearest})
        out.push_back(test::frame(std::uint32_t(body->size()), *body));
    return out;
}

// Sends the messages over and over on `connections` connections, reading whatever comes back
// and connecting again when cut off, until `seconds` passed; writes a byte to `ready` once
// every connection has sent one whole.
void flood(const std::string &path, const std::vector<std::string> &messages, int connections, int seconds, int ready)
{
    // The state of one connection, kept between polls because a large message goes out in many
    // pieces. A negative fd means that the next pass has to connect; `sent` is the offset into the
    // current message.
    struct Line {
        int fd = -1;
        std::size_t which = 0;
        std::size_t sent = 0;
        bool whole = false;  // has sent one message whole
    };
    std::vector<Line> lines(static_cast<std::size_t>(connections));
    // Each connection stays with one message. With 4 connections and 3 messages the choice is 0,
    // 1, 2, 0, so all kinds are under way at the same time.
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].which = i % messages.size();
    std::size_t whole = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char sink[65536];
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polls;
        for (Line &l : lines) {
            if (l.fd < 0) {
                // A failed attempt leaves the fd negative: poll ignores such an entry, the loop
                // below skips it and the next pass tries again. The offset returns to 0 because a
                // new connection has to begin with a frame header.
                l.fd = test::connectTo(path);
                l.sent = 0;
            }
            // Entries are added for unconnected lines too, so that polls[i] and lines[i] belong
            // together.
            polls.push_back(pollfd{l.fd, short(POLLIN | POLLOUT), 0});
        }
        ::poll(polls.data(), polls.size(), 100);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line &l = lines[i];
            if (l.fd < 0)
                continue;
            bool lost = polls[i].revents & (POLLHUP | POLLERR);
            // Replies are read and thrown away, so that the sender's own receive buffer doesn't
            // fill up. A result of 0 means that the service closed its end.
            if (!lost && polls[i].revents & POLLIN)
                lost = ::recv(l.fd, sink, sizeof sink, MSG_DONTWAIT) == 0;
            if (!lost && polls[i].revents & POLLOUT) {
                const std::string &m = messages[l.which];
                // At most 1 MiB goes out per turn and without blocking, so a slow connection can't
                // hold up the others. MSG_NOSIGNAL turns a closed peer into an error instead of a
                // fatal SIGPIPE.
                const ssize_t n = ::send(l.fd, m.data() + l.sent, std::min<std::size_t>(m.size() - l.sent, 1 << 20), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN)
                    lost = true;
                // After the last byte the offset returns to 0 and the same message starts again on
                // the same connection.
                if (n > 0 && (l.sent += std::size_t(n)) == m.size()) {
                    l.sent = 0;
                    // The assignment inside the condition marks the line on its first whole
                    // message, so a line counts once even if it reconnects. The byte is therefore
                    // written a single time, when the last line gets there.
                    if (!l.whole && (l.whole = true) && ++whole == lines.size())
                        [[maybe_unused]] auto w = ::write(ready, "!", 1);
                }
            }
            if (lost) {
                ::close(l.fd);
                l.fd = -1;
            }
        }
    }
}

// The order matters: tunnel up, memory baseline, flood confirmed, answer times measured, provider
// killed, recovery timed. The flood is ended only after the recovery and the memory peak have been
// read, so both are taken under load.
TEST_F(NetextdTest, ACrashedSessionIsCleanedWithinTwoSecondsWhileAnotherUserFloods)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const qint64 pid = daemon.process().processId();
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    c->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    QFile record(daemon.stateDir() + QStringLiteral("/sessions/") + saved.identifier + QStringLiteral(".json"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const long long provider = Json::parse(record.readAll().toStdString()).value("pid", 0LL);
    // A missing pid reads as 0, and kill with 0 would signal the test's own process group, so the
    // test must stop here.
    ASSERT_GT(provider, 0);
    const long long residentBefore = statusKiB(pid, "VmRSS");

    const auto messages = largestMessages();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = daemon.socketPath().toStdString();
    // The 20 seconds are only an upper bound for the child; the test ends it earlier through
    // end(), or through the destructor if an assertion returns first.
    ChildAsUser flooder(kNobody, [&] { flood(path, messages, 4, 20, ready[1]); });
    ::close(ready[1]);
    char byte;
    // Blocks until the flood is running. The parent has closed its own write end, so a child that
    // dies early gives end of file and a result of 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the flood did not start";
    ::close(ready[0]);
    // Meanwhile the service answers at once: nothing heavy runs on its loop.
    const int probe = test::connectTo(path);
    const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    ASSERT_EQ(::send(probe, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
    ASSERT_EQ(test::receive(probe, 1).size(), 1u);
    qint64 slowest = 0;
    QElapsedTimer probing;
    probing.start();
    // Sends one request at a time for 1.5 s and keeps the longest wait. The ids start at 2 because
    // the hello used 1.
    for (int i = 0; probing.elapsed() < 1500; ++i) {
        const std::string load = netext::encodeMessage(Json{{"kind", "load"}, {"id", 2 + i}});
        QElapsedTimer answer;
        answer.start();
        ASSERT_EQ(::send(probe, load.data(), load.size(), MSG_NOSIGNAL), ssize_t(load.size()));
        ASSERT_EQ(test::receive(probe, 1).size(), 1u);
        slowest = std::max(slowest, answer.elapsed());
    }
    ::close(probe);

    ::kill(pid_t(provider), SIGKILL);
    QElapsedTimer elapsed;
    elapsed.start();
    // Both signs are needed: the tunnel is gone and the resolver file has its earlier content
    // back. The wait gives up after 2000 ms, which is the limit under test.
    const bool restored = test::waitUntil([&] { return test::tunnelGone() && readResolv() == "nameserver 192.0.2.53\n"; }, 2000);
    const qint64 took = elapsed.elapsed();
    // VmHWM is the highest resident size the process ever had, so a short peak during the flood is
    // caught even if the memory has since been given back.
    const long long peak = statusKiB(pid, "VmHWM");
    flooder.end();
    EXPECT_TRUE(restored) << "the network was not restored within 2 s of the crash (" << took << " ms)";
    EXPECT_LT(slowest, 500) << "ms for the slowest request during the flood";
    EXPECT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    // Unread messages are bounded per user, one is parsed at a time and none holds too many
    // values (an unbounded one took more than 500 MiB).
    if (kMemoryMeasured)
        EXPECT_LT(peak - residentBefore, 320 * 1024) << "KiB at the peak over the start";
    const auto replies = test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["managers"], Json::array());
}

TEST_F(NetextdTest, PassedDescriptorsAreClosedAtOnceWithTheirConnection)
{
    ASSERT_TRUE(daemon.start());
    const qint64 pid = daemon.process().processId();
    const std::string path = daemon.socketPath().toStdString();
    // A first refusal, so that what the service opens once (its log) is open before counting.
    const int first = test::connectTo(path);
    // The frame announces 3 bytes and carries text that is not JSON: 4 bytes of length and 3 of
    // body make the 7 checked below.
    const std::string junk = test::frame(3, "{x}");
    ASSERT_EQ(::send(first, junk.data(), junk.size(), MSG_NOSIGNAL), 7);
    EXPECT_EQ(test::receive(first, 2).size(), 1u);
    ::close(first);
    const std::size_t before = openDescriptors(pid);
    const int fd = test::connectTo(path);
    ASSERT_GE(fd, 0);
    // 1200 descriptors along one unfinished message, 200 at a time.
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Announces 1000 bytes but holds one, so the message stays incomplete through all the rounds
    // and the descriptors arrive with a message that can't be handled yet.
    const std::string header = test::frame(1000, "{");
    int passed = 0;
    for (int round = 0; round < 6; ++round) {
        // The same descriptor 200 times is enough, as the receiver gets a new one for each entry.
        // Linux takes at most 253 in one message, hence several rounds.
        std::vector<int> fds(200, devnull);
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        // The first round sends the length and one body byte, 5 in all. Later rounds skip the 4
        // length bytes and send a single byte, since a stream socket needs some ordinary data to
        // carry descriptors.
        iovec iov{const_cast<char *>(header.data() + (round == 0 ? 0 : 4)), round == 0 ? header.size() : 1};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN covers the header and the data without the padding at the end, while the buffer
        // above was sized with CMSG_SPACE, which includes it.
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
        // The service may cut the connection before all six rounds are out, so a failed send ends
        // the loop and is no error; one successful round is enough for the test.
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL) < 0)
            break;
        passed += int(fds.size());
    }
    ::close(devnull);
    ASSERT_GT(passed, 0);
    const auto farewell = test::receive(fd, 1);
    ASSERT_EQ(farewell.size(), 1u);
    EXPECT_EQ(farewell[0]["error"]["description"], "Refused: descriptors are not accepted");
    // The count is polled because the farewell can arrive before the service has finished closing.
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors(pid) <= before; }))
        << openDescriptors(pid) << " descriptors open, " << before << " before";
    ::close(fd);
    // Everybody else is served as before.
    const auto replies = test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["managers"], Json::array());
}

TEST_F(NetextdTest, AUserBeyondItsConnectionsIsRefusedAndOthersAreServed)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    const Json hello{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}};
    const std::string helloBytes = netext::encodeMessage(hello);
    std::vector<int> held;
    for (std::size_t i = 0; i < netextd::kMaxConnectionsPerUser; ++i) {
        const int fd = test::connectTo(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, helloBytes.data(), helloBytes.size(), MSG_NOSIGNAL), ssize_t(helloBytes.size()));
        // Waiting for the answer proves that the service has taken this connection in before the
        // next one is opened, so the limit is reached exactly at the end of the loop.
        ASSERT_EQ(test::receive(fd, 1).size(), 1u) << "connection " << i;
        held.push_back(fd);
    }
    const auto refused = test::exchange(path, {hello}, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["kind"], "refused");
    EXPECT_EQ(refused[0]["error"]["description"], "Refused: too many connections of this user");
    // The App's client reports the service's reason.
    auto c = client();
    try {
        test::awaitTask(c->loadAllFromPreferences());
        ADD_FAILURE() << "a connection over the limit was served";
    } catch (const netext::NetextError &e) {
        EXPECT_EQ(e.localizedDescription(), QStringLiteral("Refused: too many connections of this user"));
    }

    // The limit is counted per user: with the first user's places all taken, another uid still
    // gets both answers.
    const Json other = Json::parse(test::exchangeAsUser(kNobody, path, {hello, Json{{"kind", "load"}, {"id", 2}}}, 2));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1]["managers"], Json::array());

    ::close(held.back());
    held.pop_back();
    // The service notices the closed connection in its own time, so new attempts are made until
    // one gets its hello answered with ok.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto r = test::exchange(path, {hello}, 1);
        return !r.empty() && r[0].value("ok", false);
    }));
    for (int fd : held)
        ::close(fd);
}

TEST_F(NetextdTest, AUserHoldsNoMoreUnreadBytesThanItsShare)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const qint64 pid = daemon.process().processId();
    const std::string path = daemon.socketPath().toStdString();
    const long long residentBefore = statusKiB(pid, "VmRSS");
    // Eight unfinished messages of 15 MiB each.
    const std::string part = test::frame(std::uint32_t(netext::kMaxMessageBytes), "{\"kind\":\"save\",\"x\":\"" + std::string(15u << 20, 'x'));
    std::vector<int> held;
    std::vector<std::string> refusals;
    for (int i = 0; i < 8; ++i) {
        const int fd = test::connectTo(path);
        ASSERT_GE(fd, 0);
        // Limits a blocked send to 5 s, so a service that stops reading without closing can't hang
        // the test.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        std::size_t sent = 0;
        while (sent < part.size()) {
            const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        // A message that didn't go out whole was cut off, and the reason is read from that
        // connection. The others stay open, so that their bytes keep counting against the user.
        if (sent < part.size()) {
            for (const Json &m : test::receive(fd, 1))
                refusals.push_back(m["error"].value("description", std::string()));
            ::close(fd);
        } else {
            held.push_back(fd);
        }
    }
    // Both sides are in MiB: connections held times 15 against the per-user share shifted down by
    // 20 bits.
    EXPECT_LE(held.size() * 15, netextd::kMaxBytesPerUser >> 20) << "MiB held";
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0], "Refused: too much data held for one user");
    if (kMemoryMeasured)
        EXPECT_LT(statusKiB(pid, "VmRSS") - residentBefore, static_cast<long long>(netextd::kMaxBytesPerUser >> 10) + 32 * 1024)
            << "KiB over the start";

    const Json other = Json::parse(test::exchangeAsUser(kNobody, path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1]["managers"], Json::array());
    for (int fd : held)
        ::close(fd);
}

TEST_F(NetextdTest, StalledMessagesAndIdleConnectionsAreEndedButListenersStay)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--frame-timeout-ms"), QStringLiteral("300"), QStringLiteral("--idle-timeout-ms"), QStringLiteral("300")}));
    const std::string path = daemon.socketPath().toStdString();
    const int stalled = test::connectTo(path);
    const int silent = test::connectTo(path);
    const int listener = test::connectTo(path);
    // Promises 100 bytes and delivers 8, so the frame timeout applies to this connection, while
    // the silent one sends nothing and meets the idle timeout.
    const std::string part = test::frame(100, "{\"kind\":");
    ASSERT_EQ(::send(stalled, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    ASSERT_EQ(::send(listener, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
    ASSERT_EQ(test::receive(listener, 1).size(), 1u);

    for (const auto &[fd, why] : {std::pair{stalled, "Refused: a message stopped arriving"}, std::pair{silent, "Refused: the connection was idle"}}) {
        const auto farewell = test::receive(fd, 2);
        ASSERT_EQ(farewell.size(), 1u) << why;
        EXPECT_EQ(farewell[0]["error"]["description"], why);
        ::close(fd);
    }
    // A client that said hello waits for status changes, however long.
    const std::string load = netext::encodeMessage(Json{{"kind", "load"}, {"id", 2}});
    // The listener has sent nothing since its hello while the other two ran into their timeouts;
    // an answer here shows that it was not ended with them.
    ASSERT_EQ(::send(listener, load.data(), load.size(), MSG_NOSIGNAL), ssize_t(load.size()));
    const auto replies = test::receive(listener, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["managers"], Json::array());
    ::close(listener);
}

TEST_F(NetextdTest, SavedConfigurationsAreBoundedPerUserInCountAndSize)
{
    ASSERT_TRUE(daemon.start());
    auto first = client(QStringLiteral("com.example.first"));
    auto second = client(QStringLiteral("com.example.second"));
    // Turns both outcomes into text, the error's description or "saved", so that each expectation
    // is a single comparison.
    const auto refusal = [&](netext::NetextClient &c, const Json &config) {
        try {
            saveConfiguration(c, config);
        } catch (const netext::NetextError &e) {
            return e.localizedDescription().toStdString();
        }
        return std::string("saved");
    };
    // Size, over all of the user's host bundles.
    const Json large{{"blob", std::string(12u << 20, 'x')}};
    // Two configurations of 12 MiB fit and a third would make 36 MiB. The third comes from another
    // bundle of the same user, and removing one of the first two makes room for it.
    const auto kept = saveConfiguration(*first, large);
    saveConfiguration(*first, large);
    EXPECT_EQ(refusal(*second, large), "The saved configurations take too much space");
    test::awaitTask(first->removeFromPreferences(kept.identifier));
    EXPECT_EQ(refusal(*second, large), "saved");

    // Count, over all of the user's host bundles, also after a restart.
    for (std::size_t i = 2; i < netextd::kMaxConfigurationsPerUser; ++i)
        saveConfiguration(i % 2 ? *first : *second, Json::object());
    EXPECT_EQ(refusal(*client(QStringLiteral("com.example.third")), Json::object()), "Too many saved configurations");
    // Killed without a chance to write anything on the way out, so the count after the restart has
    // to come from what was stored at each save.
    daemon.kill9();
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(refusal(*client(QStringLiteral("com.example.fourth")), Json::object()), "Too many saved configurations");
    const auto listed = test::awaitTask(client(QStringLiteral("com.example.first"))->loadAllFromPreferences());
    // Odd numbers went to the first bundle and even ones to the second, so each holds half of the
    // total, and a client lists only those of its own bundle.
    EXPECT_EQ(listed.size(), netextd::kMaxConfigurationsPerUser / 2);
}

} // namespace
} // namespace tv
