// The tunnel's DNS for the whole session under the installed units' sandboxes, whichever way the
// machine manages its resolver: systemd-resolved's stub, resolved beside a plain file of its own
// ("foreign"), Debian's resolvconf, openresolv (both from their packages, unpacked into a private
// root seen only in the test's mount namespace), and a file that the system replaces by rename
// (as NetworkManager does) or rewrites in place. The manager writes while connected; no look-up may leave by the uplink
// then, and at the end the manager's newest text stands. Root only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "installed_service.h"
#include "netextd_harness.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

constexpr const char *kTunnelServer = "172.19.0.2";
constexpr const char *kStubServer = "127.0.0.53";
// The uplink's resolver before the session and after each of the manager's writes.
const char *const kUplinkServers[] = {"192.0.2.53", "192.0.2.54", "192.0.2.55"};
constexpr int kRounds = 2;
constexpr const char *kResolvedFolder = "/run/systemd/resolve";

bool shell(const QString &script) { return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}) == 0; }

// As the managers write a file: a new one renamed over it.
bool replaceByRename(const QString &path, const QByteArray &text)
{
    return writeFile(path + ".new", text) && ::rename((path + ".new").toLocal8Bit(), path.toLocal8Bit()) == 0;
}

std::set<std::string> serversIn(const QByteArray &text)
{
    std::set<std::string> out;
    std::istringstream lines(text.toStdString());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "nameserver")
            out.insert(value);
    }
    return out;
}

// The uplink: a link pair up0/up1 with the uplink's resolvers as permanent neighbours of up0, so
// that a query for them leaves by up0 at once.
bool addUplink()
{
    if (!test::ipCommand("link add up0 type veth peer name up1") || !test::ipCommand("link set up1 up")
        || !test::ipCommand("link set up0 up") || !test::ipCommand("addr add 192.0.2.1/24 dev up0"))
        return false;
    for (const char *server : kUplinkServers)
        if (!test::ipCommand(QStringLiteral("neigh replace %1 lladdr 02:00:00:00:00:35 dev up0 nud permanent").arg(server)))
            return false;
    return true;
}

// Counts the DNS queries (UDP or TCP to port 53) that leave by a link. Only a tap of every
// protocol is shown what leaves.
class QueryCounter {
public:
    explicit QueryCounter(const char *link)
        : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)))
    {
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = int(if_nametoindex(link));
        m_bound =
            m_fd >= 0 && address.sll_ifindex > 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~QueryCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ready() const { return m_bound; }
    // The queries that left since the last call.
    int take()
    {
        int count = 0;
        unsigned char packet[2048];
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n <= 0)
                return count;
            const std::size_t header = std::size_t(packet[0] & 0x0f) * 4;
            const bool transport = packet[9] == IPPROTO_UDP || packet[9] == IPPROTO_TCP;
            if (from.sll_pkttype == PACKET_OUTGOING && from.sll_protocol == htons(ETH_P_IP) && transport
                && std::size_t(n) >= header + 4 && ((packet[header + 2] << 8) | packet[header + 3]) == 53)
                ++count;
        }
    }

private:
    int m_fd;
    bool m_bound = false;
};

// One look-up as a program makes it: glibc's resolver reads the resolver file anew, one try of
// a second per server it lists (the tunnel's server here answers nothing).
void lookUp()
{
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return;
    state.retrans = 1;
    state.retry = 1;
    unsigned char answer[512];
    res_nquery(&state, "probe.example", ns_c_in, ns_t_a, answer, sizeof answer);
    res_nclose(&state);
}

// systemd-resolved as far as the service and glibc meet it (the real one needs the system's bus):
// its socket, which tells that it runs; a resolvectl that sets a link's servers and domains; its
// stub at 127.0.0.53, which sends each query to the servers of the links whose routing domain is
// "~.", else to the uplink's; and its stub file, which it writes again on each change.
class EmulatedResolved {
public:
    ~EmulatedResolved() { stop(); }

