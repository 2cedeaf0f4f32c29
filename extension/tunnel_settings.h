#pragma once
// Tunnel network settings made from the core library's tunnel options: the part of setUpTunnel
// that needs no platform, so it can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace kelvarn {

struct PrefixEntry {
    std::string address;
    int prefix = 0;
};

struct IPv4Route {
    std::string destination;
    std::string subnetMask;
};

struct IPv4Settings {
    std::vector<std::string> addresses;
    std::vector<std::string> subnetMasks;
    std::vector<IPv4Route> includedRoutes;
    std::vector<IPv4Route> excludedRoutes;
};

struct IPv6Route {
    std::string destination;
    int prefixLength = 0;
};

struct IPv6Settings {
    std::vector<std::string> addresses;
    std::vector<int> prefixLengths;
    std::vector<IPv6Route> includedRoutes;
    std::vector<IPv6Route> excludedRoutes;
};

struct DnsSettings {
    std::vector<std::string> servers;
    std::vector<std::string> matchDomains;
    bool matchDomainsNoSearch = false;
};

struct ProxySettings {
    std::string address;
    int port = 0;
    bool httpEnabled = false;
    bool httpsEnabled = false;
};

struct TunnelNetworkSettings {
    std::string tunnelRemoteAddress = "127.0.0.1";
    std::optional<int> mtu;
    std::optional<IPv4Settings> ipv4Settings;
    std::optional<IPv6Settings> ipv6Settings;
    std::optional<DnsSettings> dnsSettings;
    std::optional<ProxySettings> proxySettings;

    // "setUpTunnel: applying network settings (mtu=…, v4=…, v6=…, dns=[…])"
    std::string describe() const;
    // The form netextd takes in a tunnel settings request (netext/provider_protocol.h).
    tv::Json toWire() const;
};

// The dotted netmask of a prefix length (0 to 32).
std::string ipv4Mask(int prefixLength);

// Elements "address/prefix" of the array under `key`; malformed ones, and prefixes outside
// 0..maxPrefix, are skipped. A non-array, or an array with a non-text element, gives nothing.
std::vector<PrefixEntry> prefixEntries(const tv::Json &options, const char *key, int maxPrefix);

std::optional<IPv4Settings> buildIPv4Settings(const tv::Json &options);
std::optional<IPv6Settings> buildIPv6Settings(const tv::Json &options);

// The whole settings of an options object.
TunnelNetworkSettings buildTunnelSettings(const tv::Json &options);

} // namespace kelvarn
