#include "socket_mark.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>

namespace tv::netextd {

std::optional<std::string> markProviderSocket(int fd, unsigned mark)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return "not a socket";
    // Only traffic that is routed: a mark on another kind of socket steers nothing of the tunnel's.
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || (domain != AF_INET && domain != AF_INET6))
        return "not an IPv4 or IPv6 socket";
    if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return std::string("cannot mark it: ") + std::strerror(errno);
    return std::nullopt;
}

} // namespace tv::netextd
