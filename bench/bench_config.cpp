// Configuration preparation against the yardstick of one parse and dump of the same document,
// and the urltest reordering, from 100 to 50,000 nodes (each should grow linearly).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "connection/config/config_helper.h"
#include "connection/config/rule_set_helper.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/nodes/urltest_reorder.h"
#include "core/json.h"
#include "connection/config/config_test_kit.h"
#include "testkit/test_async.h"

namespace {

// A configuration shaped like the backend's: `n` nodes with TLS, country groups of 50, an
// "auto" urltest over all, the two selectors, DNS, route rules and remote rule sets.
std::string configText(int n)
{
    // Commas decide whether the pieces join into valid JSON. Each entry in nodes and groups ends
    // with one, tags has them only between names, and groupTags starts each name with one.
    std::string nodes, tags, groups, groupTags;
    for (int i = 0; i < n; ++i) {
        const std::string tag = "node-" + std::to_string(i);
        nodes += R"({"type":"vless","tag":")" + tag + R"(","server":"n)" + std::to_string(i)
            + R"(.example.net","server_port":443,"uuid":"2b8f0c1e-7d4a-4c55-9a3e-)" + std::to_string(100000 + i)
            + R"(","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"n)" + std::to_string(i)
            + R"(.example.net","utls":{"enabled":true,"fingerprint":"chrome"},"alpn":["h2","http/1.1"]},"multiplex":{"enabled":false,"padding":0.5}},)";
        // No comma before the first name: two nodes give "node-0","node-1", which can stand alone
        // between the brackets of the auto group.
        tags += (i ? ",\"" : "\"") + tag + "\"";
    }
    // Testing g * 50 < n means no group is ever empty. With n = 100 there are two groups, C0 and
    // C1; n = 120 would add C2 with the 20 nodes left over, cut short by the std::min below.
    for (int g = 0; g * 50 < n; ++g) {
        std::string members;
        for (int i = g * 50; i < std::min(n, g * 50 + 50); ++i)
            members += (i > g * 50 ? ",\"node-" : "\"node-") + std::to_string(i) + "\"";
        const std::string tag = "C" + std::to_string(g);
        groups += R"({"type":"urltest","tag":")" + tag + R"(","outbounds":[)" + members
            + R"(],"url":"https://cp.example/generate_204","interval":"3m","tolerance":50},)";
        // The leading comma is right because these names follow "auto" in the Proxy selector's
        // list.
        groupTags += ",\"" + tag + "\"";
    }
    // The order of the outbounds matters to the syntax: groups and nodes both end in a comma, so
    // the direct outbound has to come last to close the array.
    return R"({"log":{"level":"warn","timestamp":true},"dns":{"servers":[{"tag":"remote","address":"tls://8.8.8.8","detour":"Proxy"},{"tag":"local","address":"223.5.5.5","detour":"direct-out"}],"rules":[{"rule_set":["geosite-cn"],"server":"local"}]},)"
           R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],"mtu":9000,"auto_route":true}],"outbounds":[)"
           R"({"type":"selector","tag":"Proxy","outbounds":["auto")"
        + groupTags
        + R"(],"default":"auto"},)"
          R"({"type":"selector","tag":"DomesticSplit","outbounds":["Proxy","direct-out"],"default":"Proxy"},)"
          R"({"type":"urltest","tag":"auto","outbounds":[)"
        + tags + R"(]},)" + groups + nodes
        + R"({"type":"direct","tag":"direct-out"}],"route":{"rules":[{"rule_set":["geoip-cn","geosite-cn"],"outbound":"DomesticSplit"}],)"
          R"("rule_set":[{"tag":"geoip-cn","type":"remote","format":"binary","url":"https://rules.example/geoip-cn.srs","download_detour":"direct-out"},)"
          R"({"tag":"geosite-cn","type":"remote","format":"binary","url":"https://rules.example/geosite-cn.srs","download_detour":"direct-out"}],"final":"Proxy"},)"
          R"("experimental":{"cache_file":{"enabled":true}}})";
}

// The yardstick: one parse and one compact dump of the plain document.
void BM_ParseAndDump(benchmark::State &state)
{
    const std::string text = configText(int(state.range(0)));
    for (auto _ : state) {
        // Parsing belongs to the measured work, while the text is built once before the loop.
        const auto json = tv::Json::parse(text);
        benchmark::DoNotOptimize(json.dump());
    }
    // Reported as bytes per second, a cost that grows linearly shows as a roughly constant rate
    // across the sizes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseAndDump)->Arg(100)->Arg(500)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_PrepareConnectionConfig(benchmark::State &state)
{
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows
    // it: written as one piece, the b and e of "bench" would become part of the escape.
    tv::test::setUpPreparationProcess("bench_config",
                                      "SRS\x01"
                                      "bench");
    const std::string text = configText(int(state.range(0)));
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing. The encoding is done once
    // here and stays out of the timing.
    const QString encoded = QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tv::test::awaitTask(tv::ConfigHelper::instance().prepareConnectionConfig(encoded, false, QStringLiteral("JP"))));
    }
    // Counts the plain text, not the base64 form, which is about a third longer, so the rate
    // compares directly with that of BM_ParseAndDump.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
// Keep these sizes equal to the yardstick's, or the two results no longer pair up.
BENCHMARK(BM_PrepareConnectionConfig)->Arg(100)->Arg(500)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ReorderUrltestGroups(benchmark::State &state)
{
    const int n = int(state.range(0));
    // Built and parsed before the loop, so only the reordering is timed.
    const tv::Json config = tv::parseJson(configText(n), tv::kMaxTunnelConfigDepth);
    tv::NodeDecision decision{true, 0, {}, {}, {}};
    // Walks back from the last node in steps of 7 and stops at 20 names, so promoted nodes come
    // from the far end of the list. With n = 100 it runs out first: 99, 92, down to 1 gives 15
    // names.
    for (int i = n - 1; i >= 0 && decision.promoted.size() < 20; i -= 7)
        decision.promoted.push_back("node-" + std::to_string(i));
    // Every eleventh node from the start: 10 names for n = 100. A name can be in both lists, as
    // node-99 and node-22 are there.
    for (int i = 0; i < n; i += 11)
        decision.failedLast.insert("node-" + std::to_string(i));
    // A trial run before the timing: any outcome other than Reordered would mean the loop measures
    // a call that did not do the work in question.
    if (tv::reorderUrltestGroups(config, decision).outcome != tv::UrltestReorder::Outcome::Reordered) {
        state.SkipWithError("the document was not reordered");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(tv::reorderUrltestGroups(config, decision));
}
BENCHMARK(BM_ReorderUrltestGroups)->Arg(100)->Arg(500)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
