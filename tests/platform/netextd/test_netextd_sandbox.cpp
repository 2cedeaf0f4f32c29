// netextd towards the system it runs on: the resolver file as the system's resolver manager left
// it (a link stays a link), the helper that writes it, and a provider that holds only the
// descriptors it is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <optional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "netextd_fixture.h"
#include "resolver_file.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;

// A file that is missing or can't be opened reads as an empty string, the same as an empty file,
// so the tests check existence separately with QFile::exists.
std::string readText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A /run of this test's own, in a mount namespace of its own, for the resolver managers'
// folders; none when that worked, else why not.
std::optional<std::string> enterPrivateRun()
{
    // The order matters. The new namespace comes first, then all its mounts are made private,
    // because otherwise the tmpfs on /run could propagate back to the system's own namespace. The
    // chain stops at the first call that fails, and errno tells why. Nothing leaves the namespace
    // again, so a second call in the same process mounts another empty /run over the first.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return std::string("no private mount namespace: ") + std::strerror(errno);
    return std::nullopt;
}

// Empty when the path is missing or isn't a link, so comparing the result with a target also
// proves that the path is still a link.
std::string linkText(const std::string &path)
{
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, std::size_t(n));
}

// Runs a whole session against one running service for each kind of link: start, check the file
// while connected, stop, check that it came back. A link to nowhere must stay so at both checks.
TEST_F(NetextdTest, AResolverLinkIsWrittenThroughToItsTargetAndStaysALink)
{
    // Must come before daemon.start(): a child process inherits the mount namespace of the thread
    // that starts it, so a service started earlier would see another /run than the test.
    if (const auto why = enterPrivateRun())
        GTEST_SKIP() << *why;
    ASSERT_TRUE(daemon.start());
    const std::string resolver = daemon.resolvConf().toStdString();
    const struct {
        const char *name;
        bool targetExists;
    } cases[] = {{"a link to the manager's file", true}, {"a link to nowhere", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/run/resolvconf/resolv.conf";
        // The folder exists in both cases; what differs is the file. Removing the target first
        // clears what the earlier case left, so that the second link really dangles.
        QDir().mkpath("/run/resolvconf");
        ::unlink(target.c_str());
        if (c.targetExists)
            std::ofstream(target) << test::NetextdInstance::kResolverBefore;
        ::unlink(resolver.c_str());
        // symlink fails when the name is already taken, which is why the old resolver file or link
        // is removed just before.
        ASSERT_EQ(::symlink(target.c_str(), resolver.c_str()), 0);

        auto client = this->client();
        const auto saved = saveConfiguration(*client, Json::object());
        client->addStatusObserver(saved.identifier, [] {});
        // The settings travel as JSON text inside the "config" option, hence the inner dump().
        test::awaitTask(client->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
        ASSERT_TRUE(test::waitUntil([&] { return client->status(saved.identifier) == netext::Connected; }));
        EXPECT_EQ(linkText(resolver), target);
        if (c.targetExists)
            EXPECT_NE(readText(target).find("nameserver 10.77.0.1\n"), std::string::npos) << readText(target);
        else
            EXPECT_FALSE(QFile::exists(QString::fromStdString(target))) << "a file was made behind the link";

        client->stopVPNTunnel(saved.identifier);
        ASSERT_TRUE(test::waitUntil([&] { return client->status(saved.identifier) == netext::Disconnected; }));
        EXPECT_TRUE(test::waitUntil([&] { return test::tunnelGone(); }));
        // lstat looks at the link itself. stat would follow it, reporting the target's type in the
        // first case and failing in the second, where there is no target.
        struct stat st {};
        ASSERT_EQ(::lstat(resolver.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a file";
        EXPECT_EQ(linkText(resolver), target);
        // The old text is polled for rather than compared once, as the status alone doesn't tell
        // that the file has been put back.
        if (c.targetExists)
            EXPECT_TRUE(test::waitUntil([&] { return readText(target) == test::NetextdInstance::kResolverBefore; }))
                << readText(target);
        else
            EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
        EXPECT_TRUE(QDir(daemon.stateDir()).entryList({QStringLiteral("resolv.conf*")}, QDir::Files).isEmpty());
    }
    ::unlink(resolver.c_str());
    // The link has to be gone by now: opening it for writing would follow it and put the text into
    // the target under /run.
    std::ofstream(resolver) << test::NetextdInstance::kResolverBefore;
}

// Talks to the helper program directly, without the service: first as another user, who must get
// no answer, then from the test's own process through a series of exchanges. An exchange replaces
// the file's text when its present text is the expected one.
TEST_F(NetextdTest, TheResolverHelperWritesItsOneFileForRootOnlyAndOnlyOverWhatIsStillThere)
{
    const std::string file = daemon.resolvConf().toStdString();
    const std::string socket = daemon.root().toStdString() + "/resolver.sock";
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(test::NetextdInstance::netextdProgram(),
                 {QStringLiteral("--serve-resolver"), QString::fromStdString(socket), QStringLiteral("--resolv-conf"),
                  QString::fromStdString(file)});
    // The helper starts on its own time, and the chmod calls below need its socket to exist.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(QString::fromStdString(socket)); }));
    // Another user who reaches the socket is not answered.
    ::chmod(daemon.root().toLocal8Bit().constData(), 0755);
    ::chmod(socket.c_str(), 0666);
    // With the folder and the socket opened up to everyone, file permissions no longer keep this
    // user out, so a missing answer is the helper's doing. The three possible strings tell a
    // write, no answer and an error apart.
    const Json asUser = test::runAsUser(kNobody, [&]() -> Json {
        std::string why;
        bool unreachable = false;
        const auto result =
            netextd::exchangeThroughHelper(socket, std::string("nameserver 10.9.9.9\n"),
                                           std::string(test::NetextdInstance::kResolverBefore), &why, &unreachable);
        return result == netextd::Exchange::Done ? "written" : unreachable ? "not answered" : why;
    });
    EXPECT_EQ(asUser, "not answered");
    EXPECT_EQ(readText(file), test::NetextdInstance::kResolverBefore);

    const struct {
        const char *name;
        // No text means that the file is to be removed; no expected text means that no file should
        // be there.
        std::optional<std::string> text, expect;
        netextd::Exchange result;
        std::optional<std::string> after; // none: no file
    } cases[] = {
        {"over another text", "nameserver 10.9.9.9\n", "nameserver 192.0.2.1\n", netextd::Exchange::Changed,
         test::NetextdInstance::kResolverBefore},
        {"over a file where there is none", "nameserver 10.9.9.9\n", std::nullopt, netextd::Exchange::Changed,
         test::NetextdInstance::kResolverBefore},
        {"over the text there", "nameserver 10.9.9.9\n", test::NetextdInstance::kResolverBefore, netextd::Exchange::Done,
         "nameserver 10.9.9.9\n"},
        {"removed over another text", std::nullopt, test::NetextdInstance::kResolverBefore, netextd::Exchange::Changed,
         "nameserver 10.9.9.9\n"},
        {"removed over the text there", std::nullopt, "nameserver 10.9.9.9\n", netextd::Exchange::Done, std::nullopt},
        {"made where there is none", "nameserver 10.8.8.8\n", std::nullopt, netextd::Exchange::Done, "nameserver 10.8.8.8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        bool unreachable = false;
        EXPECT_EQ(netextd::exchangeThroughHelper(socket, c.text, c.expect, &why, &unreachable), c.result) << why;
        // Changed is an answer too: the helper was reached and declined, unlike the other user's
        // attempt above.
        EXPECT_FALSE(unreachable);
        EXPECT_EQ(QFile::exists(QString::fromStdString(file)), bool(c.after));
        if (c.after) {
            EXPECT_EQ(readText(file), *c.after);
        }
    }
    // A file it makes or replaces is readable by all, as resolver files are.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file checked here was newly made by the last row, since the row before it had removed
    // the old one.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The pattern needs a dot after the name, so resolv.conf itself isn't counted.
    EXPECT_EQ(QDir(daemon.root()).entryList({QStringLiteral("resolv.conf.*")}, QDir::Files | QDir::Hidden).size(), 0)
        << "a temporary file was left";
    helper.terminate();
    EXPECT_TRUE(helper.waitForFinished(5000));
    std::ofstream(file) << test::NetextdInstance::kResolverBefore;
}

// The file written is the configured one itself or a regular file in a resolver manager's own
// folder that its link leads to, with the owner, group and mode it had; another file of the
// system behind a link, or with the resolver file's name as another of its names, is never
// written.
TEST(ResolverFile, OnlyTheResolverFileOrAManagersFileIsWrittenWithItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (const auto why = enterPrivateRun())
        GTEST_SKIP() << *why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string resolver = dir.path().toStdString() + "/resolv.conf";
    const std::string other = dir.path().toStdString() + "/shadow"; // another file of the system
    const std::string managed = "/run/resolvconf/resolv.conf";
    // Also passed as the expected text, so the content matches in every case and the path's shape
    // alone decides the result. A mismatch would show as Changed, not as Failed.
    const std::string before = "root:*:19000:0:99999:7:::\n";
    enum Shape { Itself, LinkToManaged, LinkToOther, HardLinkToOther };
    const struct {
        const char *name;
        Shape shape;
        bool written;
    } cases[] = {
        {"the file itself", Itself, true},
        {"a link into resolvconf's folder", LinkToManaged, true},
        {"a link to another file", LinkToOther, false},
        {"another name of another file", HardLinkToOther, false},
    };
    QDir().mkpath("/run/resolvconf");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &path : {resolver, other, managed})
            ::unlink(path.c_str());
        // The path where the real file lives; for the link shapes, the resolver path is then added
        // as a second way to it.
        const std::string file = c.shape == Itself ? resolver : c.shape == LinkToManaged ? managed : other;
        std::ofstream(file) << before;
        // Owner 65534, group 42 and mode 0640 differ from what a file newly made by root would
        // get, so a replacement that failed to carry them over would show in the checks below.
        ASSERT_EQ(::chown(file.c_str(), 65534, 42), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (c.shape == LinkToManaged || c.shape == LinkToOther)
            ASSERT_EQ(::symlink(file.c_str(), resolver.c_str()), 0);
        // Both names lie in the same temporary folder, as a hard link can't cross file systems.
        // Through either name the file looks regular; its link count of 2 is what gives the other
        // name away.
        if (c.shape == HardLinkToOther)
            ASSERT_EQ(::link(file.c_str(), resolver.c_str()), 0);
        std::string why;
        const auto result = netextd::exchangeResolverFile(resolver, std::string("nameserver 10.9.9.9\n"), before, &why);
        EXPECT_EQ(result, c.written ? netextd::Exchange::Done : netextd::Exchange::Failed) << why;
        if (!c.written)
            EXPECT_NE(why.find("refused"), std::string::npos) << why;
        EXPECT_EQ(readText(file), c.written ? "nameserver 10.9.9.9\n" : before);
        // Checked for the refused cases as well: a refusal must leave owner, group and mode alone,
        // not just the text.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 42u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(NetextdTest, AProviderHoldsOnlyTheDescriptorsItIsGiven)
{
    // A descriptor that nothing marked close-on-exec, in the service (which inherits it) and in
    // the client that starts an app extension.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Started after the stray descriptor was opened, since a child inherits just what is open when
    // it is started.
    ASSERT_TRUE(daemon.start());
    const struct {
        const char *name;
        bool systemExtension; // started by the service, else by the client
    } cases[] = {{"an app extension", false}, {"the approved system extension", true}};
    // The app extension has to come first: the approval written for the second case stays in the
    // state folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.systemExtension)
            std::ofstream(daemon.stateDir().toStdString() + "/extensions/com.brenmoor.tarnvale.service.json")
                << R"({"approved": true})";
        auto client = this->client();
        const auto saved = saveConfiguration(*client, Json::object());
        client->addStatusObserver(saved.identifier, [] {});
        // Asked to report its descriptors, the provider ends the session with the list as its
        // error, so the wait is for Disconnected and not for Connected.
        test::awaitTask(client->startVPNTunnel(saved.identifier, Json{{"config", Json{{"reportDescriptors", true}}.dump()}}));
        ASSERT_TRUE(test::waitUntil([&] { return client->status(saved.identifier) == netext::Disconnected; }));
        // An inherited stray descriptor would appear as a further number in this text.
        const auto error = test::awaitTask(client->fetchLastDisconnectError(saved.identifier));
        ASSERT_TRUE(error);
        // Its standard streams and its end of the service's socket.
        EXPECT_EQ(error->localizedDescription(), QStringLiteral("descriptors: 0 1 2 3"));
    }
    ::close(stray);
}

} // namespace
} // namespace tv
