// netextd against a hostile local user: floods of the largest messages, passed descriptors,
// too many connections, bytes, stalled messages and saved configurations. Every load is bounded
// in count and time and stays on the private namespace's loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "daemon.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::ChildAsUser;
using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;
using test::openDescriptors;

// A sanitizer keeps freed memory back and adds its own: the memory bounds hold only without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// Sends `size` bytes with `fds` attached; true when the bytes went.
bool sendWithDescriptors(int connection, const char *bytes, std::size_t size, const std::vector<int> &fds)
{
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    iovec iov{const_cast<char *>(bytes), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    return ::sendmsg(connection, &msg, MSG_NOSIGNAL) == ssize_t(size);
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long long statusKiB(qint64 pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long long value = 0;
    while (in >> name) {
        if (name == key + ":" && in >> value)
            return value;
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// The largest messages of the large kinds (a start's options, a saved configuration), just
// under the size cap: one long text; as many small values as a message may hold; and far more
// of them, which costs seconds to parse (it is refused unparsed).
std::vector<std::string> largestMessages()
{
    const std::size_t cap = netext::kMaxMessageBytes;
    std::string text = R"({"kind":"start","id":1,"identifier":"NOSUCH","options":{"config":")";
    text += std::string(cap - text.size() - 4, 'x') + "\"}}";
    const std::string head =
        R"({"kind":"save","id":2,"manager":{"identifier":"NOSUCH","protocol":{"providerBundleIdentifier":"x","providerConfiguration":{"nodes":[)";
    std::string many = head;
    for (std::size_t i = 0; i + 64 < netext::kMaxJsonValues; ++i)
        many += "\"" + std::string(48, 'n') + "\",";
    many += "0]}}}}";
    std::string dearest = head;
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
    struct Line {
        int fd = -1;
        std::size_t which = 0;
        std::size_t sent = 0;
        bool whole = false; // has sent one message whole
    };
    std::vector<Line> lines(static_cast<std::size_t>(connections));
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].which = i % messages.size();
    std::size_t whole = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char sink[65536];
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polls;
        for (Line &l : lines) {
            if (l.fd < 0) {
                l.fd = test::connectTo(path);
                l.sent = 0;
            }
            polls.push_back(pollfd{l.fd, short(POLLIN | POLLOUT), 0});
        }
        ::poll(polls.data(), polls.size(), 100);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line &l = lines[i];
            if (l.fd < 0)
                continue;
            bool lost = polls[i].revents & (POLLHUP | POLLERR);
            if (!lost && polls[i].revents & POLLIN)
                lost = ::recv(l.fd, sink, sizeof sink, MSG_DONTWAIT) == 0;
            if (!lost && polls[i].revents & POLLOUT) {
                const std::string &m = messages[l.which];
                const ssize_t n = ::send(l.fd, m.data() + l.sent, std::min<std::size_t>(m.size() - l.sent, 1 << 20),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN)
                    lost = true;
                if (n > 0 && (l.sent += std::size_t(n)) == m.size()) {
                    l.sent = 0;
                    if (!l.whole && (l.whole = true) && ++whole == lines.size()) [[maybe_unused]]
                        auto w = ::write(ready, "!", 1);
                }
            }
            if (lost) {
                ::close(l.fd);
                l.fd = -1;
            }
        }
    }
}

