/*
 * Checks configurations, turns a "tun" inbound into tunnel options, counts forced test failures
 * and builds echo replies. parseConfig() comes first: the other configuration functions take its
 * parsed result, and tunnelOptions() relies on its lists being arrays of objects with a text
 * "type". The failure counts are the only state kept between calls, guarded by a mutex; the rest
 * works on its arguments alone. echoReply() copies a request and edits the copy in place, with the
 * checksum helpers working on big-endian 16-bit words.
 */
#include "engine.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>

namespace solvane {

// Stops at the first problem found. The parsed value is stored before the structure checks, so
// config may already be changed when a reason is returned; use it only when there is none.
std::optional<std::string> parseConfig(const char *text, Json &config)
{
    if (text == nullptr || *text == '\0')
        return "configuration is empty";
    try {
        config = Json::parse(text);
    } catch (const Json::exception &error) {
        return std::string("configuration is not JSON: ") + error.what();
    }
    if (!config.is_object())
        return "configuration is not an object";
    for (const char *list : {"inbounds", "outbounds"}) {
        const auto it = config.find(list);
        // Both lists are optional; one that is absent passes.
        if (it == config.end())
            continue;
        if (!it->is_array())
            return std::string("\"") + list + "\" is not a list";
        for (const auto &entry : *it)
            if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string())
                return std::string("an entry of \"") + list + "\" has no type";
    }
    return std::nullopt;
}

namespace {

// Accepts a single string as a list of one, and a missing key as an empty list. Anything else
// throws std::invalid_argument, which GetTunnelOptions reports as its error.
std::vector<std::string> texts(const Json &inbound, const char *key)
{
    std::vector<std::string> out;
    const auto it = inbound.find(key);
    if (it == inbound.end())
        return out;
    if (it->is_string()) {
        out.push_back(it->get<std::string>());
        return out;
    }
    if (!it->is_array())
        throw std::invalid_argument(std::string("tun: \"") + key + "\" is not a list");
    for (const auto &value : *it) {
        if (!value.is_string())
            throw std::invalid_argument(std::string("tun: \"") + key + "\" holds a non-text");
        out.push_back(value.get<std::string>());
    }
    return out;
}

// A colon occurs in every written IPv6 address and in no IPv4 one, so no full parse is needed. The
// text itself is not checked to be an address.
bool isV6(const std::string &prefix) { return prefix.find(':') != std::string::npos; }

void splitFamilies(const std::vector<std::string> &prefixes, Json &v4, Json &v6)
{
    for (const auto &prefix : prefixes)
        (isV6(prefix) ? v6 : v4).push_back(prefix);
}

} // namespace

// Later "tun" inbounds are ignored once the first is found. With platformDefaults, gaps are
// filled: MTU 9000, automatic routing on, and as DNS server the first IPv4 address without its
// prefix length, so a.b.c.d/30 gives a.b.c.d. A tunnel with only IPv6 addresses gets no default
// DNS server.
std::optional<Json> tunnelOptions(const Json &config, bool platformDefaults)
{
    const auto inbounds = config.find("inbounds");
    if (inbounds == config.end())
        return std::nullopt;
    for (const auto &inbound : *inbounds) {
        if (inbound.value("type", std::string()) != "tun")
            continue;
        Json options = Json::object();
        Json v4 = Json::array(), v6 = Json::array(), r4 = Json::array(), r6 = Json::array();
        splitFamilies(texts(inbound, "address"), v4, v6);
        splitFamilies(texts(inbound, "route_address"), r4, r6);
        // One family is enough; the other is then passed on as an empty list.
        if (v4.empty() && v6.empty())
            throw std::invalid_argument("tun: no address");
        const auto mtu = inbound.find("mtu");
        if (mtu != inbound.end() && !mtu->is_number_integer())
            throw std::invalid_argument("tun: \"mtu\" is not an integer");
        if (mtu != inbound.end())
            options["mtu"] = *mtu;
        else if (platformDefaults)
            options["mtu"] = 9000;
        const auto autoRoute = inbound.find("auto_route");
        // A value that is not a boolean is treated as if it were absent.
        options["autoRoute"] = autoRoute != inbound.end() && autoRoute->is_boolean() ? autoRoute->get<bool>() : platformDefaults;
        options["inet4Address"] = v4;
        options["inet6Address"] = v6;
        // Unlike the addresses, route lists are left out when empty, so their keys appear only
        // when routes were configured.
        if (!r4.empty())
            options["inet4RouteAddress"] = r4;
        if (!r6.empty())
            options["inet6RouteAddress"] = r6;
        // The tunnel's own first address answers DNS inside the tunnel.
        if (const auto dns = inbound.find("dns_server"); dns != inbound.end() && dns->is_string())
            options["dnsServerAddress"] = *dns;
        else if (platformDefaults && !v4.empty())
            options["dnsServerAddress"] = v4[0].get<std::string>().substr(0, v4[0].get<std::string>().find('/'));
        if (const auto proxy = inbound.find("http_proxy"); proxy != inbound.end() && proxy->is_object()) {
            options["httpProxyEnabled"] = proxy->value("enabled", false);
            options["httpProxyServer"] = proxy->value("server", std::string());
            options["httpProxyServerPort"] = proxy->value("server_port", 0);
        }
        return options;
    }
    return std::nullopt;
}

