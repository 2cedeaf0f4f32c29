/*
 * Checks how the JSON options of the core become tunnel network settings. Address texts are parsed
 * into address and prefix, buildTunnelSettings assembles the parts from them, and the result is
 * compared both as its log description and as its wire form. Values of the wrong kind are ignored
 * or replaced by defaults rather than reported as errors.
 */
#include <gtest/gtest.h>

#include "tunnel_settings.h"

using namespace kelvarn;
using tv::Json;

TEST(TunnelSettings, Ipv4Mask)
{
    // The prefix counts the leading one bits: 23 leaves seven in the third octet, which gives 254.
    // The ends 0 and 32 matter because shifting a 32-bit value by 32 is undefined in C++.
    const std::pair<int, const char *> cases[] = {
        {0, "0.0.0.0"},        {1, "128.0.0.0"},        {8, "255.0.0.0"},        {23, "255.255.254.0"},
        {24, "255.255.255.0"}, {30, "255.255.255.252"}, {32, "255.255.255.255"},
    };
    for (const auto &[prefix, mask] : cases)
        EXPECT_EQ(ipv4Mask(prefix), mask) << prefix;
}

TEST(TunnelSettings, PrefixTexts)
{
    const Json options = {{"inet4Address",
                           {"10.0.0.1/24", "/10.0.0.2//30/", "10.0.0.3", "10.0.0.4/24/1", "10.0.0.5/x", "10.0.0.6/+16",
                            "10.0.0.7/-1", "10.0.0.8/33", "10.0.0.9/32", "10.0.0.10/0"}},
                          {"inet6Address", {"fd00::1/128", "fd00::2/129", "fd00::3/64"}},
                          {"mixed", {"10.0.0.1/24", 5}}};
    std::vector<std::pair<std::string, int>> v4;
    for (const auto &e : prefixEntries(options, "inet4Address", 32))
        v4.emplace_back(e.address, e.prefix);
    // Out-of-range prefixes are skipped like any other malformed entry.
    EXPECT_EQ(v4,
              (std::vector<std::pair<std::string, int>>{
                  {"10.0.0.1", 24}, {"10.0.0.2", 30}, {"10.0.0.6", 16}, {"10.0.0.9", 32}, {"10.0.0.10", 0}}));
    std::vector<std::pair<std::string, int>> v6;
    for (const auto &e : prefixEntries(options, "inet6Address", 128))
        v6.emplace_back(e.address, e.prefix);
    EXPECT_EQ(v6, (std::vector<std::pair<std::string, int>>{{"fd00::1", 128}, {"fd00::3", 64}}));
    // One element that is not a string discards the whole list, whereas a malformed string costs
    // only itself.
    EXPECT_TRUE(prefixEntries(options, "mixed", 32).empty());
    // A lone string is not taken as a list of one.
    EXPECT_TRUE(prefixEntries(Json{{"inet4Address", "10.0.0.1/24"}}, "inet4Address", 32).empty());
}

