// The stand-in core library: the error state, text ownership, the start-up calls, tunnel
// options from the configuration's "tun" inbound, and services that log through the platform
// record, run its interface monitor and answer ICMP echo on the tunnel device. It carries no
// proxy protocols.
#include "solvane.h"

#include "engine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Shared by all the C calls; the mutex guards every field. lastError keeps the latest failure even
// after later calls succeed, until ClearServiceError.
struct LibraryState {
    std::mutex mutex;
    std::optional<std::string> lastError;
    std::string basePath;
    std::string workingPath;
    std::string tempPath;
    bool debug = false;
    bool memoryLimited = false;
};

LibraryState &state()
{
    static LibraryState s;
    return s;
}

// Texts handed out are malloc'ed so that FreeString (and C callers) release them with free().
char *copyText(const std::string &text)
{
    // One byte more for the terminating zero, which c_str() supplies to the copy.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void recordError(const std::string &message)
{
    // Takes the state mutex, which is not recursive, so neither this nor fail() may be called
    // while holding it.
    std::lock_guard lock(state().mutex);
    state().lastError = message;
}

// Records `message` as the last failure and answers a copy as the call's error result.
char *fail(const std::string &message)
{
    recordError(message);
    return copyText(message);
}

// Only null and the empty string count; a text of spaces is not blank here.
bool isBlank(const char *text) { return text == nullptr || *text == '\0'; }

// One service: its configuration, the tunnel descriptor it answers echo on, and the platform
// record it logs through. The record stays the caller's; it is used until the close.
class Service {
public:
    Service(int64_t id, solvane::Json config, int fd, PlatformInterface *platform)
        : config(std::move(config)), m_id(id), m_fd(fd), m_platform(platform)
    {
    }
    // Closing here covers a service dropped while running: destroying a std::thread that was not
    // joined ends the process.
    ~Service() { close(); }

    // Takes no lock, so start() and close() can call it while holding m_mutex. The line passed to
    // the platform is a temporary, valid only during the callback.
    void log(const std::string &line)
    {
        if (m_platform && m_platform->writeLog)
            m_platform->writeLog(("[Solvane] [INFO] " + line).c_str());
    }

    std::optional<std::string> start()
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return "already started";
        // The echo thread waits on this descriptor beside the tunnel, so that close() can wake it
        // out of a poll without a timeout.
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_stop < 0)
            return std::string("eventfd: ") + std::strerror(errno);
        if (m_platform && m_platform->writeLog)
            m_platform->writeLog(("DEBUG tunnel descriptor " + std::to_string(m_fd)).c_str());
        // The monitor may report an interface at once, from within this call:
        // LibsolvaneUpdateDefaultInterface finds the service and logs without needing m_mutex.
        if (m_platform && m_platform->startInterfaceMonitor)
            m_platform->startInterfaceMonitor(m_id);
        if (solvane::TestKnobs::flag(config, "keepOffTunnel"))
            keepSocketOffTunnel();
        m_running = true;
        // Started after m_stop is set, since the loop reads it without a lock.
        m_echo = std::thread([this] { echoLoop(); });
        log("service " + std::to_string(m_id) + " started");
        return std::nullopt;
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        // Makes a second close, or the one from the destructor, do nothing. A service that was not
        // started is closed without a log line.
        if (!m_running)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
        // The thread must be gone before m_stop is closed, or it could poll a descriptor number
        // already given to something else. If the loop ended by itself, the join returns at once.
        // The tunnel descriptor is left open.
        m_echo.join();
        ::close(m_stop);
        m_running = false;
        // Resetting to -1 keeps a later close from closing the same number twice.
        if (m_kept >= 0)
            ::close(std::exchange(m_kept, -1));
        if (m_platform && m_platform->stopInterfaceMonitor)
            m_platform->stopInterfaceMonitor(m_id);
        log("service " + std::to_string(m_id) + " closed");
    }

    // Constant after construction, so the C calls read it without taking the service's mutex.
    const solvane::Json config;

