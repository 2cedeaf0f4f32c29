// Qt Quick's renderers under Xvfb, where the only OpenGL is Mesa's software rasteriser. The host,
// a guest of the local backend, at its idle dashboard while the latency check's look-ups are held
// (the server badge's spinner turns for their first seconds), once per renderer: OpenGL through llvmpipe
// (TARNVALE_RENDERER=opengl: the host before it chose), the host's own choice, and Qt Quick's
// software renderer (QT_QUICK_BACKEND=software). Prints the median resident memory at the idle
// dashboard, the processor time of 10 s of that wait, and how long the host took to choose.
// Run by hand: bench_renderer [runs]; needs Xvfb (scripts/install-deps).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "local_backend.h"

namespace {

struct Child {
    pid_t pid = 0;
    int out = -1; // its standard output and error
};

Child spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    // The extra variables replace inherited ones of the same name.
    const auto nameOf = [](const std::string &e) { return e.substr(0, e.find('=') + 1); };
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string &x) { return nameOf(x) == nameOf(entry); }))
            env.push_back(entry);
    }
    for (const std::string &e : extraEnv)
        if (std::none_of(env.begin(), env.end(), [&](const std::string &x) { return nameOf(x) == nameOf(e); }))
            env.push_back(e);
        else
            std::replace_if(
                env.begin(), env.end(), [&](const std::string &x) { return nameOf(x) == nameOf(e); }, e);
    std::vector<char *> envp, argv;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    for (auto &s : argCopy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    Child child;
    const int spawned = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return {};
    }
    child.out = pipeFds[0];
    return child;
}

// Everything a child writes, read on a thread of its own so it never blocks on a full pipe.
struct Output {
    std::mutex mutex;
    std::string text;
    std::thread reader;
    void start(int fd)
    {
        reader = std::thread([this, fd] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                const std::lock_guard lock(mutex);
                text.append(buffer, std::size_t(n));
            }
            close(fd);
        });
    }
    bool waitFor(const std::string &needle, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard lock(mutex);
                if (text.find(needle) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string lineWith(const std::string &needle)
    {
        const std::lock_guard lock(mutex);
        const auto at = text.find(needle);
        if (at == std::string::npos)
            return {};
        const auto begin = text.rfind('\n', at);
        const auto end = text.find('\n', at);
        return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
    }
};

long residentKb(pid_t pid)
{
    const std::string status = bench::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

double cpuSeconds(pid_t pid)
{
    const std::string stat = bench::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

struct Sample {
    long rssKb = 0;
    double spinnerCpu = 0;
    std::string choice;
    bool ok = false;
};

Sample runOnce(const std::string &display, const std::vector<std::string> &backendEnv, const std::string &rendererEnv)
{
    std::vector<std::string> env = backendEnv;
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    // The probes of the badge stay under way (its spinner turns for their first seconds).
    env.push_back("TARNVALE_LATENCY_LOOKUP_DELAY_MS=600000");
    // Only this run's renderer variable counts.
    for (const char *name : {"QT_QUICK_BACKEND=", "QSG_RHI_BACKEND=", "TARNVALE_RENDERER="})
        if (rendererEnv.rfind(name, 0) != 0)
            env.emplace_back(name);
    if (!rendererEnv.empty())
        env.push_back(rendererEnv);
    Child host = spawn({TARNVALE_HOST_PATH}, env);
    Sample s;
    if (host.pid <= 0)
        return s;
    Output output;
    output.start(host.out);
    if (output.waitFor("dashboard first frame", std::chrono::seconds(90))) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        s.rssKb = residentKb(host.pid);
        const double before = cpuSeconds(host.pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        s.spinnerCpu = cpuSeconds(host.pid) - before;
        s.choice = output.lineWith("Qt Quick renderer:");
        s.ok = s.rssKb > 0;
    }
    kill(host.pid, SIGKILL);
    waitpid(host.pid, nullptr, 0);
    output.reader.join();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // -displayfd 1: the server takes a free display and writes its number.
    Child xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"}, {});
    if (xvfb.pid <= 0 || access("/usr/bin/Xvfb", X_OK) != 0) {
        std::fprintf(stderr, "Xvfb is needed (scripts/install-deps installs it)\n");
        return 1;
    }
    Output xvfbOutput;
    xvfbOutput.start(xvfb.out);
    if (!xvfbOutput.waitFor("\n", std::chrono::seconds(20))) {
        std::fprintf(stderr, "Xvfb did not start\n");
        kill(xvfb.pid, SIGKILL);
        return 1;
    }
    std::string number;
    {
        const std::lock_guard lock(xvfbOutput.mutex);
        number = xvfbOutput.text.substr(0, xvfbOutput.text.find('\n'));
    }
    const std::string display = ":" + number;

    bench::LocalBackend backend;
    if (!backend.start()) {
        std::fprintf(stderr, "the local backend did not start\n");
        kill(xvfb.pid, SIGKILL);
        return 1;
    }
    struct Mode {
        const char *name;
        std::string env;
        std::vector<long> rss;
        std::vector<double> cpu;
        std::string choice;
    } modes[] = {
        {"OpenGL (llvmpipe), forced", "TARNVALE_RENDERER=opengl", {}, {}, {}},
        {"the host's own choice", "", {}, {}, {}},
        {"software renderer, asked", "QT_QUICK_BACKEND=software", {}, {}, {}},
    };
    int status = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        for (Mode &mode : modes) {
            const Sample s = runOnce(display, backend.env, mode.env);
            if (!s.ok) {
                std::fprintf(stderr, "run %d of \"%s\" failed\n", i, mode.name);
                status = 1;
                break;
            }
            mode.rss.push_back(s.rssKb);
            mode.cpu.push_back(s.spinnerCpu);
            mode.choice = s.choice;
        }
    }
    if (status == 0) {
        std::printf("Xvfb %s, Mesa's software OpenGL; %d runs each, medians\n", display.c_str(), runs);
        for (const Mode &mode : modes) {
            std::printf("%-28s idle dashboard %7.1f MiB resident, 10 s of probe spinner %6.2f s of processor time\n", mode.name,
                        bench::median(mode.rss) / 1024.0, bench::median(mode.cpu));
            std::printf("%-28s %s\n", "", mode.choice.c_str());
        }
    }
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, nullptr, 0);
    xvfbOutput.reader.join();
    return status;
}
