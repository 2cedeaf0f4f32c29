#include "provider_launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <pwd.h>
#include <linux/close_range.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/fd_write.h"
#include "provider_protocol.h"
#include "wire.h"

extern char **environ;

namespace tv::netext {

namespace {

// What the grandchild tells the caller when it cannot get as far as the exec.
struct LaunchError {
    int step = 0;
    int error = 0;
};

const char *const kSteps[] = {"", "socket", "connect", "attach", "standard streams", "descriptors", "exec"};

// Between fork and exec: system calls only, on what the caller prepared.
[[noreturn]] void fail(int report, int step)
{
    const LaunchError e{step, errno};
    [[maybe_unused]] const auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
}

} // namespace

bool providerKeepsVariable(std::string_view name)
{
    return name == "PATH" || name == "LANG" || name == "LANGUAGE" || name == "TZ" || name.starts_with("LC_")
        || name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "UBSAN_OPTIONS";
}

std::vector<std::string> appExtensionEnvironment(const std::string &dataHome)
{
    std::vector<std::string> out;
    std::set<std::string, std::less<>> identity;
    for (char **e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool names = name == "HOME" || name == "USER" || name == "LOGNAME";
        if (names)
            identity.emplace(name);
        // Root's containers are root's own to place, as the service places them for its own.
        if (providerKeepsVariable(name) || names || (name == "TARNVALE_SYSTEM_CONTAINERS" && ::getuid() == 0))
            out.emplace_back(entry);
    }
    // What this process's environment lacks, from the user's own entry.
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (identity.size() < 3 && ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (!identity.contains("HOME") && found->pw_dir)
            out.push_back(std::string("HOME=") + found->pw_dir);
        for (const char *name : {"USER", "LOGNAME"})
            if (!identity.contains(name) && found->pw_name)
                out.push_back(std::string(name) + "=" + found->pw_name);
    }
    if (!dataHome.empty())
        out.push_back("XDG_DATA_HOME=" + dataHome);
    out.push_back(std::string(kProviderDescriptorEnv) + "=3");
    return out;
}

std::optional<std::string> launchProvider(const ProviderLaunch &launch)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (launch.serviceSocket.size() >= sizeof(address.sun_path))
        return "the service's socket path is too long";
    std::memcpy(address.sun_path, launch.serviceSocket.c_str(), launch.serviceSocket.size() + 1);
    const std::string attach = encodeMessage(launch.attach);
    std::vector<char *> argv{const_cast<char *>(launch.program.c_str()), nullptr};
    std::vector<char *> envp;
    for (const std::string &entry : launch.environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string("cannot fork: ") + std::strerror(error);
    }
    if (child == 0) {
        // A session of its own, and a parent that leaves at once: nothing of this process's
        // life (its window, its terminal, its end) reaches the tunnel.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild > 0 ? 0 : 1);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Its standard error may outlive its reader; a write there must not end the tunnel.
        ::signal(SIGPIPE, SIG_IGN);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail(report[1], 1);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
            fail(report[1], 2);
        if (!writeAll(fd, attach))
            fail(report[1], 3);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(null, 1) != 1)
            fail(report[1], 4);
        if (fd == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(fd, 3) != 3)
            fail(report[1], 5);
        // Everything else closes at the exec, marked so or not; the report pipe until then.
        if (::close_range(4, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            fail(report[1], 5);
        if (::chdir("/") != 0)
            fail(report[1], 6);
        ::execve(argv[0], argv.data(), envp.data());
        fail(report[1], 6);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    LaunchError e;
    ssize_t n;
    while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == ssize_t(sizeof e))
        return std::string("cannot start ") + launch.program + " (" + kSteps[e.step] + "): " + std::strerror(e.error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "cannot start " + launch.program + ": the second fork failed";
    return std::nullopt;
}

} // namespace tv::netext