private:
    void keepSocketOffTunnel()
    {
        m_kept = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_kept < 0) {
            log(std::string("no socket to keep off the tunnel: ") + std::strerror(errno));
            return;
        }
        // A platform record without this callback is logged as -1, and the service starts all the
        // same.
        const int32_t result =
            m_platform && m_platform->autoDetectInterfaceControl ? m_platform->autoDetectInterfaceControl(m_kept) : -1;
        log("socket " + std::to_string(m_kept) + " kept off the tunnel: " + std::to_string(result));
    }

    // Runs on its own thread until it is told to stop or the tunnel descriptor fails. Packets that
    // are not echo requests are read and dropped.
    void echoLoop()
    {
        // Large enough for the biggest packet a 16-bit total length can describe, 65535 bytes.
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the tunnel, so a steady stream of packets cannot delay a close.
            if (fds[1].revents)
                return;
            // These conditions persist, so polling again would return at once each time; the
            // thread ends instead.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return;
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            if (auto reply = solvane::echoReply(buffer.data(), static_cast<std::size_t>(n))) [[maybe_unused]]
                auto sent = ::write(m_fd, reply->data(), reply->size());
        }
    }

    const int64_t m_id;
    const int m_fd;
    PlatformInterface *const m_platform;
    std::mutex m_mutex;
    bool m_running = false;
    int m_stop = -1;
    int m_kept = -1; // the socket of the "keepOffTunnel" test knob
    std::thread m_echo;
};

// Maps the ids given to C callers to services. Its mutex covers only the map: starting, logging
// and closing happen on the returned pointer after the lock is released.
class Registry {
public:
    int64_t create(solvane::Json config, int fd, PlatformInterface *platform)
    {
        std::lock_guard lock(m_mutex);
        const int64_t id = m_nextId++;
        m_services[id] = std::make_shared<Service>(id, std::move(config), fd, platform);
        return id;
    }
    // The shared pointer keeps the service alive for the caller even if another thread takes it
    // out of the map meanwhile.
    std::shared_ptr<Service> find(int64_t id)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_services.find(id);
        return it == m_services.end() ? nullptr : it->second;
    }
    // Finds and removes under one lock, so of two closes for the same id only one gets the
    // service.
    std::shared_ptr<Service> take(int64_t id)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_services.find(id);
        if (it == m_services.end())
            return nullptr;
        auto service = it->second;
        m_services.erase(it);
        return service;
    }

private:
    std::mutex m_mutex;
    // Ids count up from 1 and are not reused, which leaves 0 and -1 free as the failure results of
    // NewService.
    int64_t m_nextId = 1;
    std::map<int64_t, std::shared_ptr<Service>> m_services;
};

Registry &services()
{
    static Registry r;
    return r;
}

} // namespace

