// First body of the stand-in core library: the error state, text ownership and the start-up
// calls. Services and tunnel options answer "not implemented yet" until the engine lands.
#include "solvane.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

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
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void recordError(const std::string &message)
{
    std::lock_guard lock(state().mutex);
    state().lastError = message;
}

// Records `message` as the last failure and answers a copy as the call's error result.
char *fail(const std::string &message)
{
    recordError(message);
    return copyText(message);
}

std::string notImplemented(const char *function)
{
    return std::string(function) + ": not implemented yet";
}

bool isBlank(const char *text)
{
    return text == nullptr || *text == '\0';
}

} // namespace

extern "C" {

void ClearServiceError(void)
{
    std::lock_guard lock(state().mutex);
    state().lastError.reset();
}

char *Setup(const char *basePath, const char *workingPath, const char *tempPath, int32_t debug,
            int32_t reserved)
{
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
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return fail(std::string("RedirectStderr: cannot open ") + path + ": " + std::strerror(errno));
    const bool redirected = ::dup2(fd, STDERR_FILENO) >= 0;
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

char *GetTunnelOptions(const char *config, int32_t platformDefaults, char **options)
{
    return fail(notImplemented("GetTunnelOptions"));
}

void FreeString(char *text)
{
    std::free(text);
}

int64_t NewService(const char *config, int32_t tunFd, PlatformInterface *platform)
{
    recordError(notImplemented("NewService"));
    return -1;
}

char *LibsolvaneGetLastError(void)
{
    std::lock_guard lock(state().mutex);
    return state().lastError ? copyText(*state().lastError) : nullptr;
}

char *ServiceStart(int64_t serviceId)
{
    return fail(notImplemented("ServiceStart"));
}

char *ServiceClose(int64_t serviceId)
{
    return fail(notImplemented("ServiceClose"));
}

void ServicePause(int64_t serviceId)
{
    recordError(notImplemented("ServicePause"));
}

void ServiceWake(int64_t serviceId)
{
    recordError(notImplemented("ServiceWake"));
}

bool ServiceNeedWIFIState(int64_t serviceId)
{
    recordError(notImplemented("ServiceNeedWIFIState"));
    return false;
}

void LibsolvaneUpdateDefaultInterface(int64_t serviceId, const char *interfaceName,
                                      int32_t interfaceIndex, int32_t isExpensive,
                                      int32_t isConstrained)
{
    recordError(notImplemented("LibsolvaneUpdateDefaultInterface"));
}

} // extern "C"
