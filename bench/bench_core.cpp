// Micro-benchmarks of the core primitives that every reply decode goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "core/instant.h"
#include "core/json.h"

namespace {

void BM_ParseIso8601(benchmark::State &state)
{
    // Built outside the loop, so the string's allocation is not timed.
    const std::string text = "2024-05-01T10:00:00.123456Z";
    for (auto _ : state)
        benchmark::DoNotOptimize(tv::Instant::parseIso8601(text));
}
BENCHMARK(BM_ParseIso8601);

void BM_WriteIso8601(benchmark::State &state)
{
    // The same instant as the text in BM_ParseIso8601, 2024-05-01 10:00:00.123456 UTC, so reading
    // and writing handle the same digits.
    const auto instant = tv::Instant::fromMicrosSinceEpoch(1714557600123456, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(instant.toIso8601());
}
BENCHMARK(BM_WriteIso8601);

// A server list reply of `n` entries, parsed with the depth-limited reader.
void BM_ParseServerList(benchmark::State &state)
{
    std::string body = R"({"code":0,"message":"","data":{"servers":[)";
    for (int i = 0; i < state.range(0); ++i) {
        // The comma goes before every entry but the first, which leaves none before the closing
        // bracket.
        if (i)
            body += ',';
        body += R"({"id":)" + std::to_string(i) + R"(,"name":"Node )" + std::to_string(i)
            + R"(","country":"JP","host":"n.example.com","port":443,"load":0.42,"tags":["fast","p2p"]})";
    }
    // Closes, in order, the servers array, the data object and the reply itself.
    body += "]}}";
    for (auto _ : state)
        benchmark::DoNotOptimize(tv::parseJson(body));
    // Bytes per second lets the three sizes be compared directly.
    state.SetBytesProcessed(state.iterations() * std::int64_t(body.size()));
}
BENCHMARK(BM_ParseServerList)->Arg(100)->Arg(1000)->Arg(5000);

} // namespace

BENCHMARK_MAIN();
