// The host's tunnel road as a user runs it, for the end-to-end tests: the channel bridge with the
// process's own environment (bundle from TARNVALE_BUNDLE, the service at TARNVALE_NETEXTD_SOCKET,
// the user's XDG folders) and the App's core-channel client on one messenger. The test starts it
// as an ordinary user.
//   host_as_user <file holding the encoded configuration>
// Presses connect at once and prints "connected <ms from the press>"; then, on the line "stop" on
// standard input, disconnects and prints "stopped <ms>". A failure prints "failed <what>" and
// exits 1.
#include <cstdio>
#include <string>

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include "channel_bridge.h"
#include "channels/messenger.h"
#include "connection/channel/qev_channel.h"
#include "core/async.h"

using namespace tv;

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

QCoro::Task<void> press(QevChannel &channel, QString config)
{
    auto start = channel.startQev(config);
    const bool accepted = co_await start;
    if (!accepted)
        say("failed the start was refused");
}

QCoro::Task<void> release(QevChannel &channel)
{
    auto stop = channel.stopQev();
    co_await stop;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        say("failed cannot read the configuration");
        return 1;
    }
    const QString config = QString::fromUtf8(file.readAll());

    Messenger messenger;
    ChannelBridge bridge;
    bridge.setup(messenger);
    QevChannel channel(messenger);
    QElapsedTimer clock;
    bool stopAsked = false;
    QObject::connect(&channel, &QevChannel::statusChanged, &application, [&](const QString &word) {
        if (word == u"STARTED" && !stopAsked)
            say("connected " + std::to_string(clock.elapsed()));
        else if (word == u"STOPPED" && stopAsked) {
            say("stopped " + std::to_string(clock.elapsed()));
            application.exit(0);
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        if (std::string(buffer, std::size_t(n)).find("stop") == std::string::npos || stopAsked)
            return;
        stopAsked = true;
        clock.restart();
        fireAndForget(release(channel), QStringLiteral("[host_as_user] "));
    });
    QTimer::singleShot(0, &application, [&] {
        clock.start();
        fireAndForget(press(channel, config), QStringLiteral("[host_as_user] "));
    });
    QTimer::singleShot(60000, &application, [&] {
        say("failed no answer in time");
        application.exit(1);
    });
    return application.exec();
}
