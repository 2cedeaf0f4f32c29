/*
 * Speaks the service's socket protocol by hand, so a test can play the client, the provider or a
 * misbehaving peer one message at a time. The connection helpers return a descriptor that the
 * caller must close, or -1, and the time limit set on connecting is what ends a wait for replies
 * that do not come. Replies are matched by id: hello takes 1, save 2 and start 3, and a provider
 * attaches on a connection of its own. Work that must run as another user goes to a forked child,
 * whose answer returns as JSON through a pipe. The fixture at the end ties a test to a private
 * network and to one daemon.
 */
#include "netextd_fixture.h"

#include <QDir>
#include <QElapsedTimer>

#include <csignal>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netext/provider_launcher.h"
#include "netext/wire.h"
#include "testkit/test_async.h"

namespace tv::test {

const Json kTunnelSettings = Json::parse(R"({
  "ipv4": {"addresses": [{"address": "10.77.0.2", "prefix": 24}],
           "includedRoutes": [{"destination": "0.0.0.0", "prefix": 0}],
           "excludedRoutes": [{"destination": "192.0.2.0", "prefix": 24}]},
  "dns": {"servers": ["10.77.0.1"], "searchDomains": ["tunnel.test"]},
  "mtu": 1400
})");

// The length is taken apart from the body and not compared with it, so a test can announce more or
// fewer bytes than it sends. It goes out most significant byte first: 300 becomes 0, 0, 1, 44.
std::string frame(std::uint32_t length, const std::string &body)
{
    std::string out{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return out + body;
}

int connectTo(const std::string &path)
{
    // Close-on-exec keeps the connection out of programs the test starts; a copy left open there
    // would hide the hang-up from the service.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A service that takes no connections leaves them in a full queue: the connect gives up.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the zeroed last byte always ends the path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // With this limit a silent service makes recv fail after five seconds, which receive() takes
    // as the end.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // A zero time means no limit, so later sends block as usual.
    const timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    return fd;
}

// Can return more than `count`, since every whole message in a chunk is taken: two replies
// arriving together give two even for a count of 1. It returns fewer when the peer closes, an
// error occurs or the socket's time limit passes; that limit holds for each recv, not for the
// whole call.
std::vector<Json> receive(int fd, std::size_t count)
{
    std::vector<Json> out;
    netext::MessageReader reader;
    char buffer[4096];
    while (out.size() < count) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reader.feed(buffer, std::size_t(n));
        Json message;
        while (reader.next(message) == netext::MessageReader::Outcome::Message)
            out.push_back(message);
    }
    return out;
}

