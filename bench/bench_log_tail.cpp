// The service-log tail: one poll tick (ten new lines) with no kept lines against one with the
// full 7000, and the first read of a 50 MB log with the growth of peak memory it causes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "connection/channel/service_log_tail.h"

namespace {

const QByteArray kLine = "[12:34:56.789] [INFO] outbound/vless[node-17]: connection established to 203.0.113.7:443\n";

void appendLines(const QString &path, int n)
{
    QFile f(path);
    f.open(QIODevice::Append);
    QByteArray block; // written in small blocks, so writing raises no peak of its own
    for (int i = 0; i < n; ++i) {
        block += kLine;
        if (block.size() > (64 << 10)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
}

void BM_LogTick(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("debug.log");
    tv::ServiceLogTail tail;
    appendLines(path, int(state.range(0)));
    tail.start(path);
    tail.stop();
    for (auto _ : state) {
        state.PauseTiming();
        appendLines(path, 10);
        state.ResumeTiming();
        tail.readNewBytes();
        if (tail.lines().isEmpty())
            state.SkipWithError("nothing read");
        state.PauseTiming();
        if (state.range(0) == 0)
            tail.clear(); // stay at no kept lines
        state.ResumeTiming();
    }
    state.counters["kept"] = double(tail.lines().size());
}
BENCHMARK(BM_LogTick)->Arg(0)->Arg(tv::ServiceLogTail::kKeptLines);

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_FirstReadOf50MB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("debug.log");
    appendLines(path, int((50LL << 20) / kLine.size()));
    for (auto _ : state) {
        const long before = peakRssKb();
        tv::ServiceLogTail tail;
        tail.start(path);
        tail.stop();
        state.counters["kept"] = double(tail.lines().size());
        state.counters["peak_growth_MB"] = double(peakRssKb() - before) / 1024.0;
    }
}
BENCHMARK(BM_FirstReadOf50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