TEST(TunnelSettings, OptionsTable)
{
    // Addresses, routes and DNS count only when autoRoute is the boolean true, while mtu is read
    // regardless. An mtu of 1400.0 becomes 1400, but the text "9000" falls back to 1500. With an
    // address but no route list, the IPv4 default route is used; routes without an address produce
    // no family at all. The IPv4 exclusions are the same with and without explicit routes.
    const struct {
        const char *name;
        Json options;
        const char *description;
        // Parts that are not set are left out of the wire form altogether, not written as null.
        Json wire;
    } cases[] = {
        {"empty",
         Json::object(),
         "setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])",
         {{"mtu", 1500}}},
        {"no autoRoute",
         {{"mtu", 9000}, {"inet4Address", {"172.19.0.1/30"}}, {"dnsServerAddress", "1.1.1.1"}},
         "setUpTunnel: applying network settings (mtu=9000, v4=false, v6=false, dns=[])",
         {{"mtu", 9000}}},
        {"mtu of another kind",
         {{"mtu", "9000"}, {"autoRoute", "true"}},
         "setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])",
         {{"mtu", 1500}}},
        {"v4 default route",
         {{"autoRoute", true}, {"inet4Address", {"172.19.0.1/30"}}, {"dnsServerAddress", "172.19.0.2"}},
         "setUpTunnel: applying network settings (mtu=1500, v4=true, v6=false, dns=[\"172.19.0.2\"])",
         {{"ipv4",
           {{"addresses", {{{"address", "172.19.0.1"}, {"prefix", 30}}}},
            {"includedRoutes", {{{"destination", "0.0.0.0"}, {"prefix", 0}}}},
            {"excludedRoutes", {{{"destination", "17.0.0.0"}, {"prefix", 8}}, {{"destination", "224.0.0.0"}, {"prefix", 4}}}}}},
          {"dns", {{"servers", {"172.19.0.2"}}, {"searchDomains", Json::array()}}},
          {"mtu", 1500}}},
        {"both families with routes",
         {{"autoRoute", true},
          {"mtu", 1400.0},
          {"dnsServerAddress", ""},
          {"inet4Address", {"10.1.0.1/16"}},
          {"inet4RouteAddress", {"10.2.0.0/16", "bad"}},
          {"inet6Address", {"fdfe::1/126"}},
          {"inet6RouteAddress", {"2000::/3"}}},
         "setUpTunnel: applying network settings (mtu=1400, v4=true, v6=true, dns=[])",
         {{"ipv4",
           {{"addresses", {{{"address", "10.1.0.1"}, {"prefix", 16}}}},
            {"includedRoutes", {{{"destination", "10.2.0.0"}, {"prefix", 16}}}},
            {"excludedRoutes", {{{"destination", "17.0.0.0"}, {"prefix", 8}}, {{"destination", "224.0.0.0"}, {"prefix", 4}}}}}},
          {"ipv6",
           {{"addresses", {{{"address", "fdfe::1"}, {"prefix", 126}}}},
            {"includedRoutes", {{{"destination", "2000::"}, {"prefix", 3}}}},
            {"excludedRoutes", {{{"destination", "ff00::"}, {"prefix", 8}}}}}},
          {"mtu", 1400}}},
        {"routes without addresses",
         {{"autoRoute", true}, {"inet4RouteAddress", {"10.2.0.0/16"}}},
         "setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])",
         {{"mtu", 1500}}},
    };
    for (const auto &c : cases) {
        const auto settings = buildTunnelSettings(c.options);
        // Checked on the struct because the wire form does not carry it.
        EXPECT_EQ(settings.tunnelRemoteAddress, "127.0.0.1") << c.name;
        EXPECT_EQ(settings.describe(), c.description) << c.name;
        EXPECT_EQ(settings.toWire(), c.wire) << c.name << ": " << settings.toWire().dump();
    }
}

TEST(TunnelSettings, DnsAndProxy)
{
    // DNS needs autoRoute but no address of either family.
    const auto dns = buildTunnelSettings({{"autoRoute", true}, {"dnsServerAddress", "8.8.8.8"}});
    ASSERT_TRUE(dns.dnsSettings);
    // The match fields are also missing from the wire form, so only this test covers them.
    EXPECT_EQ(dns.dnsSettings->matchDomains, std::vector<std::string>{""});
    EXPECT_TRUE(dns.dnsSettings->matchDomainsNoSearch);

    // The proxy does not depend on autoRoute. Without server and port it is still created, with an
    // empty address and port 0, and the one flag turns on both HTTP and HTTPS.
    const auto bare = buildTunnelSettings({{"httpProxyEnabled", true}});
    ASSERT_TRUE(bare.proxySettings);
    EXPECT_EQ(bare.proxySettings->address, "");
    EXPECT_EQ(bare.proxySettings->port, 0);
    EXPECT_TRUE(bare.proxySettings->httpEnabled && bare.proxySettings->httpsEnabled);

    const auto set =
        buildTunnelSettings({{"httpProxyEnabled", true}, {"httpProxyServer", "127.0.0.1"}, {"httpProxyServerPort", 8080}});
    EXPECT_EQ(set.proxySettings->address, "127.0.0.1");
    EXPECT_EQ(set.proxySettings->port, 8080);
    // The number 1 does not pass for true.
    EXPECT_FALSE(buildTunnelSettings({{"httpProxyEnabled", 1}}).proxySettings);
}
