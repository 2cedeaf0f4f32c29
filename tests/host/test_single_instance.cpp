// The running app's socket: a later launch's ask is answered through it, only its owner may
// connect whatever the umask the app was started with, and it goes when the app stops listening.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "single_instance.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

class SingleInstanceSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && data.isValid());
        previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", previousRuntime); }

    QTemporaryDir runtime;
    QTemporaryDir data;
    QByteArray previousRuntime;
};

// What a later launch does: asks the running one to come forward and reads its answer.
QByteArray askToActivate(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A listening socket takes the connection before it is accepted.
    if (!socket.waitForConnected(5000))
        return "not connected: " + socket.errorString().toUtf8();
    socket.write("activate\n");
    QByteArray answer;
    test::waitUntil([&] {
        answer += socket.readAll();
        return answer.contains('\n') || socket.state() == QLocalSocket::UnconnectedState;
    });
    return answer;
}

TEST_F(SingleInstanceSocket, OnlyItsOwnerMayConnectWhateverTheUmaskAndItsAskIsAnswered)
{
    for (const mode_t startedWith : {mode_t(0), mode_t(S_IWGRP | S_IWOTH), mode_t(S_IRWXG | S_IRWXO)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << startedWith);
        const mode_t saved = ::umask(startedWith);
        int activations = 0;
        {
            SingleInstance instance(data.path());
            ASSERT_EQ(instance.claim(), SingleInstance::Claim::first);
            instance.listen([&] { ++activations; });
            EXPECT_EQ(::umask(startedWith), startedWith) << "listening changed the process's umask";

            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(instance.socketPath()).constData(), &info), 0);
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
            EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u)
                << "others may reach the socket: " << std::oct << (info.st_mode & 0777);
            EXPECT_EQ(info.st_mode & (S_IRUSR | S_IWUSR), mode_t(S_IRUSR | S_IWUSR));

            EXPECT_EQ(askToActivate(instance.socketPath()), QByteArray("ok\n"));
            EXPECT_EQ(activations, 1);

            instance.stopListening();
            EXPECT_FALSE(QFileInfo::exists(instance.socketPath())) << "the socket file outlived its listener";
        }
        ::umask(saved);
    }
}

} // namespace
} // namespace tv