// Starts the saved configuration and waits until it is connected: its provider's pid, or 0.
long long startSession(netext::NetextClient &c, const netext::TunnelProviderManager &saved, const test::NetextdInstance &daemon)
{
    c.addStatusObserver(saved.identifier, [] {});
    test::awaitTask(c.startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
    if (!test::waitUntil([&] { return c.status(saved.identifier) == netext::Connected; }))
        return 0;
    QFile record(daemon.stateDir() + QStringLiteral("/sessions/") + saved.identifier + QStringLiteral(".json"));
    if (!record.open(QIODevice::ReadOnly))
        return 0;
    return Json::parse(record.readAll().toStdString()).value("pid", 0LL);
}

// Kills the provider: the ms until the network was restored (more than 2000: not in time).
qint64 crashAndRestore(long long provider, const test::NetextdInstance &daemon)
{
    ::kill(pid_t(provider), SIGKILL);
    QElapsedTimer elapsed;
    elapsed.start();
    if (!test::waitUntil([&] { return daemon.networkRestored(); }, 2000))
        return 2001;
    return elapsed.elapsed();
}

TEST_F(NetextdTest, ACrashedSessionIsCleanedWithinTwoSecondsWhileAnotherUserFloods)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const qint64 pid = daemon.process().processId();
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    const long long provider = startSession(*c, saved, daemon);
    ASSERT_GT(provider, 0);
    const long long residentBefore = statusKiB(pid, "VmRSS");

    const auto messages = largestMessages();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = daemon.socketPath().toStdString();
    ChildAsUser flooder(kNobody, [&] { flood(path, messages, 4, 20, ready[1]); });
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the flood did not start";
    ::close(ready[0]);
    // Meanwhile the service answers at once: nothing heavy runs on its loop.
    const qint64 slowest = test::slowestAnswer(path, 1500);
    const qint64 took = crashAndRestore(provider, daemon);
    const bool restored = took <= 2000;
    const long long peak = statusKiB(pid, "VmHWM");
    flooder.end();
    EXPECT_TRUE(restored) << "the network was not restored within 2 s of the crash (" << took << " ms)";
    // Stalled, a request waited seconds; a busy machine alone can cost some hundreds of ms.
    EXPECT_LT(slowest, 1500) << "ms for the slowest request during the flood";
    EXPECT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    // Unread messages are bounded per user, one is parsed at a time and none holds too many
    // values (an unbounded one took more than 500 MiB).
    if (kMemoryMeasured) {
        EXPECT_LT(peak - residentBefore, 320 * 1024) << "KiB at the peak over the start";
    }
    const auto replies =
        test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2);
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
    const std::string junk = test::frame(3, "{x}");
    ASSERT_EQ(::send(first, junk.data(), junk.size(), MSG_NOSIGNAL), 7);
    EXPECT_EQ(test::receive(first, 2).size(), 1u);
    ::close(first);
    const std::size_t before = openDescriptors(pid);
    const int fd = test::connectTo(path);
    ASSERT_GE(fd, 0);
    // 1200 descriptors along one unfinished message, 200 at a time.
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string header = test::frame(1000, "{");
    int passed = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<int> fds(200, devnull);
        if (!sendWithDescriptors(fd, header.data() + (round == 0 ? 0 : 4), round == 0 ? header.size() : 1, fds))
            break;
        passed += int(fds.size());
    }
    ::close(devnull);
    ASSERT_GT(passed, 0);
    const auto farewell = test::receive(fd, 1);
    ASSERT_EQ(farewell.size(), 1u);
    EXPECT_EQ(farewell[0]["error"]["description"], "Refused: descriptors are not accepted");
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors(pid) <= before; }))
        << openDescriptors(pid) << " descriptors open, " << before << " before";
    ::close(fd);
    // Everybody else is served as before.
    const auto replies =
        test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["managers"], Json::array());
}