namespace {

struct KnobState {
    std::mutex mutex;
    // The whole configuration text is part of the key, so two different configurations use up
    // their failures separately.
    std::map<std::pair<std::string, std::string>, long> used; // (config, function) -> failures so far
};

KnobState &knobs()
{
    static KnobState s;
    return s;
}

} // namespace

bool TestKnobs::flag(const Json &config, const char *name)
{
    const auto test = config.find("solvane_test");
    return test != config.end() && test->is_object() && test->value(name, false);
}

// With "times" 2, the first two calls find 0 and 1 failures used and fail; the third finds 2 and
// goes on normally. Zero fails no call, and a negative number fails each one. A member that is not
// an object means one failure with the default text.
std::optional<std::string> TestKnobs::failure(const Json &config, const std::string &function)
{
    const auto test = config.find("solvane_test");
    if (test == config.end() || !test->is_object())
        return std::nullopt;
    const auto fail = test->find("fail");
    if (fail == test->end() || !fail->is_object() || !fail->contains(function))
        return std::nullopt;
    const Json &knob = (*fail)[function];
    const long times = knob.is_object() ? knob.value("times", 1L) : 1L;
    const std::string error = knob.is_object() ? knob.value("error", function + " failed (test)") : function + " failed (test)";
    std::lock_guard lock(knobs().mutex);
    // A key seen for the first time starts at 0. The reference points into the shared map, so the
    // lock must be held until the count is raised.
    long &used = knobs().used[{config.dump(), function}];
    if (times >= 0 && used >= times)
        return std::nullopt;
    ++used;
    return error;
}

void TestKnobs::reset()
{
    std::lock_guard lock(knobs().mutex);
    knobs().used.clear();
}

namespace {

// Adds up the data without folding the carries, so a sum can be continued over a second block
// through the last argument. Even 65535 bytes of 0xff stay below 32 bits.
std::uint32_t sumWords(const std::uint8_t *data, std::size_t length, std::uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    return sum;
}

std::uint16_t finish(std::uint32_t sum)
{
    // Folding can itself carry, hence the loop: 0x2fffe becomes 0xfffe + 2 = 0x10000, then 1, and
    // the inverted result is 0xfffe.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void store16(std::uint8_t *at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

} // namespace

std::optional<std::vector<std::uint8_t>> echoReply(const std::uint8_t *packet, std::size_t length)
{
    if (length < 1)
        return std::nullopt;
    const int version = packet[0] >> 4;
    if (version == 4) {
        if (length < 20)
            return std::nullopt;
        // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and a header
        // of 5 * 4 = 20 bytes.
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        const std::size_t total = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
        // The order matters: the ICMP type at packet[header] is read only after the lengths prove
        // it lies inside the packet. Protocol 1 is ICMP and type 8 an echo request.
        if (header < 20 || total < header + 8 || total > length || packet[9] != 1 || packet[header] != 8)
            return std::nullopt;
        if ((packet[6] & 0x3f) != 0 || packet[7] != 0) // fragments are not answered
            return std::nullopt;
        // Copies by the packet's own total length, so bytes that follow it in the buffer are not
        // sent back.
        std::vector<std::uint8_t> reply(packet, packet + total);
        std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
        reply[8] = 64;
        // A checksum covers its own field, so the field must be zero while the sum is made. Here
        // it spans the header only; the ICMP one below spans everything after it.
        store16(&reply[10], 0);
        store16(&reply[10], finish(sumWords(reply.data(), header)));
        reply[header] = 0;
        store16(&reply[header + 2], 0);
        store16(&reply[header + 2], finish(sumWords(reply.data() + header, total - header)));
        return reply;
    }
    if (version == 6) {
        // 40 bytes of fixed header plus the 8 of an echo header.
        if (length < 48)
            return std::nullopt;
        const std::size_t payload = static_cast<std::size_t>(packet[4] << 8 | packet[5]);
        // The next header must be ICMPv6 (58) itself, so a request behind extension headers gets
        // no answer. Type 128 is the echo request, answered with 129.
        if (packet[6] != 58 || payload < 8 || 40 + payload > length || packet[40] != 128)
            return std::nullopt;
        std::vector<std::uint8_t> reply(packet, packet + 40 + payload);
        // Swaps the 16-byte source and destination addresses. IPv6 has no header checksum, so only
        // the ICMPv6 one is made anew.
        std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
        reply[7] = 64;
        reply[40] = 129;
        store16(&reply[42], 0);
        // Pseudo-header: addresses, length, next header.
        std::uint32_t sum = sumWords(reply.data() + 8, 32);
        sum += static_cast<std::uint32_t>(payload >> 16) + static_cast<std::uint32_t>(payload & 0xffff) + 58;
        store16(&reply[42], finish(sumWords(reply.data() + 40, payload, sum)));
        return reply;
    }
    return std::nullopt;
}

} // namespace solvane
