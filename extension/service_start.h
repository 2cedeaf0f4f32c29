#pragma once
// Creating and starting the one core-library service of a tunnel: options, tunnel settings,
// service, start; the whole sequence is tried up to 10 times with growing pauses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "solvane.h"

namespace kelvarn {

// The core library's calls that the start makes; tests put fakes in their place.
struct CoreLibrary {
    char *(*getTunnelOptions)(const char *, int32_t, char **) = ::GetTunnelOptions;
    void (*freeString)(char *) = ::FreeString;
    int64_t (*newService)(const char *, int32_t, PlatformInterface *) = ::NewService;
    char *(*getLastError)() = ::LibsolvaneGetLastError;
    char *(*serviceStart)(int64_t) = ::ServiceStart;
    char *(*serviceClose)(int64_t) = ::ServiceClose;
    bool (*needWifiState)(int64_t) = ::ServiceNeedWIFIState;
};

struct ServiceStarter {
    static constexpr int kAttempts = 10;
    static constexpr std::chrono::milliseconds kPauseStep{500};

    CoreLibrary core;
    std::function<int32_t(const std::string &optionsJson)> setUpTunnel;
    PlatformInterface *record = nullptr;
    // Pauses between attempts (a virtual clock in tests).
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const QString &)> log;

    // Answers the running service's identifier; throws the last attempt's ExtensionError.
    int64_t start(const std::string &config) const;

private:
    int64_t attempt(const std::string &config) const;
};

} // namespace kelvarn
