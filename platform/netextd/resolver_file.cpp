#include "resolver_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/fd_write.h"
#include "dns_route.h"
#include "foundation/json.h"

namespace tv::netextd {

namespace {

// A request holds the new text and the one expected; resolver files are a few lines.
constexpr std::size_t kMaxMessageBytes = 1024u * 1024u;
constexpr int kHelperTimeoutSeconds = 5;

// What `fd` gives until its end (or a line's end, when `line`), up to about kMaxMessageBytes.
std::string readFrom(int fd, bool line)
{
    std::string text;
    char buffer[8192];
    while (!(line && text.find('\n') != std::string::npos) && text.size() <= kMaxMessageBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

// The contents of `path` through links; none when there is no file.
std::optional<std::string> contentsOf(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text = readFrom(fd, false);
    ::close(fd);
    return text;
}

Exchange failed(std::string *why, const std::string &text)
{
    *why = text;
    return Exchange::Failed;
}

void setTimeouts(int fd)
{
    const timeval limit{kHelperTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One line of JSON, or discarded when the peer sends none within the limits.
Json readLine(int fd)
{
    const std::string line = readFrom(fd, true);
    const auto end = line.find('\n');
    if (end == std::string::npos)
        return Json::value_t::discarded;
    return Json::parse(line.substr(0, end), nullptr, false);
}

int connectTo(const std::string &socket, std::string *why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof address.sun_path) {
        *why = "socket path too long";
        return -1;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    setTimeouts(fd);
    return fd;
}

Json optionalText(const std::optional<std::string> &text) { return text ? Json(*text) : Json(); }

std::optional<std::string> textOf(const Json &value)
{
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// The folders whose files the resolver managers write and the resolver link may lead to.
bool inManagersFolder(const std::string &target)
{
    const auto slash = target.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    const std::string folder = target.substr(0, slash);
    for (const char *managed :
         {"/run/resolvconf", "/run/systemd/resolve", "/run/NetworkManager", "/etc/resolvconf/run", "/run/connman"}) {
        char resolved[PATH_MAX];
        if (::realpath(managed, resolved) && folder == resolved)
            return true;
    }
    return false;
}

// Replaces `path` by rename with a file of the old one's owner, group and mode (`old`; none:
// a new file readable by all). False with errno set where that cannot be done.
bool replaceKeeping(const std::string &path, const std::string &text, const struct stat *old)
{
    if (!old)
        return replaceFileContents(path, text, 0644);
    const bool sameOwner = old->st_uid == ::geteuid() && old->st_gid == ::getegid();
    return replaceFileContents(path, text, mode_t(old->st_mode & 0777),
                               sameOwner ? std::nullopt : std::optional(std::pair(old->st_uid, old->st_gid)));
}

void serveOne(int fd, const std::string &path)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0)
        return;
    setTimeouts(fd);
    const Json request = readLine(fd);
    Json answer;
    if (auto managed = serveManagerRequest(request)) {
        answer = std::move(*managed);
    } else if (!request.is_object() || !request.contains("text") || !request.contains("expect")
               || !(request["text"].is_string() || request["text"].is_null())
               || !(request["expect"].is_string() || request["expect"].is_null())) {
        answer = Json{{"result", "failed"}, {"error", "malformed request"}};
    } else {
        std::string why;
        const Exchange result = exchangeResolverFile(path, textOf(request["text"]), textOf(request["expect"]), &why);
        answer = Json{{"result", result == Exchange::Done ? "done" : result == Exchange::Changed ? "changed" : "failed"}};
        if (result == Exchange::Failed) {
            answer["error"] = why;
            std::fprintf(stderr, "netextd resolver helper: %s\n", why.c_str());
        }
    }
    writeAll(fd, answer.dump() + "\n");
}

} // namespace

Exchange exchangeResolverFile(const std::string &path, const std::optional<std::string> &text,
                              const std::optional<std::string> &expect, std::string *why)
{
    struct stat link {};
    const bool present = ::lstat(path.c_str(), &link) == 0;
    std::string target = path;
    if (present && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved))
            return failed(why, path + " is a link to nothing");
        target = resolved;
        // A link leads only into a resolver manager's folder: anything else of the system
        // (a link to /etc/shadow) is never written.
        if (!inManagersFolder(target))
            return failed(why, "refused to write " + target + " through " + path + ": not a resolver manager's file");
    }
    struct stat file {};
    const bool exists = ::lstat(target.c_str(), &file) == 0;
    if (present && (!exists || !S_ISREG(file.st_mode)))
        return failed(why, target + " is not a file");
    if (contentsOf(target) != expect)
        return Exchange::Changed;
    if (!text) {
        if (!present)
            return Exchange::Done;
        // Only a file of ours is removed, never a link the system keeps.
        if (S_ISLNK(link.st_mode))
            return Exchange::Changed;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return failed(why, "cannot remove " + path + ": " + std::strerror(errno));
        return Exchange::Done;
    }
    // A file with other names is another file of the system as well (a hard link to it).
    if (exists && file.st_nlink > 1)
        return failed(why, "refused to write " + target + ": the file has other names");
    // The file keeps its owner, group and mode: a new one that cannot take them is not made,
    // the old one is written in place instead.
    if (replaceKeeping(target, *text, exists ? &file : nullptr))
        return Exchange::Done;
    // A file that is a mount point, or a folder that cannot take a new file: in place.
    if (rewriteFileInPlace(target, *text))
        return Exchange::Done;
    return failed(why, "cannot write " + target + ": " + std::strerror(errno));
}

std::optional<Json> askResolverHelper(const std::string &socket, const Json &request, std::string *why)
{
    const int fd = connectTo(socket, why);
    if (fd < 0)
        return std::nullopt;
    // Without a signal where the helper closes first (it answers root only).
    const std::string line = request.dump() + "\n";
    bool sent = true;
    for (std::size_t done = 0; sent && done < line.size();) {
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        sent = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? std::size_t(n) : 0;
    }
    const Json answer = sent ? readLine(fd) : Json(Json::value_t::discarded);
    ::close(fd);
    if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_string()) {
        *why = "no answer";
        return std::nullopt;
    }
    return answer;
}

Exchange exchangeThroughHelper(const std::string &socket, const std::optional<std::string> &text,
                               const std::optional<std::string> &expect, std::string *why, bool *unreachable)
{
    const auto answer = askResolverHelper(socket, Json{{"text", optionalText(text)}, {"expect", optionalText(expect)}}, why);
    *unreachable = !answer;
    if (!answer)
        return Exchange::Failed;
    const std::string result = (*answer)["result"].get<std::string>();
    if (result == "done")
        return Exchange::Done;
    if (result == "changed")
        return Exchange::Changed;
    *why = answer->value("error", std::string("refused"));
    return Exchange::Failed;
}

bool resolverHelperReachable(const std::string &socket, std::string *why)
{
    const int fd = connectTo(socket, why);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

int serveResolverHelper(const std::string &socket, const std::string &path)
{
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "netextd resolver helper: socket path too long\n");
        return 2;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socket.c_str());
    const mode_t mask = ::umask(0077);
    const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(listener, 8) != 0) {
        std::fprintf(stderr, "netextd resolver helper: cannot listen on %s: %s\n", socket.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "netextd resolver helper: writes %s for the service at %s\n", path.c_str(), socket.c_str());
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "netextd resolver helper: %s\n", std::strerror(errno));
            return 1;
        }
        serveOne(fd, path);
        ::close(fd);
    }
}

} // namespace tv::netextd