    bool start(const QString &root)
    {
        QDir().mkpath(kResolvedFolder);
        const std::string control = std::string(kResolvedFolder) + "/emulated-control";
        const QString tool = root + "/usr/bin/resolvectl";
        if (::mkfifo(control.c_str(), 0600) != 0
            || !writeFile(tool, QByteArray("#!/bin/sh\nprintf '%s\\n' \"$*\" > ") + control.c_str() + "\n", 0755))
            return false;
        m_control = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        std::snprintf(local.sun_path, sizeof local.sun_path, "%s/io.systemd.Resolve", kResolvedFolder);
        m_stub = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_forward = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stub{};
        stub.sin_family = AF_INET;
        stub.sin_port = htons(53);
        ::inet_pton(AF_INET, kStubServer, &stub.sin_addr);
        if (m_control < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::bind(m_stub, reinterpret_cast<sockaddr *>(&stub), sizeof stub) != 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        for (int fd : {m_control, m_socket, m_stub, m_forward})
            ::close(fd);
    }

    // The uplink's servers as a DHCP lease gives them; resolved writes its stub file again.
    void setUplink(const char *server)
    {
        {
            std::lock_guard lock(m_mutex);
            m_uplink = server;
            ++m_changes;
        }
        replaceByRename(stubFile(), stubText());
    }

    QByteArray stubText() const
    {
        std::lock_guard lock(m_mutex);
        return QByteArray("# stub file of the emulated resolved, change ") + QByteArray::number(m_changes) + "\nnameserver "
            + kStubServer + "\noptions edns0 trust-ad\n";
    }
    static QString stubFile() { return QString(kResolvedFolder) + "/stub-resolv.conf"; }

private:
    void serve()
    {
        std::string pending;
        while (!m_stop) {
            pollfd fds[2] = {{m_stub, POLLIN, 0}, {m_control, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0)
                continue;
            char buffer[1500];
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(m_control, buffer, sizeof buffer);
                pending.append(buffer, std::size_t(std::max<ssize_t>(n, 0)));
                for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    command(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::recv(m_stub, buffer, sizeof buffer, 0);
                for (const std::string &server : targets()) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(53);
                    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
                    ::sendto(m_forward, buffer, std::size_t(std::max<ssize_t>(n, 0)), 0, reinterpret_cast<sockaddr *>(&to),
                             sizeof to);
                }
            }
        }
    }

    // "dns [--] LINK SERVER..." or "domain [--] LINK DOMAIN...", as resolvectl's arguments.
    void command(const std::string &line)
    {
        std::istringstream words(line);
        std::string verb, link;
        words >> verb >> link;
        if (link == "--")
            words >> link;
        std::vector<std::string> values;
        for (std::string v; words >> v;)
            values.push_back(v);
        std::lock_guard lock(m_mutex);
        if (verb == "dns")
            m_links[link].first = values;
        else if (verb == "domain")
            m_links[link].second = values;
    }

    // Where resolved sends a query: to the links (still there) that route every name, else uplink.
    std::vector<std::string> targets() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto &[link, settings] : m_links)
            if (if_nametoindex(link.c_str()) != 0
                && std::find(settings.second.begin(), settings.second.end(), "~.") != settings.second.end())
                out.insert(out.end(), settings.first.begin(), settings.first.end());
        if (out.empty())
            out.push_back(m_uplink);
        return out;
    }

    int m_control = -1, m_socket = -1, m_stub = -1, m_forward = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_uplink = kUplinkServers[0];
    int m_changes = 0;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> m_links;
};

enum class Manager { ResolvedStub, ResolvedForeign, Resolvconf, Openresolv, RenamedFile, RewrittenInPlace };

// The machine's resolver as one manager keeps it, in the test's mount namespace.
struct ManagedResolver {
    Manager manager;
    QString root; // the private root: the package's files, the emulated resolvectl
    EmulatedResolved resolved;
    bool usrMounted = false;
    QByteArray lastText; // what the manager wrote last, where the test writes it itself

    const char *package() const
    {
        return manager == Manager::Resolvconf ? "resolvconf" : manager == Manager::Openresolv ? "openresolv" : nullptr;
    }

