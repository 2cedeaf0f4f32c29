/*
 * Reads a configuration into a view of groups and nodes, and works out from it which endpoints a
 * group leads to. parseEncodedTunnelConfig decodes the text and hands it to parseTunnelConfig,
 * which indexes both kinds by tag and fills a node's TLS details through probeServerName and
 * probeAlpn. resolveGroupEndpoints needs only the finished view and follows tags through its group
 * and node lookups.
 */
#include "connection/config/tunnel_config_view.h"

#include <set>

#include "connection/config/tunnel_config_codec.h"

namespace tv {

namespace {

bool isTrue(const Json *value) { return value && value->is_boolean() && value->get<bool>(); }

bool isNonEmptyText(const Json *value) { return value && value->is_string() && !value->get_ref<const std::string &>().empty(); }

bool isIpLiteral(const std::string &server)
{
    // A colon is taken as the sign of an IPv6 address, since host names have none. Otherwise
    // digits and dots alone decide; the number of parts and their ranges are not checked.
    if (server.find(':') != std::string::npos)
        return true;
    if (server.empty())
        return false;
    for (const char c : server) {
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

const TunnelGroup *ParsedTunnelConfig::group(const std::string &tag) const
{
    // The index stores positions rather than pointers, so it holds while `groups` grows. The
    // returned pointer belongs to the view and lasts no longer than it.
    const auto it = groupIndex.find(tag);
    return it == groupIndex.end() ? nullptr : &groups[it->second];
}

const TunnelEndpoint *ParsedTunnelConfig::node(const std::string &tag) const
{
    const auto it = nodesByTag.find(tag);
    return it == nodesByTag.end() ? nullptr : &it->second;
}

bool isProbeableNodeType(std::string_view type)
{
    static constexpr std::string_view kTypes[] = {"anytls",      "trojan",    "vless", "vmess",
                                                  "shadowsocks", "shadowtls", "http",  "socks"};
    for (const auto t : kTypes) {
        if (t == type)
            return true;
    }
    return false;
}

bool isGroupType(std::string_view type) { return type == "selector" || type == "urltest"; }

std::optional<ParsedTunnelConfig> parseTunnelConfig(const Json &config)
{
    if (!config.is_object())
        return std::nullopt;
    const Json *outbounds = jsonFind(config, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return std::nullopt;

    ParsedTunnelConfig view;
    std::set<std::string> seen;
    int index = 0;
    for (const Json &entry : *outbounds) {
        // Counts every entry of the list, not just nodes: a node after two groups has position 2.
        const int position = index++;
        if (!entry.is_object())
            return std::nullopt;
        const Json *tag = jsonFind(entry, "tag");
        const Json *type = jsonFind(entry, "type");
        if (!isNonEmptyText(tag) || !type || !type->is_string())
            return std::nullopt;
        const std::string &tagText = tag->get_ref<const std::string &>();
        const std::string &typeText = type->get_ref<const std::string &>();
        // A repeated tag refuses the whole configuration, so the emplace calls below never meet an
        // existing key.
        if (!seen.insert(tagText).second)
            return std::nullopt;

        if (isGroupType(typeText)) {
            const Json *members = jsonFind(entry, "outbounds");
            if (!members || !members->is_array())
                return std::nullopt;
            TunnelGroup group{tagText, typeText, {}};
            group.members.reserve(members->size());
            for (const Json &m : *members) {
                if (!m.is_string())
                    return std::nullopt;
                group.members.push_back(m.get<std::string>());
            }
            // The size before the push is the index the new group is about to get.
            view.groupIndex.emplace(tagText, view.groups.size());
            view.groups.push_back(std::move(group));
        } else if (isProbeableNodeType(typeText)) {
            const Json *server = jsonFind(entry, "server");
            const Json *port = jsonFind(entry, "server_port");
            // Such a node is left out without refusing the configuration. A group may still name
            // it; resolveGroupEndpoints then finds neither group nor node and passes over it.
            if (!isNonEmptyText(server) || !port || !isJsonInt64(*port) || port->get<std::int64_t>() <= 0)
                continue;
            TunnelEndpoint node;
            node.tag = tagText;
            node.server = server->get<std::string>();
            node.port = port->get<std::int64_t>();
            node.serverName = probeServerName(entry, node.server);
            node.alpn = probeAlpn(entry);
            node.position = position;
            // The map gets its copy first, because the next line moves the node away.
            view.nodesByTag.emplace(tagText, node);
            view.nodes.push_back(std::move(node));
        }
    }
    return view;
}

std::optional<ParsedTunnelConfig> parseEncodedTunnelConfig(const QString &encoded)
{
    // Only decoding failures become an empty result; other exceptions reach the caller.
    try {
        return parseTunnelConfig(decodeTunnelConfig(encoded));
    } catch (const TunnelConfigDecodeError &) {
        return std::nullopt;
    }
}

std::optional<std::string> probeServerName(const Json &outbound, const std::string &server)
{
    const Json *tls = outbound.is_object() ? jsonFind(outbound, "tls") : nullptr;
    if (!tls || !tls->is_object() || !isTrue(jsonFind(*tls, "enabled")))
        return std::nullopt;
    if (isTrue(jsonFind(*tls, "insecure")))
        return std::nullopt;
    // The presence of a key is enough, whatever its value: "reality" set to false also yields no
    // name.
    for (const char *key : {"certificate", "certificate_path", "certificate_public_key_sha256", "reality", "ech"}) {
        if (tls->contains(key))
            return std::nullopt;
    }
    // An explicit name wins even when the server is an IP address. Without one, a host name stands
    // for itself and an address gives nothing.
    if (const Json *name = jsonFind(*tls, "server_name"); isNonEmptyText(name))
        return name->get<std::string>();
    if (isIpLiteral(server))
        return std::nullopt;
    return server;
}

std::vector<std::string> probeAlpn(const Json &outbound)
{
    const Json *tls = outbound.is_object() ? jsonFind(outbound, "tls") : nullptr;
    if (!tls || !tls->is_object())
        return {};
    const Json *alpn = jsonFind(*tls, "alpn");
    if (!alpn)
        return {};
    std::vector<std::string> out;
    // A list keeps its order and each item its text form; a single text such as "h2" becomes a
    // list of one. The "enabled" flag is not consulted here.
    if (alpn->is_array()) {
        for (const Json &item : *alpn)
            out.push_back(textForm(item));
    } else if (isNonEmptyText(alpn)) {
        out.push_back(alpn->get<std::string>());
    }
    return out;
}

std::vector<TunnelEndpoint> resolveGroupEndpoints(const ParsedTunnelConfig &config, const std::string &entry,
                                                  const std::function<bool(const std::string &)> &skip)
{
    std::vector<TunnelEndpoint> out;
    // The tag of a node gives an empty list too; only a group can be resolved.
    if (!config.group(entry))
        return out;
    std::set<std::string> visited;
    std::set<std::string> collected;
    // An explicit stack of (group, next member index): deep group chains must not exhaust the
    // call stack.
    std::vector<std::pair<const TunnelGroup *, std::size_t>> stack;
    const auto enter = [&](const std::string &tag) {
        if (const TunnelGroup *group = config.group(tag)) {
            // Marking a group on first entry ends cycles and means `skip` is asked at most once
            // per tag. A skipped group adds nothing itself, but its nodes can still come in
            // through another group.
            if (!visited.insert(tag).second)
                return;
            if (skip && skip(tag))
                return;
            stack.emplace_back(group, 0);
        } else if (const TunnelEndpoint *node = config.node(tag)) {
            if (collected.insert(tag).second)
                out.push_back(*node);
        }
    };
    enter(entry);
    while (!stack.empty()) {
        // Members are followed depth first in list order: with A listing n1, B, n3 and B listing
        // n2, n1, the result is n1, n2, n3, as the second n1 is already collected.
        auto &[group, next] = stack.back();
        if (next >= group->members.size()) {
            stack.pop_back();
            continue;
        }
        const std::string &tag = group->members[next++];
        enter(tag); // may grow the stack; the reference above is not used afterwards
    }
    return out;
}

std::string endpointKey(const TunnelEndpoint &endpoint)
{
    // An absent server name leaves the last part empty, as in "h|443|". Tag and ALPN are not part
    // of the key, so nodes differing only in those share one.
    return endpoint.server + "|" + std::to_string(endpoint.port) + "|" + endpoint.serverName.value_or(std::string());
}

} // namespace tv
