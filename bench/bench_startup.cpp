// Whole-process start-up: the host until the start-up screen's first frame against a bare Qt Quick window of the
// same size, run alternately, offscreen. Prints median wall time, processor time (user and system, which a
// busy machine disturbs far less than wall time), context switches, peak memory and their ratios, and the same
// for the least QML window with one line of text, the floor under any QML screen, and for a program
// that only loads Qt's libraries (the dynamic loader's share of every start). Then the host
// signed in (as a guest) against the local test backend until the dashboard's first frame, for its peak memory
// at the idle dashboard against the same bare window, and the floor under it: a QML window with the
// templates' button and an open modal pop-up that made one HTTPS request to the same backend.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local_backend.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Sample {
    double ms = 0;
    double cpuMs = 0;
    long switches = 0;
    long maxRssKb = 0;
    bool ok = false;
};

Sample runOnce(const char *path, const std::string &mark = "landing first frame", const std::vector<std::string> &extraEnv = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    // The host counts until the screen has drawn its first frame.
    env.emplace_back("TARNVALE_EXIT_AFTER_MARK=" + mark);
    for (const std::string &e : extraEnv)
        env.push_back(e);
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    char *argv[] = {const_cast<char *>(path), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Sample s;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return s;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    s.ms = std::chrono::duration<double, std::milli>(end - start).count();
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    s.maxRssKb = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> hostMs, bareMs, hostCpu, bareCpu, floorMs, floorCpu, loaderCpu;
    std::vector<long> loaderKb;
    std::vector<long> hostKb, bareKb, hostSw, bareSw, floorKb;
    for (int i = 0; i < runs; ++i) {
        const Sample h = runOnce(TARNVALE_HOST_PATH);
        const Sample b = runOnce(TARNVALE_BARE_PATH);
        const Sample f = runOnce(TARNVALE_QML_FLOOR_PATH);
        const Sample l = runOnce(TARNVALE_LOADER_FLOOR_PATH);
        if (!h.ok || !b.ok || !f.ok || !l.ok) {
            std::fprintf(stderr, "run %d failed (host ok=%d, bare ok=%d, floor ok=%d, loader ok=%d)\n", i, h.ok, b.ok, f.ok,
                         l.ok);
            return 1;
        }
        loaderCpu.push_back(l.cpuMs);
        loaderKb.push_back(l.maxRssKb);
        floorMs.push_back(f.ms);
        floorCpu.push_back(f.cpuMs);
        floorKb.push_back(f.maxRssKb);
        hostMs.push_back(h.ms);
        bareMs.push_back(b.ms);
        hostKb.push_back(h.maxRssKb);
        bareKb.push_back(b.maxRssKb);
        hostCpu.push_back(h.cpuMs);
        bareCpu.push_back(b.cpuMs);
        hostSw.push_back(h.switches);
        bareSw.push_back(b.switches);
    }
    const double hm = bench::median(hostMs), bm = bench::median(bareMs);
    const long hk = bench::median(hostKb), bk = bench::median(bareKb);
    std::printf("runs: %d (alternating, offscreen)\n", runs);
    const double hc = bench::median(hostCpu), bc = bench::median(bareCpu);
    std::printf("host  first frame: median %8.1f ms, cpu %7.1f ms, %4ld switches, peak memory %8.1f MiB\n", hm, hc,
                bench::median(hostSw), hk / 1024.0);
    std::printf("bare  first frame: median %8.1f ms, cpu %7.1f ms, %4ld switches, peak memory %8.1f MiB\n", bm, bc,
                bench::median(bareSw), bk / 1024.0);
    std::printf("ratio host/bare:   time %.2f, cpu %.2f, memory %.2f\n", hm / bm, hc / bc, double(hk) / double(bk));
    // The least any QML screen with text costs, against the same bare window.
    const double fm = bench::median(floorMs), fc = bench::median(floorCpu);
    const long fk = bench::median(floorKb);
    std::printf("qml floor (engine, QtQuick, one text): median %8.1f ms, cpu %7.1f ms, peak memory %8.1f MiB\n", fm, fc,
                fk / 1024.0);
    std::printf("ratio floor/bare:  time %.2f, cpu %.2f, memory %.2f\n", fm / bm, fc / bc, double(fk) / double(bk));
    std::printf("ratio host/floor:  time %.2f, cpu %.2f, memory %.2f\n", hm / fm, hc / fc, double(hk) / double(fk));
    // Loading Qt's libraries and returning: the part of the bare window no window set-up can save.
    const double lc = bench::median(loaderCpu);
    const long lk = bench::median(loaderKb);
    std::printf("loader floor (Qt libraries loaded, nothing made): cpu %7.1f ms, peak memory %8.1f MiB\n", lc, lk / 1024.0);
    std::printf("ratio loader/bare: cpu %.2f, memory %.2f\n", lc / bc, double(lk) / double(bk));

    // The idle dashboard: each run starts signed out and becomes a guest of the local backend.
    bench::LocalBackend backend;
    if (!backend.start()) {
        std::fprintf(stderr, "the local backend did not start\n");
        return 1;
    }
    std::vector<long> dashKb, bare2Kb, dashFloorKb;
    std::vector<double> dashMs;
    std::vector<std::string> floorEnv = backend.env;
    floorEnv.push_back("TARNVALE_FLOOR_URL=" + backend.url + "/v1/ed25519.pub");
    for (int i = 0; i < runs; ++i) {
        const Sample d = runOnce(TARNVALE_HOST_PATH, "dashboard first frame", backend.env);
        const Sample b = runOnce(TARNVALE_BARE_PATH);
        const Sample f = runOnce(TARNVALE_DASHBOARD_FLOOR_PATH, "first frame", floorEnv);
        if (!d.ok || !b.ok || !f.ok) {
            std::fprintf(stderr, "dashboard run %d failed (host ok=%d, bare ok=%d, floor ok=%d)\n", i, d.ok, b.ok, f.ok);
            return 1;
        }
        dashFloorKb.push_back(f.maxRssKb);
        dashMs.push_back(d.ms);
        dashKb.push_back(d.maxRssKb);
        bare2Kb.push_back(b.maxRssKb);
    }
    const long dk = bench::median(dashKb), b2k = bench::median(bare2Kb);
    std::printf("host  idle dashboard: median %8.1f ms, peak memory %8.1f MiB\n", bench::median(dashMs), dk / 1024.0);
    std::printf("bare  window:                          peak memory %8.1f MiB\n", b2k / 1024.0);
    std::printf("ratio dashboard/bare: memory %.2f\n", double(dk) / double(b2k));
    const long dfk = bench::median(dashFloorKb);
    std::printf("dashboard floor (templates, modal pop-up, one HTTPS request): peak memory %8.1f MiB\n", dfk / 1024.0);
    std::printf("ratio dashboard floor/bare: memory %.2f\n", double(dfk) / double(b2k));
    std::printf("ratio dashboard/dashboard floor: memory %.2f\n", double(dk) / double(dfk));
    return 0;
}
