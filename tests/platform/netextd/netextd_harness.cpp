/*
 * Readies a machine for tests of the daemon, runs the daemon as a child process and reads back the
 * kernel state that it leaves. The helpers that run ip act on the network namespace of the calling
 * process, so enterPrivateNetwork has to come first, or they would read and change the host's own
 * network. NetextdInstance owns a temporary folder and one process: the constructor lays out the
 * folder and the resolver file, start waits for the socket, and stop or kill9 ends the process but
 * keeps the folder, so the next start meets the state the last run left.
 */
#include "netextd_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "testkit/test_async.h"

namespace tv::test {

std::optional<std::string> enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return "needs root (for a private network namespace and TUN devices)";
    if (::unshare(CLONE_NEWNET) != 0)
        return "cannot make a private network namespace (unshare -n)";
    // The process has already moved by now: a reason returned from here on does not mean it is
    // still in its old namespace.
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun";
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    return std::nullopt;
}

Json ipJson(const QStringList &args)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList{QStringLiteral("-j")} + args);
    ip.waitForFinished(5000);
    const QByteArray out = ip.readAllStandardOutput().trimmed();
    if (out.isEmpty())
        return Json::array();
    // With exceptions off, text that is not JSON gives a discarded value, and the caller gets the
    // same empty list as for no output.
    Json parsed = Json::parse(out.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json::array() : parsed;
}

bool ipCommand(const QString &command) { return QProcess::execute(QStringLiteral("ip"), command.split(QLatin1Char(' '))) == 0; }

bool addLinkPair()
{
    return ipCommand(QStringLiteral("link add tv0 type veth peer name tv1")) && ipCommand(QStringLiteral("link set tv1 up"))
        && ipCommand(QStringLiteral("link set tv0 up")) && ipCommand(QStringLiteral("addr add 10.77.0.2/24 dev tv0"));
}

bool echoAnswered(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // An echo request (type 8, code 0) with a zero checksum for now, identifier 0x1234, sequence 1
    // and eight bytes of text.
    unsigned char request[16] = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 't', 'a', 'r', 'n', 'v', 'a', 'l', 'e'};
    unsigned sum = 0;
    for (int i = 0; i < 16; i += 2)
        sum += unsigned(request[i] << 8 | request[i + 1]);
    // Carries are folded back into the low 16 bits. The words here add up to 0x1e3ca, which folds
    // to 0xe3cb; its complement 0x1c34 goes out as the bytes 0x1c and 0x34.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    request[2] = static_cast<unsigned char>(~sum >> 8);
    request[3] = static_cast<unsigned char>(~sum);
    bool answered = false;
    if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == sizeof request) {
        pollfd p{fd, POLLIN, 0};
        // A raw ICMP socket also receives packets that are not our answer, so reading goes on
        // until ours comes. Each packet read starts a new wait of 3 s.
        while (!answered && ::poll(&p, 1, 3000) == 1) {
            unsigned char reply[128];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n < 28)
                break;
            // The low four bits give the IP header's length in 32-bit words: 5 means that the ICMP
            // part starts at byte 20. 28 bytes is the least that holds both headers.
            const int header = (reply[0] & 0x0f) * 4;
            answered = reply[header] == 0 && reply[header + 4] == 0x12 && reply[header + 5] == 0x34;
        }
    }
    ::close(fd);
    return answered;
}

long long processUid(long long pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Uid:"))
            return line.mid(4).trimmed().split('\t').value(0).toLongLong();
    return -1;
}