// MSG_NOSIGNAL turns a peer that has hung up into a false result instead of a SIGPIPE that would
// end the test process. A partly sent message is also false.
bool sendMessage(int fd, const Json &message)
{
    const std::string bytes = netext::encodeMessage(message);
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Returns nullopt only when the save brings no configuration back. The identifier says nothing
// about the start: it is returned even when that is refused or unanswered.
std::optional<std::string> helloSaveStart(const std::string &path, int fd, const Json &start)
{
    const Json manager{
        {"identifier", ""},
        {"localizedDescription", "T"},
        {"enabled", true},
        {"protocol", {{"providerBundleIdentifier", "x"}, {"serverAddress", "x"}, {"providerConfiguration", nullptr}}}};
    sendMessage(fd, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    sendMessage(fd, Json{{"kind", "save"}, {"id", 2}, {"manager", manager}});
    // Other sessions of the same user may send their status between the replies.
    std::optional<Json> saved;
    // The hello's reply was not awaited, so it turns up here too and is passed over by its id.
    // Eight rounds of at most one five-second wait each bound the loop.
    for (int i = 0; i < 8 && !saved; ++i)
        for (const Json &m : receive(fd, 1))
            if (m.value("kind", "") == "reply" && m.value("id", 0) == 2)
                saved = m;
    if (!saved || !saved->contains("manager"))
        return std::nullopt;
    const std::string identifier = (*saved)["manager"]["identifier"];
    Json ask{{"kind", "start"}, {"id", 3}, {"identifier", identifier}};
    // Fields of `start` are added to the request and win over those above; it must leave the id at
    // 3, which the loop below looks for.
    ask.update(start);
    sendMessage(fd, ask);
    // An app extension's provider is started here, as the client's side does.
    for (int i = 0; i < 8; ++i)
        for (const Json &m : receive(fd, 1)) {
            if (m.value("kind", "") != "reply" || m.value("id", 0) != 3)
                continue;
            if (m.contains("launch") && m["launch"].is_object())
                launchAppExtension(path, m["launch"], start.value("dataHome", std::string()));
            return identifier;
        }
    return identifier;
}

// Exactly one message must answer the hello; none or several close the connection and give -1.
int helloConnection(const std::string &path)
{
    const int fd = connectTo(path);
    if (fd >= 0 && (!sendMessage(fd, Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}) || receive(fd, 1).size() != 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The test itself becomes the provider: the result is the provider's connection, while `fd` stays
// the client's. A failed start comes back as a string, hence the check for an object.
int startAndAttachOwnProvider(const std::string &path, int fd)
{
    const Json launch = saveAndStartOwnProvider(fd);
    return launch.is_object() ? attachProvider(path, launch) : -1;
}

// Sends no hello, so `fd` should already have done so, as one from helloConnection() has. On
// failure the result is a string naming the step that failed, which shows up in a test's message.
Json saveAndStartOwnProvider(int fd)
{
    const Json manager{
        {"identifier", ""},
        {"localizedDescription", "T"},
        {"enabled", true},
        {"protocol", {{"providerBundleIdentifier", "x"}, {"serverAddress", "x"}, {"providerConfiguration", nullptr}}}};
    sendMessage(fd, Json{{"kind", "save"}, {"id", 2}, {"manager", manager}});
    const auto saved = receive(fd, 1);
    if (saved.size() != 1 || !saved[0].contains("manager"))
        return "not saved";
    sendMessage(fd, Json{{"kind", "start"}, {"id", 3}, {"identifier", saved[0]["manager"]["identifier"]}, {"options", nullptr}});
    for (int i = 0; i < 8; ++i)
        for (const Json &m : receive(fd, 1))
            if (m.value("kind", "") == "reply" && m.value("id", 0) == 3 && m.contains("launch") && m["launch"].is_object())
                return m["launch"];
    return "no launch";
}

// `launch` must hold both the identifier and the token. Any message counts as the answer, a
// refusal included; only silence or a hang-up gives -1.
int attachProvider(const std::string &path, const Json &launch)
{
    const int fd = connectTo(path);
    sendMessage(fd, Json{{"kind", "attach"}, {"id", 1}, {"identifier", launch["identifier"]}, {"token", launch["token"]}});
    if (receive(fd, 1).empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Here the started program gets the attach message to send, unlike attachProvider(), where the
// test sends it. Missing launch fields become empty strings.
std::optional<std::string> launchAppExtension(const std::string &path, const Json &launch, const std::string &dataHome)
{
    return netext::launchProvider(netext::ProviderLaunch{launch.value("program", std::string()), path,
                                                         Json{{"kind", "attach"},
                                                              {"id", 1},
                                                              {"identifier", launch.value("identifier", std::string())},
                                                              {"token", launch.value("token", std::string())}},
                                                         netext::appExtensionEnvironment(dataHome)});
}

// All messages are sent before any reply is read. No connection and no answer both give an empty
// list.
std::vector<Json> exchange(const std::string &path, const std::vector<Json> &messages, std::size_t count)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return {};
    for (const Json &m : messages) {
        const std::string bytes = netext::encodeMessage(m);
        [[maybe_unused]] auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    auto out = receive(fd, count);
    ::close(fd);
    return out;
}

namespace {

// A child that runs `work` as `uid` and ends; its pid, or -1 when none could be made.
pid_t forkAsUser(uid_t uid, const std::function<void()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, because after setuid the child no longer has the right to
        // change it. Exit code 3 marks a child that never ran its work.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        // This runs in a copy of the process, so what it writes to captured variables never
        // reaches the test.
        work();
        ::_exit(0);
    }
    return pid;
}

} // namespace

// Returns while the child is still working, so the test can act meanwhile; result() collects the
// answer.
AsUser::AsUser(uid_t uid, const std::function<Json()> &work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    m_pid = forkAsUser(uid, [&] {
        ::close(pipeFds[0]);
        const std::string text = work().dump();
        [[maybe_unused]] auto n = ::write(pipeFds[1], text.data(), text.size());
    });
    ::close(pipeFds[1]);
    if (m_pid < 0)
        ::close(pipeFds[0]);
    else
        m_answer = pipeFds[0];
}

Json AsUser::result()
{
    // After the first call the pid is -1, and later calls return the stored answer.
    if (m_pid <= 0)
        return m_result;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading comes before waitpid, since a child with an answer larger than the pipe holds would
    // block in write and never end. The loop ends once the child is gone, as the constructor
    // closed this process's write end.
    while ((n = ::read(m_answer, buffer, sizeof(buffer))) > 0)
        text.append(buffer, std::size_t(n));
    ::close(m_answer);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    // Parsing without exceptions turns an empty or cut-off answer into null.
    const Json parsed = Json::parse(text, nullptr, false);
    m_result = parsed.is_discarded() ? Json() : parsed;
    return m_result;
}

Json runAsUser(uid_t uid, const std::function<Json()> &work) { return AsUser(uid, work).result(); }

std::string exchangeAsUser(uid_t uid, const std::string &path, const std::vector<Json> &messages, std::size_t count)
{
    return runAsUser(uid,
                     [&] {
                         // Starting from an array makes no replies read as "[]", distinct from the
                         // "null" of a child that failed.
                         Json all = Json::array();
                         for (const Json &m : exchange(path, messages, count))
                             all.push_back(m);
                         return all;
                     })
        .dump();
}

ChildAsUser::ChildAsUser(uid_t uid, const std::function<void()> &work) : m_pid(forkAsUser(uid, work)) {}

// Kills and reaps the child. Setting the pid to -1 keeps a second call from signalling a process
// that has since been given the same number.
void ChildAsUser::end()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(m_pid, -1), &status, 0);
}

// The entries are links to sockets, pipes and the like, hence QDir::System. A process that has
// ended counts as 0.
std::size_t openDescriptors(qint64 pid)
{
    return std::size_t(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Asks for the saved configurations over one connection, again and again for `ms` ms: the
// slowest answer's ms (a missing one counts as 5000).
qint64 slowestAnswer(const std::string &path, int ms)
{
    const int probe = test::connectTo(path);
    const std::string hello = netext::encodeMessage(Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}});
    if (probe < 0 || ::send(probe, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())
        || test::receive(probe, 1).size() != 1) {
        ::close(probe);
        return 5000;
    }
    qint64 slowest = 0;
    QElapsedTimer probing;
    probing.start();
    for (int i = 0; probing.elapsed() < ms && slowest < 5000; ++i) {
        const std::string load = netext::encodeMessage(Json{{"kind", "load"}, {"id", 2 + i}});
        QElapsedTimer answer;
        answer.start();
        const bool answered =
            ::send(probe, load.data(), load.size(), MSG_NOSIGNAL) == ssize_t(load.size()) && test::receive(probe, 1).size() == 1;
        // A missing answer sets 5000, which also ends the loop.
        slowest = std::max(slowest, answered ? answer.elapsed() : 5000);
    }
    ::close(probe);
    return slowest;
}

void NetextdTest::SetUp()
{
    if (const auto why = enterPrivateNetwork())
        GTEST_SKIP() << "netextd tests skipped: " << *why;
}

void NetextdTest::TearDown()
{
    // This runs after a skipped SetUp too, and a test may have stopped the daemon itself, so it
    // need not be running.
    if (daemon.process().state() != QProcess::NotRunning) {
        EXPECT_EQ(daemon.stop(), 0) << "netextd did not stop cleanly";
    }
}

std::shared_ptr<netext::NetextClient> NetextdTest::client(const QString &bundle, const QString &bundlePath)
{
    return std::make_shared<netext::NetextClient>(netext::NetextClient::Options{daemon.socketPath(), bundle, bundlePath});
}

// The configuration travels as JSON text under "config", not as a nested object.
netext::TunnelProviderManager NetextdTest::saveConfiguration(netext::NetextClient &c, const Json &config)
{
    netext::TunnelProviderManager m;
    m.localizedDescription = QStringLiteral("Tarnvale");
    m.enabled = true;
    m.protocolConfiguration = netext::TunnelProviderProtocol{QStringLiteral("com.brenmoor.tarnvale.service"),
                                                             QStringLiteral("Tarnvale"), Json{{"config", config.dump()}}};
    // A configuration of several MiB takes seconds under a sanitizer on a busy machine.
    return awaitTask(c.saveToPreferences(m), 30000);
}

// A missing file reads as an empty string.
std::string NetextdTest::readResolv() const
{
    std::ifstream in(daemon.resolvConf().toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace tv::test