// A TCP connection over loopback whose last close blocks for up to 300 s: its peer (kept here) never
// reads, its send queue is full and it lingers. `sender` is the end to pass on.
struct LingeringSocket {
    LingeringSocket()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (::connect(sender, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string chunk(4096, 'x');
        // Until nothing more fits, also after the peer's window has closed.
        for (int idle = 0; idle < 3;) {
            if (::send(sender, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                idle = 0;
            else if (errno == EAGAIN && ++idle)
                ::usleep(20000);
            else
                return;
        }
        // Long enough for a slow run to pass all its descriptors; the destructor ends it.
        const linger lingering{1, 300};
        full = accepted >= 0 && ::setsockopt(sender, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) == 0;
    }
    // The reset from the peer ends the lingering close wherever it waits.
    ~LingeringSocket()
    {
        for (int fd : {sender, accepted, listener})
            if (fd >= 0)
                ::close(fd);
    }
    int listener = -1;
    int accepted = -1;
    int sender = -1;
    bool full = false;
};

// Keeps `service` stopped from its making until a child's word (or end), so what the child
// passes is queued, and the child's own copies gone, before the service reads any of it.
class HeldService {
public:
    explicit HeldService(pid_t service) : m_service(service)
    {
        m_made = ::pipe(m_word) == 0;
        ::kill(m_service, SIGSTOP);
    }
    ~HeldService() { release(); }
    HeldService(const HeldService &) = delete;
    HeldService &operator=(const HeldService &) = delete;

    // In the child.
    void tell(bool ok) const { [[maybe_unused]] auto n = ::write(m_word[1], ok ? "!" : "-", 1); }
    // In the parent once the child runs: lets the service go on after the child's word; false
    // when the child said no or ended without a word.
    bool release()
    {
        if (m_released)
            return false;
        m_released = true;
        char word = 0;
        bool told = false;
        if (m_made) {
            ::close(m_word[1]);
            told = ::read(m_word[0], &word, 1) == 1;
            ::close(m_word[0]);
        }
        ::kill(m_service, SIGCONT);
        return told && word == '!';
    }

private:
    pid_t m_service;
    int m_word[2] = {-1, -1};
    bool m_made = false;
    bool m_released = false;
};

// Sends `fd` along the first byte of a message.
bool passDescriptor(int connection, int fd) { return sendWithDescriptors(connection, "", 1, {fd}); }

TEST_F(NetextdTest, ADescriptorWhoseCloseBlocksHoldsUpNobodyElse)
{
    // Whether the service reads the passed descriptor (and refuses it) or refuses the connection
    // with the descriptor still queued in it, the last close of it is the service's.
    const struct {
        const char *name;
        bool served;
    } cases[] = {{"passed by a served user", true}, {"queued in a refused connection", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            daemon.start(c.served ? QStringList{QStringLiteral("--allow-uid"), QString::number(kNobody)} : QStringList{}));
        const std::string path = daemon.socketPath().toStdString();
        auto owner = client();
        const auto saved = saveConfiguration(*owner, Json::object());
        const long long provider = startSession(*owner, saved, daemon);
        ASSERT_GT(provider, 0);
        LingeringSocket lingering;
        ASSERT_TRUE(lingering.full);

        // The descriptor is queued before the connection is taken; this copy and the sender's
        // go, and the service holds the last one.
        HeldService held(pid_t(daemon.process().processId()));
        ChildAsUser sender(kNobody, [&] {
            const int connection = test::connectTo(path);
            const bool passed = connection >= 0 && passDescriptor(connection, lingering.sender);
            ::close(lingering.sender);
            held.tell(passed);
        });
        ::close(std::exchange(lingering.sender, -1));
        ASSERT_TRUE(held.release()) << "the descriptor was not passed";

        EXPECT_LT(test::slowestAnswer(path, 1000), 1500) << "ms for the slowest request";
        EXPECT_LE(crashAndRestore(provider, daemon), 2000) << "ms until the crashed session's network was restored";
        EXPECT_TRUE(test::waitUntil([&] { return owner->status(saved.identifier) == netext::Disconnected; }));
        sender.end();
        owner.reset();
        ASSERT_EQ(daemon.stop(), 0);
    }
}

TEST_F(NetextdTest, AUserWhoseClosesAreStuckIsRefusedAndOthersAreServed)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    LingeringSocket lingering;
    ASSERT_TRUE(lingering.full);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The service's close of the lingering socket is the last and blocks (a slow sender's own
    // close would be).
    HeldService held(pid_t(daemon.process().processId()));
    // One close that blocks, then more descriptors than a user may leave waiting behind it.
    ChildAsUser sender(kNobody, [&] {
        int connection = test::connectTo(path);
        bool passed = passDescriptor(connection, lingering.sender);
        ::close(lingering.sender);
        held.tell(passed);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Each is refused, once read, and its descriptor waits.
        for (std::size_t i = 1; passed && i < netextd::kMaxPendingClosesPerUser; ++i) {
            passed = !test::receive(connection, 1).empty();
            ::close(connection);
            connection = test::connectTo(path);
            passed = passed && passDescriptor(connection, devnull);
        }
        passed = passed && !test::receive(connection, 1).empty();
        ::close(connection);
        const auto after = test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}}, 1);
        const std::string text = !passed || after.empty() ? std::string("-") : after[0].dump();
        [[maybe_unused]] auto n = ::write(ready[1], text.data(), text.size());
    });
    ::close(std::exchange(lingering.sender, -1));
    ::close(ready[1]);
    ASSERT_TRUE(held.release()) << "the lingering socket was not passed";
    std::string told;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, std::size_t(n));
    ::close(ready[0]);
    const Json answer = Json::parse(told, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << told;
    EXPECT_EQ(answer["kind"], "refused");
    EXPECT_EQ(answer["error"]["description"], "Refused: too many descriptors of this user wait to be closed");
    // Root still is served.
    const auto replies =
        test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["managers"], Json::array());
    // Once the close comes loose, the user is served again.
    ::close(std::exchange(lingering.accepted, -1));
    EXPECT_TRUE(test::waitUntil([&] {
        const Json r =
            Json::parse(test::exchangeAsUser(kNobody, path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}}, 1));
        return r.size() == 1 && r[0].value("ok", false);
    }));
}

