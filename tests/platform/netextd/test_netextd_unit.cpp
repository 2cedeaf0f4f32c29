// The VPN service as it is installed: `cmake --install` into a staging folder, the installed
// bundle seen at its own prefix, and the resolver helper and netextd started from the installed
// units' ExecStart under those units' sandboxes (read from the unit files); an ordinary user
// connects and disconnects both packagings through it, also while the system replaces its
// resolver file. Root only: a private network and mount namespace hold everything (the system's
// /etc, /home, /opt, /run and /var/lib are overlaid, never touched).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "foundation/json.h"
#include "installed_service.h"
#include "netextd/tunnel_network.h"
#include "netextd_harness.h"
#include "testkit/test_async.h"

using namespace tv;

TEST(InstalledService, BothPackagingsConnectForAnOrdinaryUserUnderTheUnitsSandbox)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    const QString &dataHome = installed.dataHome;

    ASSERT_NO_FATAL_FAILURE(installed.startServices());
    const QString socket = "/run/tarnvale/netextd.sock";
    const QString netextd = QString(kPrefix) + "/Tarnvale.app/bin/netextd";
    ASSERT_EQ(QProcess::execute(netextd, {"--socket", socket, "--approve", "com.brenmoor.tarnvale.direct.kelvarn"}), 0);

    const Packaged cases[] = {
        {"appstore", "/opt/tarnvale/Tarnvale.app", kUser, "group.com.brenmoor.tarnvale"},
        {"direct", "/opt/direct/Tarnvale.app", 0, "T1.group.com.brenmoor.tarnvale"},
    };
    for (const Packaged &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess host;
        ASSERT_NO_FATAL_FAILURE(installed.startHost(host, c.bundle));
        test::HostOutput output{host, {}};
        QByteArray &said = output.said;
        const auto saysLine = [&](const char *prefix) { return output.saysLine(prefix); };
        const QString userLog = dataHome + "/tarnvale/app-groups/" + c.group + "/debug.log";
        ASSERT_TRUE(saysLine("connected ")) << said.toStdString() << "\nthe extension's log:\n"
                                            << readFile(userLog).toStdString();

        EXPECT_TRUE(test::echoAnswered("172.19.0.2"));
        // The resolver file was written, through the helper.
        EXPECT_TRUE(readFile("/etc/resolv.conf").contains("nameserver 172.19.0.2\n"))
            << readFile("/etc/resolv.conf").toStdString();
        const QStringList records = QDir("/var/lib/tarnvale/netextd/sessions").entryList({"*.json"}, QDir::Files);
        ASSERT_EQ(records.size(), 1);
        const long long pid =
            Json::parse(readFile("/var/lib/tarnvale/netextd/sessions/" + records[0]).toStdString(), nullptr, false)
                .value("pid", 0LL);
        EXPECT_EQ(test::processUid(pid), c.providerUid);
        // The core's socket carries the mark that keeps it off the tunnel: set by the service for
        // the user's provider, by the system extension itself (within the unit's capabilities).
        ASSERT_NE(test::sessionMark(), 0u);
        EXPECT_EQ(test::ipSocketMarks(pid), std::vector<unsigned>{test::sessionMark()});
        EXPECT_TRUE(test::waitUntil([&] { return readFile(userLog).contains("] [I] Starting tunnel\n"); }, 3000));

        host.write("stop\n");
        ASSERT_TRUE(saysLine("stopped ")) << said.toStdString();
        EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
        EXPECT_TRUE(test::waitUntil([&] { return readFile("/etc/resolv.conf") == kResolverBefore; }, 3000))
            << readFile("/etc/resolv.conf").toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, 3000))
            << "kelvarn still runs";
        EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(host.exitCode(), 0);
    }
    // The system extension wrote root's container where the unit lets it.
    EXPECT_TRUE(QFileInfo::exists("/var/lib/tarnvale/app-groups/group.com.brenmoor.tarnvale/debug.log"));

    installed.stopServices();
}

