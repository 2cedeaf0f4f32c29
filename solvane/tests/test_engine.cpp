// Tunnel options, echo answers and the service life cycle of the stand-in core library.
#include "engine.h"
#include "solvane.h"

#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using solvane::Json;

// Pins down how the first layer turns a parsed configuration into option fields: a result, an
// empty optional when there is no tunnel, or an exception when the tun entry is unusable. Whole
// objects are compared, so an extra or missing key fails as well as a wrong value.
TEST(SolvaneTunnelOptions, FromTheTunInbound)
{
    // The "mixed" entry stands first on purpose: the tun inbound has to be found by its type, not
    // by its position in the list.
    const Json config = {{"inbounds",
                          {{{"type", "mixed"}},
                           {{"type", "tun"},
                            {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
                            {"route_address", {"10.0.0.0/8"}},
                            {"mtu", 1400},
                            {"auto_route", true}}}}};
    const auto options = solvane::tunnelOptions(config, true);
    ASSERT_TRUE(options);
    EXPECT_EQ(*options,
              (Json{{"mtu", 1400},
                    {"autoRoute", true},
                    {"inet4Address", {"172.19.0.1/30"}},
                    {"inet6Address", {"fdfe:dcba:9876::1/126"}},
                    {"inet4RouteAddress", {"10.0.0.0/8"}},
                    {"dnsServerAddress", "172.19.0.1"}}));

    // Without platform defaults nothing is filled in that the inbound leaves open.
    const auto bare = solvane::tunnelOptions({{"inbounds", {{{"type", "tun"}, {"address", "10.9.0.1/24"}}}}}, false);
    // A single text works as "address" just like a list. Both address lists and autoRoute are
    // present even when empty or false, while the MTU and the DNS server stay out.
    EXPECT_EQ(*bare, (Json{{"autoRoute", false}, {"inet4Address", {"10.9.0.1/24"}}, {"inet6Address", Json::array()}}));

    // No tun inbound, or no inbounds at all, is a valid configuration without a tunnel, so it must
    // not throw.
    EXPECT_FALSE(solvane::tunnelOptions({{"inbounds", {{{"type", "mixed"}}}}}, true));
    EXPECT_FALSE(solvane::tunnelOptions(Json::object(), true));
    // Once a tun inbound exists its addresses are mandatory: a missing one, or a number in place
    // of a text, is an error and not "no tunnel".
    EXPECT_THROW(solvane::tunnelOptions({{"inbounds", {{{"type", "tun"}}}}}, true), std::invalid_argument);
    EXPECT_THROW(solvane::tunnelOptions({{"inbounds", {{{"type", "tun"}, {"address", {1}}}}}}, true), std::invalid_argument);
}

// The same outcomes seen through the C boundary, where exceptions become error texts and "no
// tunnel" is a NULL error together with NULL options.
TEST(SolvaneTunnelOptions, ThroughTheCFunction)
{
    const struct {
        const char *config;
        bool hasOptions;
        const char *error;
    } cases[] = {
        {R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"]}]})", true, nullptr},
        {R"({"outbounds":[{"type":"direct"}]})", false, nullptr},
        {"not json", false, "GetTunnelOptions: configuration is not JSON"},
        {R"({"inbounds":{}})", false, "GetTunnelOptions: \"inbounds\" is not a list"},
        {R"({"inbounds":[{"type":"tun"}]})", false, "GetTunnelOptions: tun: no address"},
    };
    for (const auto &c : cases) {
        // Starts as a non-null junk pointer so that the function has to write NULL itself when it
        // fails or finds no tunnel. Left untouched, it would fail the hasOptions check below.
        char *options = reinterpret_cast<char *>(1);
        char *error = GetTunnelOptions(c.config, 1, &options);
        EXPECT_EQ(options != nullptr, c.hasOptions) << c.config;
        EXPECT_EQ(error != nullptr, c.error != nullptr) << c.config;
        if (error && c.error) {
            // Only the beginning is compared (rfind at position 0 is a prefix test), which leaves
            // room for detail after it, such as where the parsing stopped.
            EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << error;
        }
        // Both texts belong to the caller. In each row at least one of them is NULL, which
        // FreeString ignores.
        FreeString(error);
        FreeString(options);
    }
}

namespace {

std::vector<std::uint8_t> ipv4Echo()
{
    // 32 bytes: a 20-byte IPv4 header (0x45 is version 4 with five 4-byte words), then 8 bytes of
    // ICMP header and the payload "ping". Both checksum fields, bytes 10-11 and 22-23, are zero,
    // so a reply with right sums must have computed them and cannot have adjusted the old ones.
    std::vector<std::uint8_t> p = {0x45, 0,  0, 32, 0x12, 0x34, 0x40, 0, 64, 1, 0, 0, 172, 19,  0,   1,
                                   172,  19, 0, 2,  8,    0,    0,    0, 0,  1, 0, 7, 'p', 'i', 'n', 'g'};
    return p;
}

// Internet checksum, used here to verify: over data that includes its own correct checksum field
// the result is 0. `sum` lets the caller put in a pseudo-header first.
std::uint16_t checksum(const std::uint8_t *data, std::size_t length, std::uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    // Carries are folded back into the low 16 bits until none is left: 0x1fffe becomes 0xfffe + 1
    // = 0xffff, whose complement is 0.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

// A reply is the request with its addresses swapped, its type changed and its checksums renewed;
// other packets get no answer.
TEST(SolvaneEcho, AnswersIpv4AndIpv6EchoRequestsOnly)
{
    const auto request = ipv4Echo();
    const auto reply = solvane::echoReply(request.data(), request.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[20], 0); // echo reply
    EXPECT_EQ(std::vector<std::uint8_t>(reply->begin() + 12, reply->begin() + 16), (std::vector<std::uint8_t>{172, 19, 0, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(reply->begin() + 16, reply->begin() + 20), (std::vector<std::uint8_t>{172, 19, 0, 1}));
    EXPECT_EQ(checksum(reply->data(), 20), 0) << "header checksum";
    EXPECT_EQ(checksum(reply->data() + 20, 12), 0) << "ICMP checksum";
    // Identifier, sequence number and payload start at byte 24 and must come back unchanged, since
    // the sender matches replies by them.
    EXPECT_EQ(std::vector<std::uint8_t>(reply->begin() + 24, reply->end()),
              std::vector<std::uint8_t>(request.begin() + 24, request.end()));

    // 40 bytes of IPv6 header and 8 of ICMPv6. The addresses lie in bytes 8-23 and 24-39, so
    // setting the last byte of each gives ::1 and ::2.
    std::vector<std::uint8_t> v6(48, 0);
    v6[0] = 0x60;
    v6[5] = 8;    // payload length
    v6[6] = 58;   // ICMPv6
    v6[23] = 1;   // source ::1
    v6[39] = 2;   // destination ::2
    v6[40] = 128; // echo request
    const auto reply6 = solvane::echoReply(v6.data(), v6.size());
    ASSERT_TRUE(reply6);
    EXPECT_EQ((*reply6)[40], 129);
    EXPECT_EQ((*reply6)[23], 2);
    EXPECT_EQ((*reply6)[39], 1);
    // Unlike ICMP over IPv4, the ICMPv6 checksum also covers a pseudo-header: both addresses, the
    // length 8 and the protocol 58. Here that is 66, plus 2 and 1 from the swapped addresses, 69
    // in all.
    std::uint32_t pseudo = 8 + 58;
    for (int i = 8; i < 40; i += 2)
        pseudo += static_cast<std::uint32_t>((*reply6)[i] << 8 | (*reply6)[i + 1]);
    EXPECT_EQ(checksum(reply6->data() + 40, 8, pseudo), 0) << "ICMPv6 checksum";

    // Three near misses: type 0 is itself a reply, a nonzero fragment offset means that no ICMP
    // header follows the IP header, and 27 bytes are one short of both headers.
    auto notEcho = request;
    notEcho[20] = 0;
    auto fragment = request;
    fragment[7] = 1;
    auto truncated = request;
    truncated.resize(27);
    for (const auto &packet : {notEcho, fragment, truncated})
        EXPECT_FALSE(solvane::echoReply(packet.data(), packet.size()));
}

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::string> monitor;
};
// Global because the platform record has no context pointer, so the plain callback functions need
// a place they can reach by themselves.
Recorder recorder;

void recordLog(const char *text)
{
    // Callbacks arrive on the library's threads, so each access to the lists takes the lock. The
    // text is copied because it is valid only during the call.
    std::lock_guard lock(recorder.mutex);
    recorder.log.emplace_back(text);
}
int32_t recordStart(int64_t id)
{
    std::lock_guard lock(recorder.mutex);
    recorder.monitor.push_back("start " + std::to_string(id));
    return 0;
}
int32_t recordStop(int64_t id)
{
    std::lock_guard lock(recorder.mutex);
    recorder.monitor.push_back("stop " + std::to_string(id));
    return 0;
}

} // namespace

TEST(SolvaneService, LifeCycleAnswersEchoOverTheDescriptor)
{
    {
        // Empties what an earlier run in the same process left behind. The block ends the lock
        // before the service starts; held longer, it would block the callbacks.
        std::lock_guard lock(recorder.mutex);
        recorder.log.clear();
        recorder.monitor.clear();
    }
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one read yields exactly one packet, as on a
    // tunnel descriptor. The library gets pair[0] and the test plays the network stack on pair[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    PlatformInterface platform{};
    platform.writeLog = recordLog;
    platform.startInterfaceMonitor = recordStart;
    platform.stopInterfaceMonitor = recordStop;

    // The library counts a knob's failures per configuration text for the whole process (its
    // own copy of the knobs, out of this program's reach), so each run has a text of its own.
    static int run = 0;
    const std::string text = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"]}],
                            "solvane_test":{"run":)"
        + std::to_string(++run) + R"(,
                                            "fail":{"ServiceStart":{"error":"forced","times":1}}}})";
    const char *config = text.c_str();
    const int64_t first = NewService(config, pair[0], &platform);
    ASSERT_GE(first, 1);
    char *error = ServiceStart(first);
    // No early return: a service left running would log through `platform` after it is gone.
    EXPECT_STREQ(error ? error : "(started)", "forced");
    FreeString(error);
    // A service whose start failed still exists and has to be closed. The descriptor stays usable
    // afterwards, as the next service runs over the same pair[0].
    FreeString(ServiceClose(first));

    const int64_t id = NewService(config, pair[0], &platform);
    EXPECT_EQ(ServiceStart(id), nullptr) << "the knob fails only once";
    const auto request = ipv4Echo();
    ASSERT_EQ(write(pair[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::uint8_t answer[64];
    // Blocks until the service's thread has answered, so no waiting or polling is needed before
    // the checks.
    ASSERT_EQ(read(pair[1], answer, sizeof answer), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(answer[20], 0);

    LibsolvaneUpdateDefaultInterface(id, "eth0", 2, 0, 1);
    LibsolvaneUpdateDefaultInterface(id, "", -1, 0, 0);
    EXPECT_FALSE(ServiceNeedWIFIState(id));
    EXPECT_EQ(ServiceClose(id), nullptr);
    char *again = ServiceClose(id);
    EXPECT_NE(again, nullptr) << "a closed service is gone";
    FreeString(again);

    std::lock_guard lock(recorder.mutex);
    // Exact list: the monitor is started and stopped once, for the second service only. The forced
    // failure of the first start must leave no entry.
    EXPECT_EQ(recorder.monitor, (std::vector<std::string>{"start " + std::to_string(id), "stop " + std::to_string(id)}));
    // Searches for a part of the text because one callback may carry several lines or more than
    // the wanted words. The caller holds the recorder's lock.
    const auto has = [&](const std::string &line) {
        for (const auto &l : recorder.log)
            if (l.find(line) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("default interface: eth0 (index 2, constrained)"));
    EXPECT_TRUE(has("default interface: none"));
    EXPECT_TRUE(has("DEBUG "));
    close(pair[0]);
    close(pair[1]);
}