extern "C" {

void ClearServiceError(void)
{
    std::lock_guard lock(state().mutex);
    state().lastError.reset();
}

char *Setup(const char *basePath, const char *workingPath, const char *tempPath, int32_t debug, int32_t reserved)
{
    // All three paths are checked before any is stored, so a refused call keeps the earlier
    // settings. The checks also come before the lock because fail() takes it.
    if (isBlank(basePath))
        return fail("Setup: base path is empty");
    if (isBlank(workingPath))
        return fail("Setup: working path is empty");
    if (isBlank(tempPath))
        return fail("Setup: temporary path is empty");
    std::lock_guard lock(state().mutex);
    state().basePath = basePath;
    state().workingPath = workingPath;
    state().tempPath = tempPath;
    state().debug = debug != 0;
    return nullptr;
}

char *RedirectStderr(const char *path)
{
    if (isBlank(path))
        return fail("RedirectStderr: path is empty");
    // Appends, so earlier content of the file is kept.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return fail(std::string("RedirectStderr: cannot open ") + path + ": " + std::strerror(errno));
    // Descriptor 2 now refers to the opened file, so the first descriptor is no longer needed.
    // dup2 does not carry over the close-on-exec flag, so child processes keep the redirected
    // output.
    const bool redirected = ::dup2(fd, STDERR_FILENO) >= 0;
    // Saved because the close may overwrite errno before the message is made.
    const int savedErrno = errno;
    ::close(fd);
    if (!redirected)
        return fail(std::string("RedirectStderr: cannot redirect: ") + std::strerror(savedErrno));
    return nullptr;
}

void SetMemoryLimit(int32_t enabled)
{
    std::lock_guard lock(state().mutex);
    state().memoryLimited = enabled != 0;
}

// A null result with null options means success with no "tun" inbound. The error and the options
// are both copies that the caller releases with FreeString.
char *GetTunnelOptions(const char *config, int32_t platformDefaults, char **options)
{
    if (options == nullptr)
        return fail("GetTunnelOptions: no place for the options");
    *options = nullptr;
    solvane::Json parsed;
    if (auto refused = solvane::parseConfig(config, parsed))
        return fail("GetTunnelOptions: " + *refused);
    // The forced failures are part of the configuration, so they can be looked up only once it has
    // parsed.
    if (auto forced = solvane::TestKnobs::failure(parsed, "GetTunnelOptions"))
        return fail(*forced);
    try {
        if (auto tunnel = solvane::tunnelOptions(parsed, platformDefaults != 0))
            *options = copyText(tunnel->dump());
    } catch (const std::invalid_argument &error) {
        return fail(std::string("GetTunnelOptions: ") + error.what());
    }
    return nullptr;
}

void FreeString(char *text) { std::free(text); }

// The result is an id, so the reason for a failure is only recorded, to be fetched with
// LibsolvaneGetLastError. A refused configuration or a negative descriptor gives -1, a forced
// failure 0. Nothing runs until ServiceStart.
int64_t NewService(const char *config, int32_t tunFd, PlatformInterface *platform)
{
    solvane::Json parsed;
    if (auto refused = solvane::parseConfig(config, parsed)) {
        recordError("NewService: " + *refused);
        return -1;
    }
    if (auto forced = solvane::TestKnobs::failure(parsed, "NewService")) {
        recordError(*forced);
        return 0;
    }
    if (tunFd < 0) {
        recordError("NewService: no tunnel descriptor");
        return -1;
    }
    return services().create(std::move(parsed), tunFd, platform);
}

char *LibsolvaneGetLastError(void)
{
    std::lock_guard lock(state().mutex);
    // Hands out a copy, so later failures do not change a text the caller holds. Null means no
    // failure is recorded.
    return state().lastError ? copyText(*state().lastError) : nullptr;
}

// A failed start leaves the service registered, so the call can be repeated: with one forced
// failure the first call answers the error and the second starts it.
char *ServiceStart(int64_t serviceId)
{
    auto service = services().find(serviceId);
    if (!service)
        return fail("ServiceStart: no service " + std::to_string(serviceId));
    if (auto forced = solvane::TestKnobs::failure(service->config, "ServiceStart"))
        return fail(*forced);
    if (auto error = service->start())
        return fail("ServiceStart: " + *error);
    return nullptr;
}

char *ServiceClose(int64_t serviceId)
{
    // The id is gone from here on, so closing it again answers "no service".
    auto service = services().take(serviceId);
    if (!service)
        return fail("ServiceClose: no service " + std::to_string(serviceId));
    // Closed explicitly because another call may still hold the service, which would put off its
    // destructor.
    service->close();
    return nullptr;
}

// Only logs: the echo thread keeps answering while the service is paused.
void ServicePause(int64_t serviceId)
{
    if (auto service = services().find(serviceId))
        service->log("service paused");
    else
        recordError("ServicePause: no service " + std::to_string(serviceId));
}

void ServiceWake(int64_t serviceId)
{
    if (auto service = services().find(serviceId))
        service->log("service woken");
    else
        recordError("ServiceWake: no service " + std::to_string(serviceId));
}

bool ServiceNeedWIFIState(int64_t serviceId)
{
    auto service = services().find(serviceId);
    if (!service) {
        recordError("ServiceNeedWIFIState: no service " + std::to_string(serviceId));
        return false;
    }
    return solvane::TestKnobs::flag(service->config, "needWifiState");
}

void LibsolvaneUpdateDefaultInterface(int64_t serviceId, const char *interfaceName, int32_t interfaceIndex, int32_t isExpensive,
                                      int32_t isConstrained)
{
    auto service = services().find(serviceId);
    if (!service) {
        recordError("LibsolvaneUpdateDefaultInterface: no service " + std::to_string(serviceId));
        return;
    }
    const std::string name = interfaceName ? interfaceName : "";
    // Both signs are needed to mean no interface; an empty name with index 0 is logged as an
    // interface. For example, "wlan0" with index 3 and only the expensive flag set gives "default
    // interface: wlan0 (index 3, expensive)".
    if (name.empty() && interfaceIndex < 0)
        service->log("default interface: none");
    else
        service->log("default interface: " + name + " (index " + std::to_string(interfaceIndex)
                     + (isExpensive ? ", expensive" : "") + (isConstrained ? ", constrained" : "") + ")");
}

} // extern "C"