TEST(InstalledService, ItsIdentityWritesOnlyItsOwnFoldersAndNoHomeAndItsResolverHelperOnlyEtc)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, false));
    if (::testing::Test::IsSkipped())
        return;
    ASSERT_TRUE(installed.helperSandbox) << "the resolver helper's unit is not installed";
    // Root (the services' user) with each unit's capabilities, no-new-privileges and file-system
    // view tries each place, as itself and, where it may become another user, as the home's owner.
    // The service writes no file of /etc; its helper, which writes only the resolver file, may
    // write that file's folder, and nothing of the service's nor any home.
    const struct {
        const char *place;
        const char *attempt;
        bool service, helper;
    } cases[] = {
        {"/var/lib/tarnvale/netextd", "echo x > /var/lib/tarnvale/netextd/probe", true, false},
        {"/run/tarnvale", "echo x > /run/tarnvale/probe", true, false},
        {"/run/tarnvale-resolver", "echo x > /run/tarnvale-resolver/probe", false, true},
        {"/etc/resolv.conf", ": >> /etc/resolv.conf", false, true},
        {"/etc/cron.d", "echo x > /etc/cron.d/probe", false, true},
        {"/etc/systemd/system", "echo x > /etc/systemd/system/probe.service", false, true},
        {"/etc/ld.so.conf.d", "echo x > /etc/ld.so.conf.d/probe.conf", false, true},
        {"/etc/shadow", ": >> /etc/shadow", false, true},
        {"/etc/passwd", ": >> /etc/passwd", false, true},
        {"/etc", "echo x > /etc/probe", false, true},
        {"/home/tvuser", "echo x > /home/tvuser/probe", false, false},
        {"/home/tvuser as its owner", "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo x > /home/tvuser/probe'",
         false, false},
        {"/root", "echo x > /root/probe", false, false},
        {"/var/lib", "echo x > /var/lib/probe", false, false},
        {"/opt", "echo x > /opt/tarnvale/probe", false, false},
        {"/usr", "echo x > /usr/probe", false, false},
    };
    QString script;
    for (const auto &c : cases)
        script +=
            QStringLiteral("if ( %1 ) 2>/dev/null; then echo 'wrote %2'; else echo 'refused %2'; fi\n").arg(c.attempt, c.place);
    for (const bool helper : {false, true}) {
        SCOPED_TRACE(helper ? "the resolver helper" : "the service");
        QProcess probe;
        (helper ? *installed.helperSandbox : *installed.sandbox)
            .prepareCommand(probe, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start();
        ASSERT_TRUE(probe.waitForFinished(20000));
        ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
        const QString said = QString::fromUtf8(probe.readAllStandardOutput());
        for (const auto &c : cases) {
            SCOPED_TRACE(c.place);
            const QString expected = QStringLiteral("%1 %2").arg((helper ? c.helper : c.service) ? "wrote" : "refused", c.place);
            EXPECT_TRUE(said.split('\n').contains(expected)) << said.toStdString();
        }
    }
}

