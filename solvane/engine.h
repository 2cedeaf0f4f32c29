#pragma once
// Inside of the stand-in core library, kept apart from the C functions so it can be tested.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace solvane {

using Json = nlohmann::ordered_json;

// Parses and checks a configuration; answers the reason it is refused, or none.
std::optional<std::string> parseConfig(const char *text, Json &config);

// Tunnel options (the platform's JSON) of the first "tun" inbound; none when there is none.
// Throws std::invalid_argument for a "tun" inbound that cannot be used.
std::optional<Json> tunnelOptions(const Json &config, bool platformDefaults);

// Forced failures and behaviours for tests, from the configuration's test-only member
// "solvane_test": {"fail": {"<function>": {"error": text, "times": n}}} fails that call n times
// (default once per process for this configuration text), {"needWifiState": true}, and
// {"keepOffTunnel": true}: a started service holds a UDP socket that it has the platform keep off
// the tunnel, as a core's socket to its node.
struct TestKnobs {
    // The error to answer for `function` now, counting this call; none to go on normally.
    static std::optional<std::string> failure(const Json &config, const std::string &function);
    // Whether the flag `name` is true.
    static bool flag(const Json &config, const char *name);
    static void reset();
};

// The answer to an ICMP or ICMPv6 echo request in an IP packet, or none for any other packet.
std::optional<std::vector<std::uint8_t>> echoReply(const std::uint8_t *packet, std::size_t length);

} // namespace solvane
