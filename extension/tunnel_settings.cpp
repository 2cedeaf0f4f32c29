/*
 * Turns the options object into tunnel settings, and settings into the JSON sent on the wire.
 * buildTunnelSettings reads single values through small helpers that treat an absent or wrongly
 * typed member as not given, and address and route lists through prefixEntries. An IPv4 prefix
 * length is stored as a dotted mask and counted back into a number by toWire, while an IPv6 one
 * stays a number throughout. The functions keep no state between calls.
 */
#include "tunnel_settings.h"

#include <bit>
#include <charconv>

namespace kelvarn {

namespace {

// Takes a whole number even when it is written as a fraction: 1400.0 gives 1400, while 1400.5 and
// the text "1400" give nothing.
std::optional<std::int64_t> integerMember(const tv::Json &options, const char *key)
{
    const auto it = options.find(key);
    if (it == options.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // The range test below is a negated "inside" test, so NaN, for which both comparisons are
    // false, is refused as well.
    const double value = it->get<double>();
    // Out of range the conversion below would be undefined.
    if (!(value > -9.2e18 && value < 9.2e18) || value != static_cast<double>(static_cast<std::int64_t>(value)))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool boolMember(const tv::Json &options, const char *key)
{
    const auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string textMember(const tv::Json &options, const char *key)
{
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole text must be digits after an optional sign: "24" and "+24" give 24, while "24x", " 24"
// and a lone "-" give nothing. A number too large for long long is refused by from_chars.
std::optional<long long> decimalInteger(const std::string &text)
{
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    long long value = 0;
    // from_chars reads a leading minus but not a plus, so the plus is stepped over by hand. The
    // text is not empty here, which makes text[0] valid.
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int maskPrefix(const std::string &mask)
{
    std::uint32_t bits = 0;
    int octets = 0;
    const char *p = mask.data();
    const char *end = mask.data() + mask.size();
    while (p < end && octets < 4) {
        unsigned value = 0;
        const auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc() || value > 255)
            return 0;
        bits = (bits << 8) | value;
        ++octets;
        p = next < end && *next == '.' ? next + 1 : next;
    }
    return octets == 4 ? std::popcount(bits) : 0;
}

} // namespace

std::string ipv4Mask(int prefixLength)
{
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined. Prefix 20
    // shifts by 12, giving 0xfffff000, which is written as 255.255.240.0. Values outside 0 to 32
    // are clamped to the nearer end.
    const std::uint32_t mask = prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xffffffffu : ~0u << (32 - prefixLength);
    return std::to_string(mask >> 24) + '.' + std::to_string((mask >> 16) & 0xff) + '.' + std::to_string((mask >> 8) & 0xff) + '.'
        + std::to_string(mask & 0xff);
}

std::vector<PrefixEntry> prefixEntries(const tv::Json &options, const char *key, int maxPrefix)
{
    std::vector<PrefixEntry> entries;
    const auto it = options.find(key);
    if (it == options.end() || !it->is_array())
        return entries;
    // Checked in a pass of its own so that one non-text element discards the whole list wherever
    // it stands. It also makes the get_ref in the next loop valid.
    for (const auto &element : *it)
        if (!element.is_string())
            return {};
    for (const auto &element : *it) {
        const auto &text = element.get_ref<const std::string &>();
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto slash = text.find('/', start);
            const auto stop = slash == std::string::npos ? text.size() : slash;
            if (stop > start)
                pieces.push_back(text.substr(start, stop - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        if (pieces.size() != 2)
            continue;
        const auto prefix = decimalInteger(pieces[1]);
        // A prefix the family cannot have would give the platform a nonsense mask.
        if (!prefix || *prefix < 0 || *prefix > maxPrefix)
            continue;
        // Only the prefix has been checked; the address text is passed on as it came.
        entries.push_back({pieces[0], static_cast<int>(*prefix)});
    }
    return entries;
}

std::optional<IPv4Settings> buildIPv4Settings(const tv::Json &options)
{
    const auto addresses = prefixEntries(options, "inet4Address", 32);
    if (addresses.empty())
        return std::nullopt;
    IPv4Settings settings;
    // The two lists run in parallel: toWire looks up the mask of an address by its index, so they
    // must grow together.
    for (const auto &entry : addresses) {
        settings.addresses.push_back(entry.address);
        settings.subnetMasks.push_back(ipv4Mask(entry.prefix));
    }
    for (const auto &entry : prefixEntries(options, "inet4RouteAddress", 32))
        settings.includedRoutes.push_back({entry.address, ipv4Mask(entry.prefix)});
    if (settings.includedRoutes.empty())
        settings.includedRoutes.push_back({"0.0.0.0", "0.0.0.0"});
    settings.excludedRoutes = {{"17.0.0.0", "255.0.0.0"}, {"224.0.0.0", "240.0.0.0"}};
    return settings;
}

// Follows the IPv4 builder, but keeps prefix lengths as numbers; routes are not read unless there
// is a usable address.
std::optional<IPv6Settings> buildIPv6Settings(const tv::Json &options)
{
    const auto addresses = prefixEntries(options, "inet6Address", 128);
    if (addresses.empty())
        return std::nullopt;
    IPv6Settings settings;
    for (const auto &entry : addresses) {
        settings.addresses.push_back(entry.address);
        settings.prefixLengths.push_back(entry.prefix);
    }
    for (const auto &entry : prefixEntries(options, "inet6RouteAddress", 128))
        settings.includedRoutes.push_back({entry.address, entry.prefix});
    if (settings.includedRoutes.empty())
        settings.includedRoutes.push_back({"::", 0});
    settings.excludedRoutes = {{"ff00::", 8}};
    return settings;
}

TunnelNetworkSettings buildTunnelSettings(const tv::Json &options)
{
    TunnelNetworkSettings settings;
    settings.mtu = static_cast<int>(integerMember(options, "mtu").value_or(1500));
    // Without autoRoute set to true, DNS and both address families stay unset, and only the MTU
    // and perhaps the proxy are passed on.
    if (boolMember(options, "autoRoute")) {
        const std::string dns = textMember(options, "dnsServerAddress");
        if (!dns.empty())
            settings.dnsSettings = DnsSettings{{dns}, {""}, true};
        settings.ipv4Settings = buildIPv4Settings(options);
        settings.ipv6Settings = buildIPv6Settings(options);
    }
    // The proxy does not depend on autoRoute. One server and port serve both HTTP and HTTPS, and a
    // missing port becomes 0.
    if (boolMember(options, "httpProxyEnabled"))
        settings.proxySettings =
            ProxySettings{textMember(options, "httpProxyServer"),
                          static_cast<int>(integerMember(options, "httpProxyServerPort").value_or(0)), true, true};
    return settings;
}

std::string TunnelNetworkSettings::describe() const
{
    std::string servers;
    if (dnsSettings)
        for (const auto &server : dnsSettings->servers)
            servers += (servers.empty() ? "\"" : ", \"") + server + "\"";
    // An unset MTU is shown as 0, and an address family only as present or not.
    return "setUpTunnel: applying network settings (mtu=" + std::to_string(mtu.value_or(0))
        + ", v4=" + (ipv4Settings ? "true" : "false") + ", v6=" + (ipv6Settings ? "true" : "false") + ", dns=[" + servers + "])";
}

// Parts that are not set get no key at all, rather than a null value.
tv::Json TunnelNetworkSettings::toWire() const
{
    tv::Json wire = tv::Json::object();
    // Shared by both families. The callers supply the two prefix lookups, one by address index and
    // one by route, because IPv4 has to convert a mask where IPv6 already holds a number.
    auto family = [](const auto &addresses, auto prefixOf, const auto &included, const auto &excluded, auto routePrefix) {
        tv::Json out = tv::Json::object();
        out["addresses"] = tv::Json::array();
        for (std::size_t i = 0; i < addresses.size(); ++i)
            out["addresses"].push_back({{"address", addresses[i]}, {"prefix", prefixOf(i)}});
        // Pointers keep the route lists from being copied into the pairs. An empty list is still
        // written, as an empty array.
        for (const auto &[name, routes] : {std::pair{"includedRoutes", &included}, std::pair{"excludedRoutes", &excluded}}) {
            out[name] = tv::Json::array();
            for (const auto &route : *routes)
                out[name].push_back({{"destination", route.destination}, {"prefix", routePrefix(route)}});
        }
        return out;
    };
    if (ipv4Settings) {
        const auto &v4 = *ipv4Settings;
        wire["ipv4"] = family(
            v4.addresses, [&](std::size_t i) { return maskPrefix(v4.subnetMasks[i]); }, v4.includedRoutes, v4.excludedRoutes,
            [](const IPv4Route &r) { return maskPrefix(r.subnetMask); });
    }
    if (ipv6Settings) {
        const auto &v6 = *ipv6Settings;
        wire["ipv6"] = family(
            v6.addresses, [&](std::size_t i) { return v6.prefixLengths[i]; }, v6.includedRoutes, v6.excludedRoutes,
            [](const IPv6Route &r) { return r.prefixLength; });
    }
    if (dnsSettings)
        wire["dns"] = {{"servers", dnsSettings->servers}, {"searchDomains", tv::Json::array()}};
    if (mtu)
        wire["mtu"] = *mtu;
    if (proxySettings)
        wire["proxy"] = {{"address", proxySettings->address},
                         {"port", proxySettings->port},
                         {"http", proxySettings->httpEnabled},
                         {"https", proxySettings->httpsEnabled}};
    return wire;
}

} // namespace kelvarn
