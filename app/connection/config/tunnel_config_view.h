#pragma once
// A compact view of a tunnel configuration for node probing and ordering: the probeable nodes
// with what to probe them with, and the selector and urltest groups with their members.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/json.h"

namespace tv {

struct TunnelEndpoint {
    std::string tag;
    std::string server;                    // host name or IP literal, never empty
    std::int64_t port = 0;                 // at least 1
    std::optional<std::string> serverName; // none: the probe is TCP only
    std::vector<std::string> alpn;
    int position = 0; // index in `outbounds`
};

struct TunnelGroup {
    std::string tag;
    std::string type; // "selector" or "urltest"
    std::vector<std::string> members;
};

struct ParsedTunnelConfig {
    std::vector<TunnelEndpoint> nodes; // in the order of `outbounds`
    std::map<std::string, TunnelEndpoint> nodesByTag;
    std::vector<TunnelGroup> groups;               // in the order of `outbounds`
    std::map<std::string, std::size_t> groupIndex; // tag -> index in `groups`

    const TunnelGroup *group(const std::string &tag) const;
    const TunnelEndpoint *node(const std::string &tag) const;
};

bool isProbeableNodeType(std::string_view type);
bool isGroupType(std::string_view type);

// None when `outbounds` is not a list, or an entry is not an object with a non-empty text tag
// and a text type, a tag repeats, or a group's members are not all texts.
std::optional<ParsedTunnelConfig> parseTunnelConfig(const Json &config);
// None also when the text does not decode.
std::optional<ParsedTunnelConfig> parseEncodedTunnelConfig(const QString &encoded);

// The TLS server name to probe with; none for TCP only (no TLS, insecure, pinned or special
// certificates, or an IP literal without a name).
std::optional<std::string> probeServerName(const Json &outbound, const std::string &server);
std::vector<std::string> probeAlpn(const Json &outbound);

// Every node reachable from the entry group, once each, in the order of first reach; groups for
// which `skip` answers true are not entered (the entry included). Empty when `entry` is no group.
std::vector<TunnelEndpoint> resolveGroupEndpoints(const ParsedTunnelConfig &config, const std::string &entry,
                                                  const std::function<bool(const std::string &)> &skip = {});

// "server|port|serverName": nodes with the same key share probe results.
std::string endpointKey(const TunnelEndpoint &endpoint);

} // namespace tv
