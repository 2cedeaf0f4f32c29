// A provider process for netextd's tests, speaking the provider side of the protocol. What it
// does comes from the hand-over's configuration text (a JSON object):
//   "settings": tunnel settings to ask for     "lines": log lines it holds for "log:<cursor>"
//   "fail": a reason to end the tunnel with    "ignoreStop": true to not stop when asked
//   "say": text to write on standard output and error at the start, then the names of its
//          environment on standard error
//   "reportDescriptors": true to end the tunnel with the descriptors it held when it began, as
//          "descriptors: 0 1 2 3"
//   "startedFirst": true to say "started" first and ask for its settings 300 ms later
//   "markSockets": true to have, once its settings are applied, an IPv4 UDP socket, an IPv6 TCP
//          socket, a pipe, a Unix socket and nothing marked by the service, one at a time, then
//          end the tunnel with what came of it as a JSON text: {"self": what its own SO_MARK
//          said, "udp4"/"tcp6": the mark read back or the refusal, "pipe", "unix", "none"}
//   "descriptorFlood": true to pass two descriptors the service does not take, once applied
//   "changes": settings to ask for one after another once started; the provider message
//          "changes" answers what came of them as a JSON array ("applied" or the error)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <QCoreApplication>
#include <QTimer>

#include "netext/framed_socket.h"
#include "netext/provider_protocol.h"

using tv::Json;

extern char **environ;

