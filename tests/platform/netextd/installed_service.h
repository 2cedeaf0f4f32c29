#pragma once
// The service as installed, for the tests that run it under its units' sandboxes: `cmake
// --install` into a staging folder, the installed bundle seen at its own prefix in a private
// network and mount namespace of the test process (the system's /etc, /home, /opt, /run and
// /var/lib overlaid, never touched), the units' programs started from their ExecStart.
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

namespace tv {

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
    QString serviceLog;  // where netextd's output goes instead of the test's, when set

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
    // and is ordered after it), then netextd, each until its socket is there; one still running
    // stays. Without `withHelper`, netextd alone.
    void startServices(bool withHelper = true)
    {
        const auto startUnder = [](const test::UnitSandbox &unit, QProcess &process, const char *socket,
                                   const QString &log = {}) {
            unit.prepare(process);
            process.setProcessChannelMode(log.isEmpty() ? QProcess::ForwardedChannels : QProcess::MergedChannels);
            if (!log.isEmpty())
                process.setStandardOutputFile(log, QIODevice::Append);
            process.start();
            ASSERT_TRUE(process.waitForStarted(5000));
            ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(socket) || process.state() == QProcess::NotRunning; }, 10000));
            ASSERT_EQ(process.state(), QProcess::Running) << socket << ": ended under its sandbox: " << process.exitCode();
        };
        if (withHelper && helperSandbox && helper.state() == QProcess::NotRunning) {
            ASSERT_NO_FATAL_FAILURE(startUnder(*helperSandbox, helper, "/run/tarnvale-resolver/socket"));
        }
        if (service.state() == QProcess::NotRunning)
            ASSERT_NO_FATAL_FAILURE(startUnder(*sandbox, service, "/run/tarnvale/netextd.sock", serviceLog));
    }

    // The helper ended as a crash or a stop of its own unit ends it (its runtime folder goes).
    void killHelper()
    {
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished(5000));
        QFile::remove("/run/tarnvale-resolver/socket");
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
inline void enterOrSkip(InstalledService &installed, bool asUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sandboxed service test skipped: needs root";
    if (asUser && !userCanRun(TARNVALE_HOST_AS_USER))
        GTEST_SKIP() << "sandboxed service test skipped: uid " << kUser << " cannot reach the built programs";
    ASSERT_NO_FATAL_FAILURE(installed.enter());
    if (!installed.skipped.empty())
        GTEST_SKIP() << "sandboxed service test skipped: " << installed.skipped;
}

} // namespace tv