TEST_F(NetextdTest, AUsersConnectionsBringFewDescriptorsInAtOnceWhileItsClosesAreStuck)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    const qint64 pid = daemon.process().processId();
    const std::string path = daemon.socketPath().toStdString();
    // What the service opens once (its log) is open before counting.
    EXPECT_EQ(test::exchange(path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}}, 1).size(), 1u);
    const std::size_t before = openDescriptors(pid);
    LingeringSocket lingering;
    ASSERT_TRUE(lingering.full);
    // While the service stands still: a close that blocks, then as many connections as the user
    // may hold, each with the most descriptors one message carries, all queued at once.
    constexpr int kPerMessage = 253;
    HeldService held(pid_t(daemon.process().processId()));
    ChildAsUser sender(kNobody, [&] {
        const int first = test::connectTo(path);
        bool passed = first >= 0 && passDescriptor(first, lingering.sender);
        ::close(lingering.sender);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::vector<int> connections;
        for (std::size_t i = 1; passed && i < netextd::kMaxConnectionsPerUser; ++i) {
            connections.push_back(test::connectTo(path));
            passed =
                connections.back() >= 0 && sendWithDescriptors(connections.back(), "", 1, std::vector<int>(kPerMessage, devnull));
        }
        held.tell(passed);
        ::pause();
    });
    ::close(std::exchange(lingering.sender, -1));
    ASSERT_TRUE(held.release()) << "the descriptors were not passed";
    // The stuck close keeps whatever was taken in open: the most seen is what the user brought.
    std::size_t most = 0;
    for (int i = 0; i < 20; ++i) {
        most = std::max(most, openDescriptors(pid));
        test::waitUntil([] { return false; }, 50);
    }
    std::printf("at most %zu descriptors more than before\n", most - before);
    EXPECT_GE(most - before, std::size_t(kPerMessage)) << "no message's descriptors were taken in";
    EXPECT_LE(most - before, netextd::kMaxPendingClosesPerUser + kPerMessage + netextd::kMaxConnectionsPerUser)
        << most - before << " descriptors more than before";
    sender.end();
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

    const Json other = Json::parse(test::exchangeAsUser(kNobody, path, {hello, Json{{"kind", "load"}, {"id", 2}}}, 2));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1]["managers"], Json::array());

    ::close(held.back());
    held.pop_back();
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
    const std::string part =
        test::frame(std::uint32_t(netext::kMaxMessageBytes), "{\"kind\":\"save\",\"x\":\"" + std::string(15u << 20, 'x'));
    std::vector<int> held;
    std::vector<std::string> refusals;
    for (int i = 0; i < 8; ++i) {
        const int fd = test::connectTo(path);
        ASSERT_GE(fd, 0);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        std::size_t sent = 0;
        while (sent < part.size()) {
            const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        if (sent < part.size()) {
            for (const Json &m : test::receive(fd, 1))
                refusals.push_back(m["error"].value("description", std::string()));
            ::close(fd);
        } else {
            held.push_back(fd);
        }
    }
    EXPECT_LE(held.size() * 15, netextd::kMaxBytesPerUser >> 20) << "MiB held";
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0], "Refused: too much data held for one user");
    if (kMemoryMeasured) {
        EXPECT_LT(statusKiB(pid, "VmRSS") - residentBefore, static_cast<long long>(netextd::kMaxBytesPerUser >> 10) + 32 * 1024)
            << "KiB over the start";
    }

    const Json other = Json::parse(test::exchangeAsUser(
        kNobody, path, {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "load"}, {"id", 2}}}, 2));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1]["managers"], Json::array());
    for (int fd : held)
        ::close(fd);
}

// The child of `parent` that runs `program` (other tests' services run the same program).
pid_t processOf(const std::string &program, pid_t parent)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        std::ifstream in("/proc/" + entry.toStdString() + "/cmdline");
        std::string first;
        if (!std::getline(in, first, '\0') || first != program)
            continue;
        // The parent is the second field after the command's closing parenthesis.
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            return pid;
    }
    return 0;
}

