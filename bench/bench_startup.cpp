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

Sample runOnce(const char *path, const std::string &mark = "landing first frame",
               const std::vector<std::string> &extraEnv = {})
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
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
              + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.switches = usage.ru_nvcsw + usage.ru_nivcsw;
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

namespace fs = std::filesystem;

std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a JSON member in the backend's small flat state file.
std::string member(const std::string &json, const std::string &name)
{
    const auto at = json.find("\"" + name + "\"");
    if (at == std::string::npos)
        return {};
    auto begin = json.find(':', at) + 1;
    while (begin < json.size() && (json[begin] == ' ' || json[begin] == '"'))
        ++begin;
    auto end = begin;
    while (end < json.size() && json[end] != '"' && json[end] != ',' && json[end] != '\n' && json[end] != '}')
        ++end;
    return json.substr(begin, end - begin);
}

// The local backend and a bundle that names it as the endpoint, for the time of the benchmark.
struct LocalBackend {
    pid_t pid = 0;
    fs::path dir;
    std::vector<std::string> env;
    std::string url;

    bool start()
    {
        dir = fs::temp_directory_path() / ("tarnvale-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "bundle");
        const std::string state = (dir / "backend").string();
        fs::create_directories(state);
        std::string dirArg = state;
        char *argv[] = {const_cast<char *>(TARNVALE_LOCAL_BACKEND_PATH), const_cast<char *>("--dir"), dirArg.data(),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        std::string json;
        for (int i = 0; i < 300 && json.find("ca_file") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            json = readFile(fs::path(state) / "state.json");
        }
        const std::string port = member(json, "port");
        const std::string ca = member(json, "ca_file");
        if (port.empty() || ca.empty())
            return false;
        const fs::path bundle = fs::path(TARNVALE_HOST_PATH).parent_path().parent_path();
        for (const auto &entry : fs::directory_iterator(bundle))
            if (entry.path().filename() != "Info.json")
                fs::create_directory_symlink(entry.path(), dir / "bundle" / entry.path().filename());
        std::string info = readFile(bundle / "Info.json");
        const auto key = info.find("\"api_endpoint\"");
        if (key == std::string::npos)
            return false;
        const auto open = info.find('"', info.find(':', key));
        const auto close = info.find('"', open + 1);
        url = "https://127.0.0.1:" + port;
        info.replace(open, close - open + 1, "\"" + url + "\"");
        std::ofstream(dir / "bundle" / "Info.json") << info;
        const fs::path home = dir / "home";
        fs::create_directories(home);
        env = {"TARNVALE_BUNDLE=" + (dir / "bundle").string(), "TARNVALE_EXTRA_CA_FILE=" + ca,
               "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
               "DBUS_SESSION_BUS_ADDRESS="};
        return true;
    }
    ~LocalBackend()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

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
            std::fprintf(stderr, "run %d failed (host ok=%d, bare ok=%d, floor ok=%d, loader ok=%d)\n", i, h.ok, b.ok,
                         f.ok, l.ok);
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
    const double hm = median(hostMs), bm = median(bareMs);
    const long hk = median(hostKb), bk = median(bareKb);
    std::printf("runs: %d (alternating, offscreen)\n", runs);
    const double hc = median(hostCpu), bc = median(bareCpu);
    std::printf("host  first frame: median %8.1f ms, cpu %7.1f ms, %4ld switches, peak memory %8.1f MiB\n", hm, hc,
                median(hostSw), hk / 1024.0);
    std::printf("bare  first frame: median %8.1f ms, cpu %7.1f ms, %4ld switches, peak memory %8.1f MiB\n", bm, bc,
                median(bareSw), bk / 1024.0);
    std::printf("ratio host/bare:   time %.2f, cpu %.2f, memory %.2f\n", hm / bm, hc / bc, double(hk) / double(bk));
    // The least any QML screen with text costs, against the same bare window.
    const double fm = median(floorMs), fc = median(floorCpu);
    const long fk = median(floorKb);
    std::printf("qml floor (engine, QtQuick, one text): median %8.1f ms, cpu %7.1f ms, peak memory %8.1f MiB\n", fm, fc,
                fk / 1024.0);
    std::printf("ratio floor/bare:  time %.2f, cpu %.2f, memory %.2f\n", fm / bm, fc / bc, double(fk) / double(bk));
    std::printf("ratio host/floor:  time %.2f, cpu %.2f, memory %.2f\n", hm / fm, hc / fc, double(hk) / double(fk));
    // Loading Qt's libraries and returning: the part of the bare window no window set-up can save.
    const double lc = median(loaderCpu);
    const long lk = median(loaderKb);
    std::printf("loader floor (Qt libraries loaded, nothing made): cpu %7.1f ms, peak memory %8.1f MiB\n", lc,
                lk / 1024.0);
    std::printf("ratio loader/bare: cpu %.2f, memory %.2f\n", lc / bc, double(lk) / double(bk));

    // The idle dashboard: each run starts signed out and becomes a guest of the local backend.
    LocalBackend backend;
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
            std::fprintf(stderr, "dashboard run %d failed (host ok=%d, bare ok=%d, floor ok=%d)\n", i, d.ok, b.ok,
                         f.ok);
            return 1;
        }
        dashFloorKb.push_back(f.maxRssKb);
        dashMs.push_back(d.ms);
        dashKb.push_back(d.maxRssKb);
        bare2Kb.push_back(b.maxRssKb);
    }
    const long dk = median(dashKb), b2k = median(bare2Kb);
    std::printf("host  idle dashboard: median %8.1f ms, peak memory %8.1f MiB\n", median(dashMs), dk / 1024.0);
    std::printf("bare  window:                          peak memory %8.1f MiB\n", b2k / 1024.0);
    std::printf("ratio dashboard/bare: memory %.2f\n", double(dk) / double(b2k));
    const long dfk = median(dashFloorKb);
    std::printf("dashboard floor (templates, modal pop-up, one HTTPS request): peak memory %8.1f MiB\n",
                dfk / 1024.0);
    std::printf("ratio dashboard floor/bare: memory %.2f\n", double(dfk) / double(b2k));
    std::printf("ratio dashboard/dashboard floor: memory %.2f\n", double(dk) / double(dfk));
    return 0;
}
