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
        EXPECT_EQ(test::ipSocketMarks(pid), std::vector<unsigned>{netextd::kProviderMark});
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
