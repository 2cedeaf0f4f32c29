#include "service_start.h"

#include <unistd.h>

#include "extension_error.h"

namespace kelvarn {

namespace {

std::string takeText(const CoreLibrary &core, char *text)
{
    std::string copy(text);
    core.freeString(text);
    return copy;
}

// What the core's text says beyond the call's name: a core that names the call itself is not
// named twice.
std::string reasonOf(const std::string &call, const std::string &text)
{
    const std::string prefix = call + ": ";
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

} // namespace

int64_t ServiceStarter::attempt(const std::string &config) const
{
    char *options = nullptr;
    if (char *error = core.getTunnelOptions(config.c_str(), 1, &options))
        throw ExtensionError("GetTunnelOptions: " + reasonOf("GetTunnelOptions", takeText(core, error)));
    if (!options)
        throw ExtensionError("GetTunnelOptions returned no options");
    const std::string optionsJson = takeText(core, options);

    const int32_t fd = setUpTunnel(optionsJson);
    if (fd < 0)
        throw ExtensionError("setUpTunnel returned " + std::to_string(fd));

    const int64_t id = core.newService(config.c_str(), fd, record);
    if (id < 1) {
        // Nothing took the descriptor: left open it would keep this attempt's device alive.
        ::close(fd);
        char *last = core.getLastError();
        const std::string reason = last ? takeText(core, last) : std::string("unknown error");
        throw ExtensionError("NewService returned " + std::to_string(id) + ": " + reasonOf("NewService", reason));
    }
    if (char *error = core.serviceStart(id)) {
        const std::string text = takeText(core, error);
        // A created service that did not start still holds the tunnel descriptor and its
        // threads; close it so the next attempt starts clean.
        if (char *closeError = core.serviceClose(id))
            core.freeString(closeError);
        throw ExtensionError("ServiceStart: " + reasonOf("ServiceStart", text));
    }
    return id;
}

int64_t ServiceStarter::start(const std::string &config) const
{
    for (int k = 1;; ++k) {
        try {
            const int64_t id = attempt(config);
            log(QStringLiteral("Service started successfully after %1 attempt(s)").arg(k));
            return id;
        } catch (const ExtensionError &error) {
            if (k == kAttempts) {
                log(QStringLiteral("All %1 attempts failed").arg(kAttempts));
                throw;
            }
            log(QStringLiteral("Attempt %1/%2 failed: %3, retrying...")
                    .arg(k)
                    .arg(kAttempts)
                    .arg(QString::fromStdString(error.description())));
            const auto pause = kPauseStep * k;
            log(QStringLiteral("Waiting %1ms before attempt %2/%3").arg(pause.count()).arg(k + 1).arg(kAttempts));
            sleep(pause);
        }
    }
}

} // namespace kelvarn
