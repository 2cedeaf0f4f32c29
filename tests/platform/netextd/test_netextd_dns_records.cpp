// The resolver helper runs resolvconf as root for the service: only for a record name that can
// read neither as an option nor as a path, and with a record of a bounded size.
#include <gtest/gtest.h>

#include "dns_route.h"

namespace tv {
namespace {

TEST(ResolverManagerRecords, TheHelperRefusesRecordsThatCouldReadAsAnOptionOrAPath)
{
    const std::string record = "nameserver 10.9.9.9\n";
    const struct {
        const char *name;
        Json request;
    } refused[] = {
        {"an option", Json{{"resolvconf", {{"record", "-x"}, {"text", record}}}}},
        {"a long option", Json{{"resolvconf", {{"record", "--version"}, {"text", record}}}}},
        {"a path", Json{{"resolvconf", {{"record", "../../etc/shadow"}, {"text", record}}}}},
        {"a hidden name", Json{{"resolvconf", {{"record", ".utun0"}, {"text", nullptr}}}}},
        {"a blank", Json{{"resolvconf", {{"record", "utun0 x"}, {"text", record}}}}},
        {"no name", Json{{"resolvconf", {{"record", ""}, {"text", record}}}}},
        {"a name of 65 bytes", Json{{"resolvconf", {{"record", std::string(65, 'a')}, {"text", record}}}}},
        {"a number for a name", Json{{"resolvconf", {{"record", 1}, {"text", record}}}}},
        {"a record beyond 64 KiB", Json{{"resolvconf", {{"record", "utun0.tarnvale"}, {"text", std::string(65537, '#')}}}}},
        {"a record that is no text", Json{{"resolvconf", {{"record", "utun0.tarnvale"}, {"text", 5}}}}},
        {"no record at all", Json{{"resolvconf", {{"record", "utun0.tarnvale"}}}}},
        {"an order that is no flag",
         Json{{"resolvconf", {{"record", "utun0.tarnvale"}, {"text", record}, {"exclusive", "yes"}}}}},
        {"not an object", Json{{"resolvconf", "utun0.tarnvale"}}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = netextd::serveManagerRequest(c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (Json{{"result", "failed"}, {"error", "malformed request"}}));
    }
    // A write of the resolver file is not a record's request.
    EXPECT_FALSE(netextd::serveManagerRequest(Json{{"text", record}, {"expect", nullptr}}));
}

} // namespace
} // namespace tv