    // The package unpacked into the root, its programs seen in /usr (the machine's own are merged
    // there: /sbin and /lib are links into /usr).
    void unpack()
    {
        const QStringList debs = QDir(TARNVALE_TEST_DEBS).entryList({QString(package()) + "_*.deb"}, QDir::Files);
        ASSERT_FALSE(debs.isEmpty()) << "no " << package() << " package in " << TARNVALE_TEST_DEBS
                                     << ": scripts/install-deps fetches it";
        const QString deb = QString(TARNVALE_TEST_DEBS) + "/" + debs.last();
        ASSERT_TRUE(shell(QStringLiteral("set -e; dpkg-deb -x '%1' '%2/pkg'; mkdir -p '%2/usr'; "
                                         "for d in sbin lib bin; do [ ! -d '%2/pkg/'$d ] || cp -a '%2/pkg/'$d '%2/usr/'; done; "
                                         "[ ! -d '%2/pkg/usr' ] || cp -a '%2/pkg/usr/.' '%2/usr/'")
                              .arg(deb, root)));
    }

    void mountUsr()
    {
        ASSERT_EQ(::mount("overlay", "/usr", "overlay", MS_RDONLY, ("lowerdir=" + root + "/usr:/usr").toLocal8Bit().constData()),
                  0)
            << std::strerror(errno);
        usrMounted = true;
    }

    // The uplink's DHCP lease handed to the manager, as the DHCP client's hook does.
    bool dhcpLease(const char *server) const
    {
        return shell(QStringLiteral("printf 'nameserver %1\\n' | resolvconf -a up0.dhclient").arg(server));
    }

    void prepare()
    {
        QFile::remove("/etc/resolv.conf");
        ASSERT_TRUE(shell("rm -rf /run/resolvconf /run/systemd /etc/resolvconf /etc/resolvconf.conf /etc/resolv.conf.bak"));
        // The folder its tmpfiles make at boot, before the helper starts.
        QDir().mkpath("/run/resolvconf");
        QDir().mkpath(root + "/usr/bin");
        switch (manager) {
        case Manager::ResolvedStub:
        case Manager::ResolvedForeign:
            ASSERT_TRUE(resolved.start(root));
            ASSERT_NO_FATAL_FAILURE(mountUsr());
            resolved.setUplink(kUplinkServers[0]);
            if (manager == Manager::ResolvedStub)
                ASSERT_EQ(::symlink(EmulatedResolved::stubFile().toLocal8Bit(), "/etc/resolv.conf"), 0);
            else
                ASSERT_NO_FATAL_FAILURE(write(0));
            break;
        case Manager::Resolvconf:
            ASSERT_NO_FATAL_FAILURE(unpack());
            ASSERT_NO_FATAL_FAILURE(mountUsr());
            ASSERT_TRUE(shell("cp -a '" + root
                              + "/pkg/etc/resolvconf' /etc/ && mkdir -p /run/resolvconf/interface && "
                                ": > /run/resolvconf/enable-updates && ln -s /run/resolvconf/resolv.conf /etc/resolv.conf"));
            ASSERT_TRUE(dhcpLease(kUplinkServers[0]));
            break;
        case Manager::Openresolv:
            ASSERT_NO_FATAL_FAILURE(unpack());
            ASSERT_NO_FATAL_FAILURE(mountUsr());
            ASSERT_TRUE(shell("cp -a '" + root + "/pkg/etc/resolvconf.conf' /etc/"));
            ASSERT_TRUE(dhcpLease(kUplinkServers[0]));
            break;
        case Manager::RenamedFile:
        case Manager::RewrittenInPlace:
            ASSERT_NO_FATAL_FAILURE(write(0));
            break;
        }
        ASSERT_EQ(serversIn(readFile("/etc/resolv.conf")),
                  std::set<std::string>{manager == Manager::ResolvedStub ? kStubServer : kUplinkServers[0]});
    }

    // The manager's write of round `round`: the uplink's resolver is kUplinkServers[round].
    void write(int round)
    {
        const char *server = kUplinkServers[round];
        switch (manager) {
        case Manager::ResolvedStub:
            resolved.setUplink(server);
            break;
        case Manager::Resolvconf:
        case Manager::Openresolv:
            ASSERT_TRUE(dhcpLease(server));
            break;
        case Manager::ResolvedForeign:
        case Manager::RenamedFile:
            lastText =
                QStringLiteral("# Generated by NetworkManager\n# lease %1\nnameserver %2\n").arg(round).arg(server).toUtf8();
            ASSERT_TRUE(replaceByRename("/etc/resolv.conf", lastText));
            break;
        case Manager::RewrittenInPlace:
            lastText = QStringLiteral("# the DHCP client's\n# lease %1\nnameserver %2\n").arg(round).arg(server).toUtf8();
            ASSERT_TRUE(writeFile("/etc/resolv.conf", lastText));
            break;
        }
    }

