/*
 * Starts the backend program in a scratch directory named after this process, then builds a second
 * bundle there whose api_endpoint points at it. LocalBackend::start has to succeed before env and
 * url are used, since it fills them from the state file the backend writes. Callers pass env on to
 * the programs they launch, and the destructor stops the backend and deletes the directory.
 */
#pragma once
// What the process benchmarks share: the median of their runs, and the local test backend in a
// process of its own with a bundle that names it as the explicit endpoint. Needs TARNVALE_HOST_PATH and TARNVALE_LOCAL_BACKEND_PATH.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

// Takes a copy, so the caller's order stays as it was, and needs at least one value. With an even
// count it gives the upper of the two middle values: four runs give index 2 after sorting.
template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, which lets start poll for one not written yet.
inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a JSON member in the backend's small flat state file.
inline std::string member(const std::string &json, const std::string &name)
{
    // With "port": 4711, the search finds the quoted name, skips the colon and the space, and ends
    // at the comma, giving 4711.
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
        char *argv[] = {const_cast<char *>(TARNVALE_LOCAL_BACKEND_PATH), const_cast<char *>("--dir"), dirArg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        std::string json;
        // Waits at most 300 times 100 ms, about 30 s, until the state file names ca_file.
        for (int i = 0; i < 300 && json.find("ca_file") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            json = readFile(fs::path(state) / "state.json");
        }
        const std::string port = member(json, "port");
        const std::string ca = member(json, "ca_file");
        if (port.empty() || ca.empty())
            return false;
        const fs::path bundle = fs::path(TARNVALE_HOST_PATH).parent_path().parent_path();
        // Everything but Info.json is linked, because a write through a link would change the real
        // bundle's file.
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
        // The span from open to close includes both quotes, so the new value brings its own.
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
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

} // namespace bench