namespace {

// The descriptors open at the exec, before anything of this process opens its own.
std::string openDescriptors()
{
    std::string out = "descriptors:";
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return out + " unknown";
    std::vector<int> fds;
    while (const dirent *e = ::readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
            fds.push_back(std::atoi(e->d_name));
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        out += " " + std::to_string(fd);
    return out;
}

// One descriptor for the service to mark, and what its answer comes to.
struct MarkCase {
    std::string name;
    int fd = -1;
    bool socket = false;
};

std::deque<MarkCase> markCases()
{
    std::deque<MarkCase> out{{"udp4", ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), true},
                             {"tcp6", ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0), true}};
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) == 0)
        ::close(pipeFds[1]);
    out.push_back({"pipe", pipeFds[0]});
    out.push_back({"unix", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)});
    out.push_back({"none", -1});
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string inherited = openDescriptors();
    QCoreApplication app(argc, argv);
    const char *fdText = std::getenv(tv::netext::kProviderDescriptorEnv);
    if (!fdText)
        return 2;
    tv::netext::FramedSocket service(std::atoi(fdText));
    Json config = Json::object();
    int tun = -1;
    service.onClosed = [&](const std::string &) { app.exit(3); };
    std::deque<MarkCase> marking;
    Json changed = Json::array(); // what came of the "changes" asked for so far
    bool changing = false;
    const auto changeNext = [&] {
        const Json changes = config.value("changes", Json::array());
        changing = changed.size() < changes.size();
        if (changing)
            service.send(Json{{"kind", "setTunnelSettings"}, {"id", 10 + changed.size()}, {"settings", changes[changed.size()]}});
    };
    Json marked = Json::object();
    const std::function<void()> markNext = [&] {
        if (marking.empty()) {
            service.send(Json{{"kind", "failed"}, {"error", marked.dump()}});
            return;
        }
        const int fd = marking.front().fd;
        service.send(Json{{"kind", tv::netext::kMarkSocketKind}, {"id", 100}, {"fd", fd >= 0}}, fd);
    };
    service.onMessage = [&](const Json &message) {
        const std::string kind = message.value("kind", "");
        if (kind == "startTunnel") {
            const Json options = message["options"];
            if (options.is_object() && options.contains("config") && options["config"].is_string())
                config = Json::parse(options["config"].get<std::string>(), nullptr, false);
            if (!config.is_object())
                config = Json::object();
            if (config.contains("say") && config["say"].is_string()) {
                const std::string say = config["say"].get<std::string>();
                std::fwrite(say.data(), 1, say.size(), stdout);
                std::fflush(stdout);
                std::string names = "environment:";
                for (char **e = environ; *e; ++e)
                    names += " " + std::string(*e).substr(0, std::string(*e).find('='));
                std::fprintf(stderr, "%s\n%s\n", say.c_str(), names.c_str());
            }
            if (config.value("reportDescriptors", false)) {
                service.send(Json{{"kind", "failed"}, {"error", inherited}});
                return;
            }
            if (config.contains("fail")) {
                service.send(Json{{"kind", "failed"}, {"error", config["fail"]}});
                return;
            }
            const Json ask{{"kind", "setTunnelSettings"}, {"id", 1}, {"settings", config.value("settings", Json::object())}};
            if (config.value("startedFirst", false)) {
                service.send(Json{{"kind", "started"}});
                QTimer::singleShot(300, &app, [&service, ask] { service.send(ask); });
                return;
            }
            service.send(ask);
        } else if (kind == "settingsApplied" && changing) {
            changed.push_back(message.value("error", std::string("applied")));
            if (message.value("fd", false))
                ::close(service.takeDescriptor());
            changeNext();
        } else if (kind == "settingsApplied") {
            if (message.contains("error")) {
                service.send(Json{{"kind", "failed"}, {"error", message["error"]}});
                return;
            }
            tun = message.value("fd", false) ? service.takeDescriptor() : -1;
            struct stat st {};
            if (tun < 0 || ::fstat(tun, &st) != 0) {
                service.send(Json{{"kind", "failed"}, {"error", "no tunnel descriptor"}});
                return;
            }
            if (config.value("markSockets", false)) {
                const int own = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const unsigned mark = message.value("mark", 0u);
                marked["mark"] = mark;
                marked["self"] = ::setsockopt(own, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0 ? std::string("marked")
                                                                                                 : std::strerror(errno);
                ::close(own);
                marking = markCases();
                markNext();
                return;
            }
            if (config.value("descriptorFlood", false)) {
                for (int i = 0; i < 2; ++i)
                    service.send(Json{{"kind", "unknown"}, {"fd", true}}, tun);
                return;
            }
            if (!config.value("startedFirst", false))
                service.send(Json{{"kind", "started"}});
            changeNext();
        } else if (kind == tv::netext::kSocketMarkedKind && !marking.empty()) {
            const MarkCase c = marking.front();
            marking.pop_front();
            unsigned mark = 0;
            socklen_t length = sizeof mark;
            if (message.contains("error"))
                marked[c.name] = message["error"];
            else if (c.socket && ::getsockopt(c.fd, SOL_SOCKET, SO_MARK, &mark, &length) == 0)
                marked[c.name] = mark;
            else
                marked[c.name] = "marked, but cannot be read back";
            if (c.fd >= 0)
                ::close(c.fd);
            markNext();
        } else if (kind == "appMessage") {
            const std::string data = QByteArray::fromBase64(QByteArray::fromStdString(message.value("data", ""))).toStdString();
            Json answer{{"kind", "appMessageReply"}, {"id", message["id"]}};
            if (data == "changes") {
                answer["data"] = QByteArray::fromStdString(changed.dump()).toBase64().toStdString();
            } else if (data.rfind("log:", 0) == 0) {
                const Json lines = config.value("lines", Json::array());
                const long long cursor = std::atoll(data.c_str() + 4);
                Json out = Json::array();
                for (long long i = cursor < 0 || cursor > (long long)lines.size() ? 0 : cursor; i < (long long)lines.size(); ++i)
                    out.push_back(lines[std::size_t(i)]);
                const std::string reply = Json{{"next", lines.size()}, {"lines", out}}.dump();
                answer["data"] = QByteArray::fromStdString(reply).toBase64().toStdString();
            }
            service.send(answer);
        } else if (kind == "stopTunnel") {
            if (config.value("ignoreStop", false))
                return;
            service.send(Json{{"kind", "stopped"}});
            if (tun >= 0)
                ::close(tun);
            app.exit(0);
        }
    };
    return app.exec();
}