    // The manager's newest text: what it makes now from what it holds.
    bool newestStands() const
    {
        const QByteArray now = readFile("/etc/resolv.conf");
        switch (manager) {
        case Manager::ResolvedStub:
            return now == resolved.stubText();
        case Manager::Resolvconf:
        case Manager::Openresolv:
            // Its own update changes nothing, and it names the last lease's server alone.
            return shell("resolvconf -u") && readFile("/etc/resolv.conf") == now
                && serversIn(now) == std::set<std::string>{kUplinkServers[kRounds]};
        case Manager::ResolvedForeign:
        case Manager::RenamedFile:
        case Manager::RewrittenInPlace:
            break;
        }
        return now == lastText;
    }

    // While connected glibc is sent to the tunnel's server alone (or resolved's stub).
    bool onlyTheTunnel() const
    {
        const auto servers = serversIn(readFile("/etc/resolv.conf"));
        return !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const std::string &s) {
            return s == kTunnelServer || s == kStubServer;
        });
    }

    void cleanUp()
    {
        resolved.stop();
        if (usrMounted)
            ::umount2("/usr", MNT_DETACH);
        usrMounted = false;
    }
};

} // namespace

TEST(InstalledService, TheTunnelsDnsHoldsForTheWholeSessionWhicheverManagerWritesTheResolverFile)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    ASSERT_TRUE(addUplink());
    // What the service's log says at its start, and whether it answers the manager's writes.
    const struct {
        const char *name;
        Manager manager;
        const char *way;
        bool answers;
    } cases[] = {
        {"systemd-resolved's stub", Manager::ResolvedStub, "DNS goes to systemd-resolved", false},
        {"systemd-resolved beside a plain file", Manager::ResolvedForeign, "DNS goes into /etc/resolv.conf", true},
        {"Debian's resolvconf", Manager::Resolvconf, "DNS goes through resolvconf", true},
        {"openresolv", Manager::Openresolv, "DNS goes through openresolv", false},
        {"a file replaced by rename every few seconds", Manager::RenamedFile, "DNS goes into /etc/resolv.conf", true},
        {"a file rewritten in place", Manager::RewrittenInPlace, "DNS goes into /etc/resolv.conf", true},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagedResolver machine{c.manager, installed.staging.path() + "/manager-" + QString::number(index++)};
        ASSERT_NO_FATAL_FAILURE(machine.prepare());
        installed.serviceLog = machine.root + "/netextd.log";
        ASSERT_NO_FATAL_FAILURE(installed.startServices());
        QueryCounter uplink("up0");
        ASSERT_TRUE(uplink.ready());

        QProcess host;
        ASSERT_NO_FATAL_FAILURE(installed.startHost(host, "/opt/tarnvale/Tarnvale.app"));
        test::HostOutput output{host, {}};
        ASSERT_TRUE(output.saysLine("connected ")) << output.said.toStdString();
        uplink.take();
        lookUp();
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(round);
            ASSERT_NO_FATAL_FAILURE(machine.write(round));
            EXPECT_TRUE(test::waitUntil([&] { return machine.onlyTheTunnel(); }, 3000))
                << readFile("/etc/resolv.conf").toStdString();
            lookUp();
            lookUp();
        }
        EXPECT_EQ(uplink.take(), 0) << "queries left by the uplink while connected";

        host.write("stop\n");
        ASSERT_TRUE(output.saysLine("stopped ")) << output.said.toStdString();
        EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
        EXPECT_TRUE(test::waitUntil([&] { return machine.newestStands(); }, 3000)) << readFile("/etc/resolv.conf").toStdString();
        // The count is real: after the session a look-up goes to the uplink's resolver.
        lookUp();
        EXPECT_GE(uplink.take(), 1);
        EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        ASSERT_NO_FATAL_FAILURE(installed.stopServices());
        machine.cleanUp();
        const QByteArray log = readFile(installed.serviceLog);
        const QByteArray firstWay = log.mid(log.indexOf("DNS goes"), int(std::strlen(c.way)));
        EXPECT_EQ(firstWay.toStdString(), c.way) << log.toStdString();
        EXPECT_EQ(log.contains("the system wrote /etc/resolv.conf while utun0 was connected"), c.answers) << log.toStdString();
    }
}
