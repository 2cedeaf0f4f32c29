// netextd towards the system it runs on: the resolver file as the system's resolver manager left
// it (a link stays a link), and a provider that holds only the descriptors it is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <QDir>
#include <QFile>

#include "netextd_fixture.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::kTunnelSettings;
using test::NetextdTest;

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string linkText(const std::string &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, std::size_t(n));
}

TEST_F(NetextdTest, AResolverLinkIsWrittenThroughToItsTargetAndStaysALink)
{
    ASSERT_TRUE(daemon.start());
    const std::string resolver = daemon.resolvConf().toStdString();
    const struct {
        const char *name;
        bool targetExists;
    } cases[] = {{"a link to the manager's file", true}, {"a link to nowhere", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = daemon.root().toStdString() + "/managed/resolv.conf";
        QDir().mkpath(daemon.root() + "/managed");
        ::unlink(target.c_str());
        if (c.targetExists)
            std::ofstream(target) << test::NetextdInstance::kResolverBefore;
        ::unlink(resolver.c_str());
        ASSERT_EQ(::symlink(target.c_str(), resolver.c_str()), 0);

        auto client = this->client();
        const auto saved = saveConfiguration(*client, Json::object());
        client->addStatusObserver(saved.identifier, [] {});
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
        struct stat st {};
        ASSERT_EQ(::lstat(resolver.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a file";
        EXPECT_EQ(linkText(resolver), target);
        if (c.targetExists)
            EXPECT_TRUE(test::waitUntil([&] { return readText(target) == test::NetextdInstance::kResolverBefore; }))
                << readText(target);
        else
            EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
        EXPECT_TRUE(QDir(daemon.stateDir()).entryList({QStringLiteral("resolv.conf*")}, QDir::Files).isEmpty());
    }
    ::unlink(resolver.c_str());
    std::ofstream(resolver) << test::NetextdInstance::kResolverBefore;
}

TEST_F(NetextdTest, AProviderHoldsOnlyTheDescriptorsItIsGiven)
{
    // A descriptor that nothing marked close-on-exec, in the service (which inherits it) and in
    // the client that starts an app extension.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_TRUE(daemon.start());
    const struct {
        const char *name;
        bool systemExtension; // started by the service, else by the client
    } cases[] = {{"an app extension", false}, {"the approved system extension", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.systemExtension)
            std::ofstream(daemon.stateDir().toStdString() + "/extensions/com.brenmoor.tarnvale.service.json")
                << R"({"approved": true})";
        auto client = this->client();
        const auto saved = saveConfiguration(*client, Json::object());
        client->addStatusObserver(saved.identifier, [] {});
        test::awaitTask(client->startVPNTunnel(saved.identifier, Json{{"config", Json{{"reportDescriptors", true}}.dump()}}));
        ASSERT_TRUE(test::waitUntil([&] { return client->status(saved.identifier) == netext::Disconnected; }));
        const auto error = test::awaitTask(client->fetchLastDisconnectError(saved.identifier));
        ASSERT_TRUE(error);
        // Its standard streams and its end of the service's socket.
        EXPECT_EQ(error->localizedDescription(), QStringLiteral("descriptors: 0 1 2 3"));
    }
    ::close(stray);
}

} // namespace
} // namespace tv