std::vector<unsigned> ipSocketMarks(long long pid)
{
    std::vector<unsigned> marks;
    const int process = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (process < 0)
        return marks;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The links of sockets point at no real file, and QDir lists such entries only with System.
    for (const QString &name : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        if (!QFileInfo(fds + "/" + name).symLinkTarget().contains(QLatin1String("socket:")))
            continue;
        // The copy refers to the same open socket, so its options are those of the process's own;
        // it has to be closed here.
        const int copy = int(::syscall(SYS_pidfd_getfd, process, name.toInt(), 0));
        int domain = 0;
        unsigned mark = 0;
        socklen_t length = sizeof domain;
        if (copy >= 0 && ::getsockopt(copy, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0
            && (domain == AF_INET || domain == AF_INET6)) {
            // getsockopt writes the size it used into length, so it is set again for the second
            // option.
            length = sizeof mark;
            ::getsockopt(copy, SOL_SOCKET, SO_MARK, &mark, &length);
            marks.push_back(mark);
        }
        if (copy >= 0)
            ::close(copy);
    }
    ::close(process);
    return marks;
}

// The prefix is looked for anywhere in all that was gathered, so output read by an earlier call
// counts too. A failure or the host's end stops the wait early, and the last test then decides.
bool HostOutput::saysLine(const char *prefix)
{
    return waitUntil(
               [&] {
                   said += host.readAllStandardOutput();
                   return said.contains(prefix) || said.contains("failed") || host.state() == QProcess::NotRunning;
               },
               30000)
        && said.contains(prefix);
}

bool tunnelGone()
{
    if (!ipJson({QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("utun0")}).empty())
        return false;
    for (const char *family : {"-4", "-6"})
        for (const char *what : {"rule", "route"})
            if (!ipJson({QString::fromLatin1(family), QString::fromLatin1(what), QStringLiteral("show"), QStringLiteral("table"),
                         QStringLiteral("5100")})
                     .empty())
                return false;
    return true;
}

unsigned sessionMark(int slot)
{
    // Slot 0 has its marked rule at priority 5200, slot 1 at 5202. ip prints the mark as text such
    // as "0x1f", which stoul reads in base 16.
    for (const auto &rule : ipJson({QStringLiteral("rule"), QStringLiteral("show")}))
        if (rule.value("priority", -1) == 5200 + 2 * slot && rule.contains("fwmark") && rule["fwmark"].is_string())
            return unsigned(std::stoul(rule["fwmark"].get<std::string>(), nullptr, 16));
    return 0;
}

NetextdInstance::NetextdInstance()
{
    QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
    // Other users must reach the socket to be refused by the daemon rather than by the folder.
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    ::chmod((m_dir.path() + QStringLiteral("/run")).toLocal8Bit().constData(), 0755);
    QFile resolv(resolvConf());
    resolv.open(QIODevice::WriteOnly);
    resolv.write(kResolverBefore);
}

bool NetextdInstance::networkRestored() const
{
    QFile resolv(resolvConf());
    return tunnelGone() && resolv.open(QIODevice::ReadOnly) && resolv.readAll() == kResolverBefore;
}

NetextdInstance::~NetextdInstance() { stop(); }

int NetextdInstance::stop()
{
    // A process that was never started counts as a normal exit with 0; one ended by kill9 gives
    // -1.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate();
    if (!m_process.waitForFinished(8000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString NetextdInstance::netextdProgram() { return QStringLiteral(TARNVALE_NETEXTD); }

QString NetextdInstance::providerProgram() { return QStringLiteral(TARNVALE_TEST_PROVIDER); }

bool NetextdInstance::start(const QStringList &extra)
{
    // The extra arguments follow these, so a test can name --default-provider a second time.
    QStringList args{QStringLiteral("--socket"),
                     socketPath(),
                     QStringLiteral("--state-dir"),
                     stateDir(),
                     QStringLiteral("--dns"),
                     QStringLiteral("file"),
                     QStringLiteral("--resolv-conf"),
                     resolvConf(),
                     QStringLiteral("--default-provider"),
                     providerProgram()};
    // A socket left by an earlier run must not pass for the new one.
    QFile::remove(socketPath());
    m_process.setProgram(netextdProgram());
    m_process.setArguments(args + extra);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // A daemon that exits early ends the wait at once, and the state check then turns that into
    // false.
    return waitUntil([&] { return QFile::exists(socketPath()) || m_process.state() == QProcess::NotRunning; }, 5000)
        && m_process.state() == QProcess::Running;
}

void NetextdInstance::kill9()
{
    // No handler runs on SIGKILL, so devices, rules and session files stay as they were; the wait
    // makes sure the process is gone before a restart.
    m_process.kill();
    m_process.waitForFinished(2000);
}

} // namespace tv::test
