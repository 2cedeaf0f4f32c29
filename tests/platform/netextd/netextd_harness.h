#pragma once
// Runs netextd for a test: in a private network namespace of the test process (root only), on a
// temporary socket and state folder, with the test provider; and reads kernel state with `ip -j`.
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "foundation/json.h"

namespace tv::test {

// Moves this process into a new network namespace; none when that worked, else why not.
std::optional<std::string> enterPrivateNetwork();

// `ip -j <args>` in this namespace, parsed; an empty list when it prints nothing.
Json ipJson(const QStringList &args);

// `ip <command>` (split at spaces) in this namespace; true when it exits 0.
bool ipCommand(const QString &command);
// A link pair of our own in the private namespace (tv0 10.77.0.2/24, tv1), up, without a
// default route.
bool addLinkPair();
// One ICMP echo request over a raw socket (there may be no ping program); true when the answer
// comes back within 3 s.
bool echoAnswered(const char *address);
// The owner of the process `pid` (its real uid), or -1.
long long processUid(long long pid);
// The marks (SO_MARK) of the IPv4 and IPv6 sockets that the process `pid` holds, read as root
// from copies of its descriptors.
std::vector<unsigned> ipSocketMarks(long long pid);
// No tunnel device "utun0" and no policy rule or route of the tunnel's table 5100.
bool tunnelGone();
// The mark that the rules of the session in `slot` send around its tunnel (its own traffic's,
// from `ip -j rule`); 0 when it has none.
unsigned sessionMark(int slot = 0);

// What the test host (host_as_user) prints, gathered as it comes.
struct HostOutput {
    QProcess &host;
    QByteArray said;
    // Waits up to 30 s for a line that begins with `prefix`; false at a failure or the host's end.
    bool saysLine(const char *prefix);
};

class NetextdInstance {
public:
    NetextdInstance();
    ~NetextdInstance();

    // Starts the daemon with these extra arguments and waits for its socket.
    bool start(const QStringList &extra = {});
    // Asks it to stop (SIGTERM) and waits: its exit status, -1 when it crashed or had to be killed.
    int stop();
    void kill9();

    QString socketPath() const { return m_dir.path() + QStringLiteral("/run/netextd.sock"); }
    QString stateDir() const { return m_dir.path() + QStringLiteral("/state"); }
    QString resolvConf() const { return m_dir.path() + QStringLiteral("/resolv.conf"); }
    QString root() const { return m_dir.path(); }
    // The resolver file as it was before any session wrote it.
    static constexpr const char *kResolverBefore = "nameserver 192.0.2.53\n";
    // The whole network as before: tunnelGone() and the resolver file back. The resolver comes
    // back last, after the device's removal, so a check that stops at the device is early.
    bool networkRestored() const;
    static QString netextdProgram();
    static QString providerProgram();
    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace tv::test
