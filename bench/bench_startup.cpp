// Whole-process start-up: the host until the start-up screen's first frame against a bare Qt Quick window of the
// same size, run alternately, offscreen. Prints median wall time, peak memory and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Sample {
    double ms = 0;
    long maxRssKb = 0;
    bool ok = false;
};

Sample runOnce(const char *path)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    // The host counts until the start-up screen has drawn its first frame.
    env.emplace_back("TARNVALE_EXIT_AFTER_MARK=landing first frame");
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
    s.maxRssKb = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> hostMs, bareMs;
    std::vector<long> hostKb, bareKb;
    for (int i = 0; i < runs; ++i) {
        const Sample h = runOnce(TARNVALE_HOST_PATH);
        const Sample b = runOnce(TARNVALE_BARE_PATH);
        if (!h.ok || !b.ok) {
            std::fprintf(stderr, "run %d failed (host ok=%d, bare ok=%d)\n", i, h.ok, b.ok);
            return 1;
        }
        hostMs.push_back(h.ms);
        bareMs.push_back(b.ms);
        hostKb.push_back(h.maxRssKb);
        bareKb.push_back(b.maxRssKb);
    }
    const double hm = median(hostMs), bm = median(bareMs);
    const long hk = median(hostKb), bk = median(bareKb);
    std::printf("runs: %d (alternating, offscreen)\n", runs);
    std::printf("host  first frame: median %8.1f ms, peak memory %8.1f MiB\n", hm, hk / 1024.0);
    std::printf("bare  first frame: median %8.1f ms, peak memory %8.1f MiB\n", bm, bk / 1024.0);
    std::printf("ratio host/bare:   time %.2f, memory %.2f\n", hm / bm, double(hk) / double(bk));
    return 0;
}