// A resolver manager (a DHCP client, NetworkManager, resolvconf) replaces its file by writing a
// new one and renaming it over, at any time; the service started before that, or before there
// was a file at all. Each connect sets the tunnel's resolver, each disconnect gives back the file
// the system had, and a file the system wrote while the tunnel ran stays.
TEST(InstalledService, ConnectsKeepWorkingWhenTheSystemReplacesItsResolverFile)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    const QString resolver = "/etc/resolv.conf";
    const QString managed = "/run/resolvconf/resolv.conf"; // resolvconf's file, behind a link
    // What the system writes, by rename as its managers do.
    const auto replace = [](const QString &path, const QByteArray &text) {
        return writeFile(path + ".new", text) && ::rename((path + ".new").toLocal8Bit(), path.toLocal8Bit()) == 0;
    };
    const struct {
        const char *name;
        bool link;   // /etc/resolv.conf is a link to resolvconf's file
        bool absent; // no file when the service starts
    } cases[] = {
        {"the file replaced after the start", false, false},
        {"no file at the start", false, true},
        {"a link whose target is replaced after the start", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.link ? managed : resolver;
        QFile::remove(resolver);
        QDir().mkpath("/run/resolvconf");
        QFile::remove(managed);
        if (c.link) {
            ASSERT_TRUE(writeFile(managed, kResolverBefore));
            ASSERT_EQ(::symlink(managed.toLocal8Bit(), resolver.toLocal8Bit()), 0);
        } else if (!c.absent) {
            ASSERT_TRUE(writeFile(resolver, kResolverBefore));
        }
        ASSERT_NO_FATAL_FAILURE(installed.startServices());
        std::optional<QByteArray> system; // the system's file, none when there is none
        if (!c.absent) {
            system = "# the system's, after the service started\nnameserver 198.51.100.1\n";
            ASSERT_TRUE(replace(file, *system));
        }
        const auto resolverIs = [&](const std::optional<QByteArray> &text) {
            return text ? QFileInfo::exists(file) && readFile(resolver) == *text : !QFileInfo::exists(resolver);
        };
        enum Round { Leaves, WritesMeanwhile, ServiceKilled };
        for (const Round round : {Leaves, WritesMeanwhile, ServiceKilled}) {
            SCOPED_TRACE(round == Leaves                ? "the system leaves the file"
                             : round == WritesMeanwhile ? "the system writes while connected"
                                                        : "the service is killed while connected");
            QProcess host;
            ASSERT_NO_FATAL_FAILURE(installed.startHost(host, "/opt/tarnvale/Tarnvale.app"));
            test::HostOutput output{host, {}};
            ASSERT_TRUE(output.saysLine("connected ")) << output.said.toStdString();
            EXPECT_TRUE(readFile(resolver).contains("nameserver 172.19.0.2\n")) << readFile(resolver).toStdString();
            if (round == WritesMeanwhile) {
                system = "# the system's, while the tunnel ran\nnameserver 198.51.100.2\n";
                ASSERT_TRUE(replace(file, *system));
            }
            if (round == ServiceKilled) {
                // Started again (as the unit's Restart= does), it clears what the killed one left.
                installed.service.kill();
                ASSERT_TRUE(installed.service.waitForFinished(5000));
                ASSERT_NO_FATAL_FAILURE(installed.startServices());
                host.kill();
            } else {
                host.write("stop\n");
                ASSERT_TRUE(output.saysLine("stopped ")) << output.said.toStdString();
            }
            EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
            EXPECT_TRUE(test::waitUntil([&] { return resolverIs(system); }, 3000))
                << (QFileInfo::exists(resolver) ? readFile(resolver).toStdString() : "(no file)");
            EXPECT_EQ(QFileInfo(resolver).isSymLink(), c.link);
            EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        }
        ASSERT_NO_FATAL_FAILURE(installed.stopServices());
    }
}

namespace {

constexpr const char *kUserLog = "/home/tvuser/.local/share/tarnvale/app-groups/group.com.brenmoor.tarnvale/debug.log";
constexpr const char *kStateDir = "/var/lib/tarnvale/netextd";

// The service's files of the resolver (backups, kept restores).
QStringList resolverLeftovers() { return QDir(kStateDir).entryList({"resolv.conf*"}, QDir::Files | QDir::Hidden); }

struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owned &) const = default;
};

std::optional<Owned> ownedOf(const QString &path)
{
    struct stat st {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0)
        return std::nullopt;
    return Owned{st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// The resolver as the system keeps it: `file` with `text` and `owned`, /etc/resolv.conf a link
// to it unless it is that file itself.
void placeResolver(const QString &file, const QByteArray &text, const Owned &owned)
{
    const QString resolver = "/etc/resolv.conf";
    QFile::remove(resolver);
    ASSERT_TRUE(writeFile(file, text));
    ASSERT_EQ(::chown(file.toLocal8Bit().constData(), owned.uid, owned.gid), 0);
    ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), owned.mode), 0);
    if (file != resolver)
        ASSERT_EQ(::symlink(file.toLocal8Bit().constData(), resolver.toLocal8Bit().constData()), 0);
}

// A connect of the App Store packaging by the user, up to "connected".
void connectAsUser(InstalledService &installed, QProcess &host, std::optional<test::HostOutput> &output)
{
    ASSERT_NO_FATAL_FAILURE(installed.startHost(host, "/opt/tarnvale/Tarnvale.app"));
    output.emplace(test::HostOutput{host, {}});
    ASSERT_TRUE(output->saysLine("connected ")) << output->said.toStdString();
}

// Its disconnect, up to "stopped".
void disconnectAsUser(QProcess &host, test::HostOutput &output)
{
    host.write("stop\n");
    ASSERT_TRUE(output.saysLine("stopped ")) << output.said.toStdString();
}

} // namespace

