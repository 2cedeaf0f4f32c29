// The VPN service as it is installed: `cmake --install` into a staging folder, the installed
// bundle seen at its own prefix, and the resolver helper and netextd started from the installed
// units' ExecStart under those units' sandboxes (read from the unit files); an ordinary user
// connects and disconnects both packagings through it, also while the system replaces its
// resolver file. Root only: a private network and mount namespace hold everything (the system's
// /etc, /home, /opt, /run and /var/lib are overlaid, never touched).
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "foundation/bundle.h"
#include "foundation/json.h"
#include "netextd/tunnel_network.h"
#include "netextd_harness.h"
#include "packaging.h"
#include "testkit/test_async.h"
#include "unit_sandbox.h"

using namespace tv;

namespace {

constexpr uid_t kUser = 65534;
constexpr const char *kPrefix = "/opt/tarnvale";
constexpr const char *kResolverBefore = "nameserver 192.0.2.53\n";
const char *kConfig = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"],"route_address":["10.88.0.0/16"],
  "auto_route":true,"mtu":1400,"dns_server":"172.19.0.2"}],"outbounds":[{"type":"direct"}]})";

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(path.toLocal8Bit().constData(), mode) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool tmpfsOn(const char *path) { return ::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0; }

// Whether kUser may run `program` (the build folder may lie where only root reaches).
bool userCanRun(const char *program)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(2);
        ::_exit(::access(program, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Packaged {
    const char *name;
    const char *bundle; // the host bundle the user runs
    long long providerUid;
    const char *group;
};

} // namespace

// The service as installed, seen from a private network and mount namespace of this process:
// the bundle at its prefix, /opt /home /run /var/lib fresh, /etc overlaid with the resolver file,
// the group the unit serves, the unit's folders, and the user's 0700 home with a configuration.
struct InstalledService {
    QTemporaryDir staging{QStringLiteral("/tmp/tarnvale-installed-XXXXXX")};
    std::optional<test::UnitFile> unit;
    std::optional<test::UnitSandbox> sandbox;
    std::optional<test::UnitSandbox> helperSandbox; // the resolver helper's unit, where installed
    QProcess service, helper;
    QString home = "/home/tvuser";
    QString dataHome = home + "/.local/share";
    std::string skipped; // why the namespaces could not be made

    void enter()
    {
        ASSERT_TRUE(staging.isValid());
        // Installed as the README says, before the namespaces (cmake runs on this machine's files).
        const QString destdir = staging.path() + "/root";
        QProcess install;
        QProcessEnvironment installEnv = QProcessEnvironment::systemEnvironment();
        installEnv.insert("DESTDIR", destdir);
        install.setProcessEnvironment(installEnv);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(TARNVALE_CMAKE, {"--install", TARNVALE_BUILD_DIR, "--prefix", kPrefix});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
        const QString unitPath = destdir + "/etc/systemd/system/netextd.service";
        std::string why;
        unit = test::UnitFile::read(unitPath.toStdString(), &why);
        ASSERT_TRUE(unit) << why;
        sandbox.emplace(*unit);
        std::string left;
        for (const std::string &key : sandbox->notReproduced())
            left += (left.empty() ? "" : " ") + key;
        const QString helperPath = destdir + "/etc/systemd/system/netextd-resolver.service";
        if (QFile::exists(helperPath)) {
            const auto helperUnit = test::UnitFile::read(helperPath.toStdString(), &why);
            ASSERT_TRUE(helperUnit) << why;
            helperSandbox.emplace(*helperUnit);
            left += " (helper:";
            for (const std::string &key : helperSandbox->notReproduced())
                left += " " + key;
            left += ")";
        }
        ::testing::Test::RecordProperty("left_to_systemd", left);
        std::printf("settings left to systemd here: %s\n", left.c_str());

        if (const auto why = test::enterPrivateNetwork()) {
            skipped = *why;
            return;
        }
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // The system's folders as an install finds them, in this namespace only.
        for (const char *path : {"/opt", "/home", "/run", "/var/lib"})
            ASSERT_TRUE(tmpfsOn(path)) << path;
        const QString upper = staging.path() + "/etc-upper", work = staging.path() + "/etc-work";
        QDir().mkpath(upper);
        QDir().mkpath(work);
        ASSERT_EQ(::mount("overlay", "/etc", "overlay", 0,
                          ("lowerdir=/etc,upperdir=" + upper + ",workdir=" + work).toLocal8Bit().constData()),
                  0)
            << std::strerror(errno);
        QDir().mkpath(kPrefix);
        ASSERT_EQ(::mount((destdir + kPrefix).toLocal8Bit().constData(), kPrefix, nullptr, MS_BIND | MS_REC, nullptr), 0);
        ASSERT_TRUE(writeFile("/etc/resolv.conf", kResolverBefore));
        // The group the unit serves, with the user in it.
        gid_t gid = 61000;
        while (::getgrgid(gid))
            ++gid;
        const passwd *user = ::getpwuid(kUser);
        ASSERT_TRUE(user);
        {
            std::ofstream groups("/etc/group", std::ios::app);
            groups << "tarnvale:x:" << gid << ":" << user->pw_name << "\n";
        }
        auto folders = sandbox->folders();
        if (helperSandbox)
            for (const auto &folder : helperSandbox->folders())
                folders.push_back(folder);
        for (const auto &[folder, mode] : folders) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            ::chmod(folder.c_str(), mode);
        }
        QDir().mkpath(home);
        ASSERT_EQ(::chown(home.toLocal8Bit().constData(), kUser, kUser), 0);
        ::chmod(home.toLocal8Bit().constData(), 0700);
        // The stand-in core holds a socket that it has the platform keep off the tunnel.
        Json config = Json::parse(kConfig);
        config["solvane_test"] = {{"keepOffTunnel", true}};
        ASSERT_TRUE(writeFile(home + "/config.txt", QByteArray::fromStdString(config.dump()).toBase64()));
        // The direct packaging: a host bundle with its system extension, beside the installed one.
        const QString direct = "/opt/direct/Tarnvale.app";
        ASSERT_TRUE(
            writeFile(direct + "/Info.json",
                      R"({"identifier": "com.brenmoor.tarnvale.direct", "team_identifier": "T1", "display_name": "Tarnvale"})"));
        QDir().mkpath(Packaging::sysexBundlePathFor(Bundle(direct)));
    }

    // The units' programs as systemd runs them: the resolver helper first (the service wants it
    // and is ordered after it; one still running stays), then netextd, each until its socket is
    // there.
    void startServices()
    {
        const auto startUnder = [](const test::UnitSandbox &unit, QProcess &process, const char *socket) {
            unit.prepare(process);
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            process.start();
            ASSERT_TRUE(process.waitForStarted(5000));
            ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(socket) || process.state() == QProcess::NotRunning; }, 10000));
            ASSERT_EQ(process.state(), QProcess::Running) << socket << ": ended under its sandbox: " << process.exitCode();
        };
        if (helperSandbox && helper.state() == QProcess::NotRunning) {
            ASSERT_NO_FATAL_FAILURE(startUnder(*helperSandbox, helper, "/run/tarnvale-resolver/socket"));
        }
        ASSERT_NO_FATAL_FAILURE(startUnder(*sandbox, service, "/run/tarnvale/netextd.sock"));
    }

    // As systemctl stop does: netextd first, then the helper that is part of it.
    void stopServices()
    {
        service.terminate();
        ASSERT_TRUE(service.waitForFinished(20000));
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 0);
        if (helper.state() != QProcess::NotRunning) {
            helper.terminate();
            ASSERT_TRUE(helper.waitForFinished(5000));
        }
        QFile::remove("/run/tarnvale/netextd.sock");
        QFile::remove("/run/tarnvale-resolver/socket");
    }

    // The test host as the ordinary user, on the configuration in its home, for `bundle`.
    void startHost(QProcess &host, const char *bundle) const
    {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", dataHome);
        env.insert("TARNVALE_BUNDLE", bundle);
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                env.insert(name, qEnvironmentVariable(name));
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(home);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
                ::_exit(125);
        });
        host.start(TARNVALE_HOST_AS_USER, {home + "/config.txt"});
        ASSERT_TRUE(host.waitForStarted(5000));
    }
};

// Enters the installation's namespaces, or skips the test where that cannot be done here.
void enterOrSkip(InstalledService &installed, bool asUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sandboxed service test skipped: needs root";
    if (asUser && !userCanRun(TARNVALE_HOST_AS_USER))
        GTEST_SKIP() << "sandboxed service test skipped: uid " << kUser << " cannot reach the built programs";
    ASSERT_NO_FATAL_FAILURE(installed.enter());
    if (!installed.skipped.empty())
        GTEST_SKIP() << "sandboxed service test skipped: " << installed.skipped;
}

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
