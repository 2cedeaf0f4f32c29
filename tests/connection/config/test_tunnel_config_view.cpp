// The probe view of a configuration: which outbounds are nodes, what each is probed with, and
// how groups resolve to nodes.
#include <gtest/gtest.h>

#include "connection/config/tunnel_config_view.h"
#include "core/json.h"

namespace tv {
namespace {

// The argument has to be the text of the whole outbounds value, brackets included.
Json config(const char *outbounds) { return parseJson(std::string(R"({"outbounds":)") + outbounds + "}"); }

std::vector<std::string> tags(const std::vector<TunnelEndpoint> &nodes)
{
    std::vector<std::string> out;
    for (const auto &n : nodes)
        out.push_back(n.tag);
    return out;
}

// A malformed entry makes the whole parse come back empty instead of being skipped. That covers a
// list of the wrong type, a bare string, a repeated or empty tag, an absent type, and a group
// whose member list is absent or holds something other than strings.
TEST(TunnelConfigView, RefusesMalformedOutbounds)
{
    const char *cases[] = {
        R"({"outbounds":{}})",
        R"({"outbounds":["bare"]})",
        R"({"outbounds":[{"tag":"a","type":"direct"},{"tag":"a","type":"direct"}]})",
        R"({"outbounds":[{"tag":"g","type":"urltest","outbounds":["a",1]}]})",
        R"({"outbounds":[{"tag":"g","type":"selector"}]})",
        R"({"outbounds":[{"tag":"a"}]})",
        R"({"outbounds":[{"tag":"","type":"direct"}]})",
    };
    for (const char *text : cases)
        EXPECT_FALSE(parseTunnelConfig(parseJson(text))) << text;
}

TEST(TunnelConfigView, NodesNeedServerAndPositivePort)
{
    // Entries that do not qualify as nodes are left out without failing the parse. The port must
    // be a positive JSON integer, so 0, "443" and 443.0 all drop out, and the wireguard entry is
    // left out despite having both server and port.
    const auto view = parseTunnelConfig(config(R"([
        {"tag":"direct-out","type":"direct"},
        {"tag":"zero","type":"vless","server":"a.example","server_port":0},
        {"tag":"text","type":"vless","server":"a.example","server_port":"443"},
        {"tag":"real","type":"vless","server":"a.example","server_port":443.0},
        {"tag":"noserver","type":"trojan","server_port":443},
        {"tag":"ok","type":"shadowsocks","server":"b.example","server_port":8388},
        {"tag":"other","type":"wireguard","server":"c.example","server_port":51820},
        {"tag":"g","type":"urltest","outbounds":["ok"]}])"));
    ASSERT_TRUE(view);
    EXPECT_EQ(tags(view->nodes), std::vector<std::string>{"ok"});
    // The position is the zero-based index among all outbounds, not among the nodes: five entries
    // stand before "ok", although it is the first node.
    EXPECT_EQ(view->nodes[0].position, 5);
    EXPECT_EQ(view->nodes[0].port, 8388);
    ASSERT_TRUE(view->group("g"));
    EXPECT_EQ(view->group("g")->type, "urltest");
    EXPECT_FALSE(view->group("direct-out"));
}

TEST(TunnelConfigView, ProbeServerNameAndAlpn)
{
    struct Case {
        const char *server;
        const char *tls; // null: no tls member
        std::optional<std::string> name;
    };
    // TLS must be enabled with a real boolean; the string "true" does not count. A reality or ech
    // member rules out a name even when it is disabled or null, as do insecure set to true and a
    // certificate_path. Otherwise server_name wins, and an absent or empty one falls back to the
    // server, unless that is an IP address. A leading digit alone does not make an address, so
    // 1host.example is kept.
    const Case cases[] = {
        {"h.example", nullptr, std::nullopt},
        {"h.example", R"({"enabled":false,"server_name":"s.example"})", std::nullopt},
        {"h.example", R"({"enabled":"true","server_name":"s.example"})", std::nullopt},
        {"h.example", R"({"enabled":true,"server_name":"s.example"})", "s.example"},
        {"h.example", R"({"enabled":true,"server_name":"s.example","insecure":true})", std::nullopt},
        {"h.example", R"({"enabled":true,"server_name":"s.example","reality":{"enabled":false}})", std::nullopt},
        {"h.example", R"({"enabled":true,"ech":null})", std::nullopt},
        {"h.example", R"({"enabled":true,"certificate_path":"/x"})", std::nullopt},
        {"h.example", R"({"enabled":true})", "h.example"},
        {"h.example", R"({"enabled":true,"server_name":""})", "h.example"},
        {"192.0.2.7", R"({"enabled":true})", std::nullopt},
        {"2001:db8::1", R"({"enabled":true})", std::nullopt},
        {"192.0.2.7", R"({"enabled":true,"server_name":"s.example"})", "s.example"},
        {"1host.example", R"({"enabled":true})", "1host.example"},
    };
    for (const Case &c : cases) {
        Json node = {{"tag", "n"}, {"type", "trojan"}, {"server", c.server}};
        if (c.tls)
            node["tls"] = parseJson(c.tls);
        // A null tls is printed as "-", because streaming a null char pointer is undefined
        // behaviour.
        EXPECT_EQ(probeServerName(node, c.server), c.name) << c.server << " " << (c.tls ? c.tls : "-");
    }

    // A single string becomes a list of one and an empty string gives none. Unlike the server
    // name, the list is read even when TLS is disabled.
    const std::pair<const char *, std::vector<std::string>> alpn[] = {
        {R"({"alpn":"h2"})", {"h2"}},
        {R"({"alpn":["h2","http/1.1"]})", {"h2", "http/1.1"}},
        {R"({"alpn":""})", {}},
        {R"({"enabled":false,"alpn":["h2"]})", {"h2"}},
        {R"({})", {}},
    };
    for (const auto &[tls, expected] : alpn)
        EXPECT_EQ(probeAlpn(Json{{"tls", parseJson(tls)}}), expected) << tls;
    // A tls member that is not an object yields an empty list and no error.
    EXPECT_TRUE(probeAlpn(Json{{"tls", "h2"}}).empty());
}

TEST(TunnelConfigView, SameTargetSharesOneKey)
{
    // The key joins server, port and probe name, and leaves the type out. Entry a gets its name
    // from the server and b states the same one, so trojan and vless share a key. Entry c has no
    // TLS, so its last part is empty but the separator stays.
    const auto view = parseTunnelConfig(config(R"([
        {"tag":"a","type":"trojan","server":"h.example","server_port":443,"tls":{"enabled":true}},
        {"tag":"b","type":"vless","server":"h.example","server_port":443,"tls":{"enabled":true,"server_name":"h.example"}},
        {"tag":"c","type":"vless","server":"h.example","server_port":443}])"));
    ASSERT_TRUE(view);
    EXPECT_EQ(endpointKey(view->nodes[0]), "h.example|443|h.example");
    EXPECT_EQ(endpointKey(view->nodes[0]), endpointKey(view->nodes[1]));
    EXPECT_EQ(endpointKey(view->nodes[2]), "h.example|443|");
}

TEST(TunnelConfigView, ResolvesGroupsDepthFirstOnce)
{
    const auto view = parseTunnelConfig(config(R"([
        {"tag":"entry","type":"selector","outbounds":["G","A","loop"]},
        {"tag":"G","type":"urltest","outbounds":["A","B"]},
        {"tag":"loop","type":"selector","outbounds":["entry","C"]},
        {"tag":"A","type":"vmess","server":"a.example","server_port":1},
        {"tag":"B","type":"vmess","server":"b.example","server_port":1},
        {"tag":"C","type":"vmess","server":"c.example","server_port":1}])"));
    ASSERT_TRUE(view);
    // The walk takes G first, giving A and B, then skips the A it already has. Under loop it meets
    // entry again, which adds nothing and ends the cycle, and then finds C.
    EXPECT_EQ(tags(resolveGroupEndpoints(*view, "entry")), (std::vector<std::string>{"A", "B", "C"}));
    // The predicate names groups to leave out with everything below them. Without G, A is still
    // reached as a direct member of entry, while B had no other way in.
    EXPECT_EQ(tags(resolveGroupEndpoints(*view, "entry", [](const std::string &g) { return g == "G"; })),
              (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(resolveGroupEndpoints(*view, "entry", [](const std::string &g) { return g == "entry"; }).empty());
    // A node's tag is not a group, so it resolves to nothing, just like an unknown tag.
    EXPECT_TRUE(resolveGroupEndpoints(*view, "A").empty());
    EXPECT_TRUE(resolveGroupEndpoints(*view, "nothing").empty());
}

TEST(TunnelConfigView, LongGroupChainsDoNotExhaustTheStack)
{
    Json outbounds = Json::array();
    const int depth = 10000;
    // Each group's only member is the next one, so g0 reaches a node only after all 10,000 groups.
    // The last reference, g10000, is the node added after the loop.
    for (int i = 0; i < depth; ++i)
        outbounds.push_back(
            {{"tag", "g" + std::to_string(i)}, {"type", "selector"}, {"outbounds", {"g" + std::to_string(i + 1)}}});
    outbounds.push_back({{"tag", "g" + std::to_string(depth)}, {"type", "socks"}, {"server", "s"}, {"server_port", 1}});
    const auto view = parseTunnelConfig(Json{{"outbounds", outbounds}});
    ASSERT_TRUE(view);
    EXPECT_EQ(tags(resolveGroupEndpoints(*view, "g0")), std::vector<std::string>{"g10000"});
}

} // namespace
} // namespace tv