// The helper gone at a disconnect (killed, stopped, restarted for an upgrade), or netextd killed
// and started again while the helper does not answer: the tunnel's resolver stays until the
// helper answers again, then the system's text comes back, and the next session gives back the
// system's text too, never the dead tunnel's.
TEST(InstalledService, TheSystemsResolverComesBackOnceTheHelperAnswersAgain)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    const QString resolver = "/etc/resolv.conf";
    const QByteArray newest = "# the system's, while the helper was down\nnameserver 198.51.100.3\n";
    const struct {
        const char *name;
        bool serviceRestarted; // killed while connected and started again without the helper
        bool systemWrites;     // the system replaces the file while the helper is down
    } cases[] = {
        {"the helper gone at the disconnect", false, false},
        {"netextd killed and started again without the helper", true, false},
        {"the system writes while the helper is down", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(resolver, kResolverBefore));
        ASSERT_NO_FATAL_FAILURE(installed.startServices());
        {
            QProcess host;
            std::optional<test::HostOutput> output;
            ASSERT_NO_FATAL_FAILURE(connectAsUser(installed, host, output));
            ASSERT_TRUE(readFile(resolver).contains("nameserver 172.19.0.2\n")) << readFile(resolver).toStdString();
            ASSERT_NO_FATAL_FAILURE(installed.killHelper());
            if (c.serviceRestarted) {
                installed.service.kill();
                ASSERT_TRUE(installed.service.waitForFinished(5000));
                QFile::remove("/run/tarnvale/netextd.sock");
                ASSERT_NO_FATAL_FAILURE(installed.startServices(false));
                host.kill();
            } else {
                ASSERT_NO_FATAL_FAILURE(disconnectAsUser(host, *output));
            }
            EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
            EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        }
        // Nothing can write it yet; what it gives back is kept.
        EXPECT_TRUE(readFile(resolver).contains("nameserver 172.19.0.2\n")) << readFile(resolver).toStdString();
        const QStringList kept = resolverLeftovers();
        ASSERT_FALSE(kept.isEmpty());
        {
            // A connect meanwhile ends at once and keeps what is kept.
            QFile::remove(kUserLog);
            QProcess host;
            ASSERT_NO_FATAL_FAILURE(installed.startHost(host, "/opt/tarnvale/Tarnvale.app"));
            EXPECT_TRUE(test::waitUntil([&] { return readFile(kUserLog).contains("] [E] Tunnel stopped: "); }, 8000));
            EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
            host.kill();
            host.waitForFinished(5000);
            EXPECT_EQ(resolverLeftovers(), kept);
            EXPECT_TRUE(readFile(resolver).contains("nameserver 172.19.0.2\n")) << readFile(resolver).toStdString();
        }
        if (c.systemWrites)
            ASSERT_TRUE(writeFile(resolver + ".new", newest) && ::rename("/etc/resolv.conf.new", "/etc/resolv.conf") == 0);
        const QByteArray system = c.systemWrites ? newest : QByteArray(kResolverBefore);

        ASSERT_NO_FATAL_FAILURE(installed.startServices());
        EXPECT_TRUE(test::waitUntil([] { return resolverLeftovers().isEmpty(); }, 20000))
            << resolverLeftovers().join(' ').toStdString();
        EXPECT_EQ(readFile(resolver), system);

        // The next session takes the system's text as the system's.
        QProcess host;
        std::optional<test::HostOutput> output;
        ASSERT_NO_FATAL_FAILURE(connectAsUser(installed, host, output));
        ASSERT_NO_FATAL_FAILURE(disconnectAsUser(host, *output));
        EXPECT_TRUE(test::waitUntil([&] { return readFile(resolver) == system; }, 3000)) << readFile(resolver).toStdString();
        EXPECT_TRUE(resolverLeftovers().isEmpty()) << resolverLeftovers().join(' ').toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        ASSERT_NO_FATAL_FAILURE(installed.stopServices());
    }
}

