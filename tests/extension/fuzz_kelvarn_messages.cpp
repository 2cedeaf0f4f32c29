// Fuzz target for what reaches the provider from outside: provider messages (answered alone,
// and through the provider's dispatch of netextd's messages), the log lines the relay hands
// out, the hand-over and the core library's tunnel options. The first byte picks which one the
// rest is.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QTemporaryDir>

#include "extension_error.h"
#include "file_logger.h"
#include "netext/framed_socket.h"
#include "packet_tunnel_provider.h"
#include "system_extension_handoff.h"
#include "tunnel_settings.h"

namespace {

// The relay's lines exist only where the log has a file: a folder of this run's own, removed
// at the end. The file is started afresh now and then, so a long run does not fill the disk.
std::optional<QString> logFolder()
{
    static QTemporaryDir folder;
    return folder.isValid() ? std::optional<QString>(folder.path()) : std::nullopt;
}

void resetLog()
{
    kelvarn::FileLogger::resetForTests(logFolder);
    kelvarn::FileLogger::setRelayEnabled(true);
}

// Every line of `text` into the log, then the relay asked from a cursor the first byte picks.
void relayLines(std::uint8_t pick, const QByteArray &text)
{
    static unsigned runs = 0;
    if (++runs % 512 == 0)
        resetLog();
    for (const QByteArray &line : text.split('\n'))
        kelvarn::FileLogger::log(QStringLiteral("I"), QString::fromUtf8(line));
    const std::int64_t next = kelvarn::FileLogger::relaySince(0).next;
    const std::int64_t cursor = next - std::int64_t(pick % 16);
    const QByteArray answer = kelvarn::PacketTunnelProvider::answerAppMessage("log:" + QByteArray::number(qlonglong(cursor)));
    if (answer.isNull())
        return; // a line that is not UTF-8
    const auto reply = tv::Json::parse(answer.toStdString(), nullptr, false);
    if (!reply.is_object() || reply.value("next", std::int64_t(-1)) != next || !reply["lines"].is_array()
        || reply["lines"].size() > kelvarn::FileLogger::kRingLines)
        __builtin_trap();
}

// The provider on one end of a socket pair, netextd's end on the other.
struct Dispatch {
    std::unique_ptr<kelvarn::PacketTunnelProvider> provider;
    std::unique_ptr<tv::netext::FramedSocket> service;
    std::int64_t lastReply = -1;
    bool closed = false;

    Dispatch()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            __builtin_trap();
        provider = std::make_unique<kelvarn::PacketTunnelProvider>(fds[0]);
        service = std::make_unique<tv::netext::FramedSocket>(fds[1]);
        service->onMessage = [this](const tv::Json &m) {
            if (m.value("kind", "") == "sleepDone" && m["id"].is_number_integer())
                lastReply = m["id"].get<std::int64_t>();
        };
        service->onClosed = [this](const std::string &) { closed = true; };
    }
};

// One of netextd's messages through the provider's dispatch, then a sleep whose answer shows
// the message has been handled. Starting and stopping are left out: they run the tunnel on a
// worker thread and end the process.
void dispatch(const QByteArray &text)
{
    static int argc = 1;
    static char name[] = "fuzz_kelvarn_messages";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    const auto message = tv::Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string())
        return;
    const std::string kind = message["kind"].get<std::string>();
    if (kind == "startTunnel" || kind == "stopTunnel")
        return;
    static std::unique_ptr<Dispatch> pair;
    static std::int64_t marker = 0;
    if (!pair || pair->closed)
        pair = std::make_unique<Dispatch>();
    if (!pair->service->send(message))
        return;
    const std::int64_t id = ++marker;
    pair->service->send({{"kind", "sleep"}, {"id", id}});
    for (int turn = 0; turn < 1000 && pair->lastReply != id && !pair->closed; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (pair->lastReply != id && !pair->closed)
        __builtin_trap(); // the provider stopped answering
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const bool ready = [] {
        resetLog();
        return true;
    }();
    (void)ready;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 5) {
    case 3:
        relayLines(data[0] / 5, rest);
        break;
    case 4:
        dispatch(rest);
        break;
    case 0: {
        // Either the message's own bytes or a reply object with both members.
        const QByteArray answer = kelvarn::PacketTunnelProvider::answerAppMessage(rest);
        if (answer != rest) {
            const auto reply = tv::Json::parse(answer.toStdString(), nullptr, false);
            if (!reply.is_object() || !reply.contains("next") || !reply.contains("lines"))
                __builtin_trap();
        }
        break;
    }
    case 1: {
        const auto source = tv::Json::parse(rest.toStdString(), nullptr, false, true);
        if (source.is_discarded())
            break;
        const tv::Json *saved = source.is_object() && source.contains("saved") ? &source["saved"] : nullptr;
        try {
            const auto handoff = kelvarn::SystemExtensionHandoff::resolve(&source, saved);
            if (handoff && handoff->config.empty())
                __builtin_trap();
        } catch (const kelvarn::ExtensionError &) {
        }
        break;
    }
    default: {
        const auto options = tv::Json::parse(rest.toStdString(), nullptr, false, true);
        if (!options.is_object())
            break;
        const auto settings = kelvarn::buildTunnelSettings(options);
        const tv::Json wire = settings.toWire();
        for (const char *family : {"ipv4", "ipv6"})
            if (wire.contains(family))
                for (const auto &a : wire[family]["addresses"])
                    if (a["prefix"].get<int>() < 0 || a["prefix"].get<int>() > (family[3] == '4' ? 32 : 128))
                        __builtin_trap();
        (void)settings.describe();
        break;
    }
    }
    return 0;
}
