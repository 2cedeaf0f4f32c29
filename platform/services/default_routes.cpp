#include "services/default_routes.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv {
namespace {

using ReadRoutes = bool (*)(bool mainTableOnly, std::vector<DefaultRouteLink> *out, std::string *error);

constexpr const char *kModule = "libtarnvale-netlink.so";

// The module sits beside this library, in the build as where it is installed.
std::string modulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&modulePath), &info) == 0 || !info.dli_fname)
        return kModule;
    const std::string self = info.dli_fname;
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string(kModule) : self.substr(0, slash + 1) + kModule;
}

struct Loaded {
    ReadRoutes read = nullptr;
    std::string error;
};

// Loaded on the first read and kept for the process; one that failed to load fails every read.
const Loaded &loaded()
{
    static const Loaded once = [] {
        Loaded out;
        void *module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *why = dlerror();
            out.error = std::string("the netlink module could not be loaded: ") + (why ? why : kModule);
            return out;
        }
        out.read = reinterpret_cast<ReadRoutes>(dlsym(module, "tarnvale_read_default_route_links"));
        if (!out.read)
            out.error = "the netlink module has no route reader";
        return out;
    }();
    return once;
}

} // namespace

std::vector<DefaultRouteLink> readDefaultRouteLinks(bool mainTableOnly)
{
    const Loaded &module = loaded();
    if (!module.read)
        throw std::runtime_error(module.error);
    std::vector<DefaultRouteLink> links;
    std::string error;
    if (!module.read(mainTableOnly, &links, &error))
        throw std::runtime_error(error);
    return links;
}

int openRouteChangeSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        throw std::runtime_error(std::string("netlink watch failed: ") + std::strerror(errno));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("netlink watch failed: ") + std::strerror(error));
    }
    return fd;
}

void drainRouteChanges(int fd)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        return;
    }
}

} // namespace tv