// The resolver as the system keeps it: /etc/resolv.conf itself, or a link into a manager's
// folder that appeared after the helper started; each keeps its owner, group and mode through
// the session and after it, and the link stays a link.
TEST(InstalledService, TheResolverIsWrittenWhereverAManagerKeepsItWithItsOwnerGroupAndMode)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    const QString resolver = "/etc/resolv.conf";
    const struct {
        const char *name;
        const char *folder; // made after the helper started; none: the file itself
        gid_t gid;
        mode_t mode;
    } cases[] = {
        {"the file itself, of another group", nullptr, 4, 0640},
        {"NetworkManager's folder", "/run/NetworkManager", 0, 0644},
        {"resolvconf's folder, its file of another group", "/run/resolvconf", 4, 0640},
    };
    ASSERT_TRUE(writeFile(resolver, kResolverBefore));
    ASSERT_NO_FATAL_FAILURE(installed.startServices());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.folder ? QString(c.folder) + "/resolv.conf" : resolver;
        const Owned owned{0, c.gid, c.mode};
        ASSERT_NO_FATAL_FAILURE(placeResolver(file, kResolverBefore, owned));
        QProcess host;
        std::optional<test::HostOutput> output;
        ASSERT_NO_FATAL_FAILURE(connectAsUser(installed, host, output));
        EXPECT_TRUE(readFile(file).contains("nameserver 172.19.0.2\n")) << readFile(file).toStdString();
        EXPECT_EQ(ownedOf(file), owned);
        ASSERT_NO_FATAL_FAILURE(disconnectAsUser(host, *output));
        EXPECT_TRUE(test::waitUntil([&] { return readFile(file) == kResolverBefore; }, 3000)) << readFile(file).toStdString();
        EXPECT_EQ(ownedOf(file), owned);
        EXPECT_EQ(QFileInfo(resolver).isSymLink(), c.folder != nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
    }
    ASSERT_NO_FATAL_FAILURE(installed.stopServices());
}

// Where the resolver cannot be written (no helper answers, a link into the folder of a resolved
// that does not run, a link to another file of /etc), the connect ends at once with the reason,
// which reaches the user's log, and leaves the files as they were and no backup behind.
TEST(InstalledService, AConnectEndsAtOnceWithTheReasonWhereTheResolverCannotBeWritten)
{
    InstalledService installed;
    ASSERT_NO_FATAL_FAILURE(enterOrSkip(installed, true));
    if (::testing::Test::IsSkipped())
        return;
    const QString resolver = "/etc/resolv.conf";
    const QByteArray shadow = "root:*:19000:0:99999:7:::\n";
    const struct {
        const char *name;
        const char *target; // the link's target, none: the file itself
        bool helper;
        uid_t owner;
        gid_t gid;
        mode_t mode;
        QByteArray text;
        const char *reason;
    } cases[] = {
        {"no helper answers", nullptr, false, 0, 0, 0644, kResolverBefore, "does not answer"},
        {"a link into the folder of a resolved that does not run", "/run/systemd/resolve/stub-resolv.conf", true, 991, 991, 0644,
         "nameserver 127.0.0.53\n", "cannot write /run/systemd/resolve/stub-resolv.conf"},
        {"a link to another file of /etc", "/etc/shadow", true, 0, 42, 0640, shadow,
         "refused to write /etc/shadow through /etc/resolv.conf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.target ? QString(c.target) : resolver;
        const Owned owned{c.owner, c.gid, c.mode};
        ASSERT_NO_FATAL_FAILURE(placeResolver(file, c.text, owned));
        // resolved's folder is its own.
        if (c.owner != 0)
            ASSERT_EQ(::chown(QFileInfo(file).path().toLocal8Bit().constData(), c.owner, c.gid), 0);
        if (c.helper)
            ASSERT_NO_FATAL_FAILURE(installed.startServices());
        else
            ASSERT_NO_FATAL_FAILURE(installed.startServices(false));
        QFile::remove(kUserLog);

        QProcess host;
        ASSERT_NO_FATAL_FAILURE(installed.startHost(host, "/opt/tarnvale/Tarnvale.app"));
        // Well before the provider's own attempts would have ended.
        const QString said = "] [E] Tunnel stopped: The VPN's DNS could not be set: ";
        EXPECT_TRUE(test::waitUntil([&] { return readFile(kUserLog).contains(said.toUtf8()); }, 8000))
            << readFile(kUserLog).toStdString();
        EXPECT_TRUE(readFile(kUserLog).contains(c.reason)) << readFile(kUserLog).toStdString();
        EXPECT_TRUE(test::waitUntil([] { return test::tunnelGone(); }, 3000));
        EXPECT_EQ(readFile(file), c.text);
        EXPECT_EQ(ownedOf(file), owned);
        EXPECT_EQ(QFileInfo(resolver).isSymLink(), c.target != nullptr);
        EXPECT_TRUE(resolverLeftovers().isEmpty()) << resolverLeftovers().join(' ').toStdString();
        host.kill();
        host.waitForFinished(5000);
        ASSERT_NO_FATAL_FAILURE(installed.stopServices());
        if (c.target)
            QFile::remove(file);
    }
}
