// Fuzz target for what reaches the provider from outside: provider messages, the hand-over
// and the core library's tunnel options. The first byte picks which one the rest is.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <QByteArray>

#include "extension_error.h"
#include "file_logger.h"
#include "packet_tunnel_provider.h"
#include "system_extension_handoff.h"
#include "tunnel_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const bool ready = [] {
        kelvarn::FileLogger::resetForTests([] { return std::optional<QString>(); });
        return true;
    }();
    (void)ready;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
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
