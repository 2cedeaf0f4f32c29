// The service client when the application object goes with a request still unanswered.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "core/async.h"
#include "netext/netext_client.h"

// Qt's own: runs what was registered to run when the application object is destroyed.
void qt_call_post_routines();

namespace tv {
namespace {

QCoro::Task<void> waitForLoad(std::shared_ptr<netext::NetextClient> client, int *finished, std::string *why)
{
    try {
        auto load = client->loadAllFromPreferences();
        co_await load;
    } catch (const netext::NetextError &e) {
        *why = e.localizedDescription().toStdString();
    }
    ++*finished;
}

TEST(NetextClientExitTest, ARequestStillWaitingWhenTheApplicationGoesEndsAndFreesTheClient)
{
    // A service that takes the connection and never answers.
    QTemporaryDir dir;
    const std::string path = (dir.path() + QStringLiteral("/netextd.sock")).toStdString();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    int finished = 0;
    std::string why;
    std::weak_ptr<netext::NetextClient> weak;
    {
        auto client = std::make_shared<netext::NetextClient>(
            netext::NetextClient::Options{QString::fromStdString(path), QStringLiteral("com.example.host"), QString()});
        weak = client;
        fireAndForget(waitForLoad(client, &finished, &why), QStringLiteral("[test] "));
    }
    // The waiting request is all that keeps the client.
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(finished, 0);

    qt_call_post_routines();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(why, "The connection to the VPN service was lost");
    EXPECT_TRUE(weak.expired());
    ::close(listener);
}

} // namespace
} // namespace tv