TEST_F(NetextdTest, AUsersStalledProviderCountsTowardsTheUsersShare)
{
    ASSERT_TRUE(daemon.start(
        {QStringLiteral("--allow-uid"), QString::number(kNobody), QStringLiteral("--stop-timeout-ms"), QStringLiteral("300")}));
    const std::string path = daemon.socketPath().toStdString();
    const std::string provider = test::NetextdInstance::providerProgram().toStdString();
    const Json outcome = test::runAsUser(kNobody, [&]() -> Json {
        // The provider this user starts, detached, comes back here once its starter is gone.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const int s = test::connectTo(path);
        const std::optional<std::string> saved =
            test::helloSaveStart(path, s, Json{{"options", {{"config", Json{{"settings", kTunnelSettings}}.dump()}}}});
        if (!saved)
            return "not saved";
        const std::string identifier = *saved;
        bool connected = false;
        for (int i = 0; i < 8 && !connected; ++i)
            for (const Json &m : test::receive(s, 1))
                connected = m.value("kind", "") == "status" && m.value("status", 0) == 3;
        // The user's own provider, stopped by the user: what is sent to it waits in the service.
        const pid_t stalled = processOf(provider, ::getpid());
        if (!connected || stalled <= 0 || ::kill(stalled, SIGSTOP) != 0)
            return "not started";
        // Most of the user's share in unfinished messages.
        const std::string part =
            test::frame(std::uint32_t(netext::kMaxMessageBytes), "{\"kind\":\"save\",\"x\":\"" + std::string(15u << 20, 'x'));
        std::vector<int> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(test::connectTo(path));
            for (std::size_t sent = 0; sent < part.size();) {
                const ssize_t n = ::send(held.back(), part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return "not held";
                sent += std::size_t(n);
            }
        }
        // Far less than a provider may leave unread on its own, more than the share has left.
        for (int i = 0;
             i < 100
             && test::sendMessage(
                 s, Json{{"kind", "message"}, {"id", 10 + i}, {"identifier", identifier}, {"data", std::string(60000, 'm')}});
             ++i) {
        }
        Json out{{"refused", nullptr}, {"lastError", nullptr}};
        // Until this connection is refused or the session ends.
        for (bool over = false; !over;) {
            const auto got = test::receive(s, 1);
            over = got.empty();
            for (const Json &m : got) {
                if (m.value("kind", "") == "refused")
                    out["refused"] = m["error"]["description"];
                over = out["refused"].is_string() || (m.value("kind", "") == "status" && m.value("status", 0) == 1);
            }
        }
        ::close(s);
        ::kill(stalled, SIGCONT);
        const auto last = test::exchange(path,
                                         {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}},
                                          Json{{"kind", "lastError"}, {"id", 2}, {"identifier", identifier}}},
                                         2);
        if (last.size() == 2 && last[1]["lastError"].is_object())
            out["lastError"] = last[1]["lastError"]["description"];
        for (int fd : held)
            ::close(fd);
        return out;
    });
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    // Whichever of the user's sockets grew past the share is cut off.
    const bool clientCut = outcome["refused"] == "Refused: too much data held for one user";
    const bool providerCut = outcome["lastError"] == "The VPN provider was cut off: too much data held for one user";
    EXPECT_TRUE(clientCut || providerCut) << outcome.dump();
}

TEST_F(NetextdTest, StalledMessagesAndIdleConnectionsAreEndedButListenersStay)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--frame-timeout-ms"), QStringLiteral("300"), QStringLiteral("--idle-timeout-ms"),
                              QStringLiteral("300")}));
    const std::string path = daemon.socketPath().toStdString();
    const int stalled = test::connectTo(path);
    const int silent = test::connectTo(path);
    const int listener = test::connectTo(path);
    const std::string part = test::frame(100, "{\"kind\":");
    ASSERT_EQ(::send(stalled, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    ASSERT_EQ(::send(listener, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
    ASSERT_EQ(test::receive(listener, 1).size(), 1u);

    for (const auto &[fd, why] :
         {std::pair{stalled, "Refused: a message stopped arriving"}, std::pair{silent, "Refused: the connection was idle"}}) {
        const auto farewell = test::receive(fd, 2);
        ASSERT_EQ(farewell.size(), 1u) << why;
        EXPECT_EQ(farewell[0]["error"]["description"], why);
        ::close(fd);
    }
    // A client that said hello waits for status changes, however long.
    const std::string load = netext::encodeMessage(Json{{"kind", "load"}, {"id", 2}});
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
    const auto kept = saveConfiguration(*first, large);
    saveConfiguration(*first, large);
    EXPECT_EQ(refusal(*second, large), "The saved configurations take too much space");
    test::awaitTask(first->removeFromPreferences(kept.identifier));
    EXPECT_EQ(refusal(*second, large), "saved");

    // Count, over all of the user's host bundles, also after a restart.
    for (std::size_t i = 2; i < netextd::kMaxConfigurationsPerUser; ++i)
        saveConfiguration(i % 2 ? *first : *second, Json::object());
    EXPECT_EQ(refusal(*client(QStringLiteral("com.example.third")), Json::object()), "Too many saved configurations");
    daemon.kill9();
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(refusal(*client(QStringLiteral("com.example.fourth")), Json::object()), "Too many saved configurations");
    const auto listed = test::awaitTask(client(QStringLiteral("com.example.first"))->loadAllFromPreferences());
    EXPECT_EQ(listed.size(), netextd::kMaxConfigurationsPerUser / 2);
}

} // namespace
} // namespace tv
