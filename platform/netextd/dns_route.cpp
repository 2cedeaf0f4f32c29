/*
 * Decides how a tunnel's DNS servers reach the system and manages the tunnel's record in
 * resolvconf. dnsWayOf picks the way; for the two resolvconf programs applyManagedDns adds the
 * record, and endManagedDns or the destructor of ManagerRecordUndo takes it out. Both directions
 * go through changeManagerRecord, which asks the resolver helper if one is set and runs the
 * program itself if that does not answer. serveManagerRequest is the answering side of the same
 * exchange.
 */
#include "dns_route.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_internal.h"

namespace tv::netextd {

namespace {

constexpr const char *kResolvedStub = "/run/systemd/resolve/stub-resolv.conf";
constexpr const char *kResolvedStubAddress = "127.0.0.53";
constexpr const char *kResolvconfFile = "/run/resolvconf/resolv.conf";
// Bounds the text accepted in a request and, roughly, the program output that is kept.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool resolvedRunning()
{
    struct stat st {};
    // Both are needed: the socket shows that the service is up, and resolvectl is the program used
    // to talk to it.
    return ::stat("/run/systemd/resolve/io.systemd.Resolve", &st) == 0 && ::access("/usr/bin/resolvectl", X_OK) == 0;
}

std::string realPathOf(const std::string &path)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved is returned as it stands, so callers can still compare it.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string resolverTextAt(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The values of a resolver file's lines that start with `key`.
std::vector<std::string> valuesOf(const std::string &text, const std::string &key)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, value;
        if (words >> first >> value && first == key)
            out.push_back(value);
    }
    return out;
}

// Glibc asks every server the file lists, so only a file of the stub alone goes all to resolved.
bool namesOnlyTheStub(const std::string &text)
{
    const auto servers = valuesOf(text, "nameserver");
    // The test for empty matters, as all_of is true for no elements: a missing or unreadable file
    // would otherwise pass as the stub's.
    return !servers.empty()
        && std::all_of(servers.begin(), servers.end(), [](const auto &s) { return s == kResolvedStubAddress; });
}

// The first line `resolvconf --version` prints: which of the two programs is installed.
std::string resolvconfProgram()
{
    std::string said;
    // An empty result matches neither program in dnsWayOf, which then falls back to the plain
    // file.
    if (!runProgram({"resolvconf", "--version"}, {}, &said))
        return {};
    return said.substr(0, said.find('\n'));
}

// The file openresolv writes (its configuration's resolv_conf, /etc/resolv.conf unless set).
std::string openresolvTarget()
{
    std::string target = "/etc/resolv.conf";
    std::istringstream lines(resolverTextAt("/etc/resolvconf.conf"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("resolv_conf=", 0) == 0)
            target = line.substr(12);
    return target;
}

// Record names as both programs accept them, and nothing that reads as an option.
bool validRecordName(const std::string &name)
{
    // The name becomes an argument of resolvconf, hence the check on its first character: "tun0.x"
    // passes, "-x" and "a/b" do not.
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; });
}

// With text the record is added or replaced, without it deleted; `exclusive` counts only when
// adding. An exclusive add runs as "resolvconf -x -a <record>" with the text on standard input.
bool runResolvconf(const std::string &record, const std::optional<std::string> &text, bool exclusive, std::string *why)
{
    std::vector<std::string> argv{"resolvconf"};
    if (text && exclusive)
        argv.push_back("-x");
    argv.insert(argv.end(), {text ? "-a" : "-d", record});
    std::string said;
    if (runProgram(argv, text.value_or(std::string()), &said))
        return true;
    *why = "resolvconf " + std::string(text ? "-a " : "-d ") + record + " failed" + (said.empty() ? "" : ": " + said);
    return false;
}

// A failure is logged and goes no further, so ending a session carries on. An empty name means
// there is no record to remove.
void removeManagerRecord(const std::string &record, const std::string &helper)
{
    std::string why;
    if (!record.empty() && !changeManagerRecord(helper, record, std::nullopt, false, &why))
        log("could not take the tunnel's record " + record + " out of resolvconf: " + why);
}

} // namespace

// Runs a program found through PATH, feeds it `input` and waits for its end. Standard output and
// error are collected together, and `output` is set on a failed exit too, so callers can report
// what the program said.
bool runProgram(const std::vector<std::string> &argv, const std::string &input, std::string *output)
{
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original ends out of the program; if it still held the
    // writing end of its own input, it would never see the end of it. The copies dup2 makes on 0,
    // 1 and 2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid > 0) {
        // A record is a few lines: the pipe takes it whole before the program reads.
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
    }
    ::close(in[1]);
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading goes on after the bound is reached, with the rest thrown away, because a program
        // that fills the pipe would otherwise block and never exit.
        if (said.size() < kMaxRecordBytes)
            said.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    // A failed fork comes this far so that the pipe ends are closed on the same path; with no
    // writer left, the read above ends at once.
    if (pid < 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = said;
    // Death by a signal counts as failure, as does 127, the child's exit code when the program
    // could not be started.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An explicit mode wins; other values lead to detection. A manager is chosen only if the
// configured file is really the one it writes, since its records would not reach that file
// otherwise. The plain file is what remains.
DnsWay dnsWayOf(const NetworkOptions &options)
{
    if (options.dnsMode == "resolved")
        return DnsWay::Resolved;
    if (options.dnsMode == "file")
        return DnsWay::File;
    const std::string real = realPathOf(options.resolvConf);
    // resolved running beside a file of its own ("foreign") is not asked by glibc at all.
    if (resolvedRunning() && (real == kResolvedStub || namesOnlyTheStub(resolverTextAt(options.resolvConf))))
        return DnsWay::Resolved;
    const std::string program = resolvconfProgram();
    if (program.rfind("Debian resolvconf", 0) == 0 && real == kResolvconfFile)
        return DnsWay::Resolvconf;
    // Both sides are resolved first, so a symbolic link on either does not hide that they are the
    // same file.
    if (program.rfind("openresolv", 0) == 0 && realPathOf(openresolvTarget()) == real)
        return DnsWay::Openresolv;
    return DnsWay::File;
}

std::string dnsWayText(DnsWay way, const NetworkOptions &options)
{
    const std::string &file = options.resolvConf;
    switch (way) {
    case DnsWay::Resolved:
        return "DNS goes to systemd-resolved (resolvectl), per tunnel device with the routing domain \"~.\": " + file
            + " is its stub";
    case DnsWay::Openresolv:
        return "DNS goes through openresolv, which writes " + file
            + ": the tunnel's servers are an exclusive record while connected";
    case DnsWay::Resolvconf:
        return "DNS goes through resolvconf, which writes " + std::string(kResolvconfFile) + " behind " + file
            + ": the tunnel's servers are a record, and the file is held to them while connected";
    case DnsWay::File:
        break;
    }
    return "DNS goes into " + file + ", watched while connected and written again when the system replaces it";
}

std::string managerRecordName(DnsWay way, const std::string &ifname)
{
    // Debian's orders records by name (interface-order): "tun*" comes before the uplinks'.
    return way == DnsWay::Resolvconf ? "tun." + ifname + ".tarnvale" : ifname + ".tarnvale";
}

bool changeManagerRecord(const std::string &helper, const std::string &record, const std::optional<std::string> &text,
                         bool exclusive, std::string *why)
{
    if (!helper.empty()) {
        const Json request{{"resolvconf", {{"record", record}, {"text", text ? Json(*text) : Json()}, {"exclusive", exclusive}}}};
        std::string unreachable;
        // An answer from the helper is final, and a refusal is not tried again here. Only when no
        // answer comes does the program run in this process.
        if (const auto answer = askResolverHelper(helper, request, &unreachable)) {
            if ((*answer)["result"] == "done")
                return true;
            *why = answer->value("error", std::string("refused"));
            return false;
        }
        log("the resolver helper at " + helper + " does not answer (" + unreachable + "): resolvconf runs here");
    }
    return runResolvconf(record, text, exclusive, why);
}

std::string resolverLines(const std::vector<std::string> &servers, const std::vector<std::string> &search)
{
    std::string text;
    for (const auto &s : servers)
        text += "nameserver " + s + "\n";
    if (!search.empty()) {
        text += "search";
        for (const auto &d : search)
            text += " " + d;
        text += "\n";
    }
    return text;
}

Json managerRecord(DnsWay way, const std::string &ifname, const NetworkOptions &options)
{
    // The helper's address is stored along with the record, so endManagedDns removes it by the
    // route it was added by.
    return Json{{"mode", "openresolv"}, {"record", managerRecordName(way, ifname)}, {"helper", options.resolverHelper}};
}

Json applyManagedDns(DnsWay way, const std::vector<std::string> &servers, const std::vector<std::string> &search,
                     const std::string &ifname, const NetworkOptions &options)
{
    // openresolv uses only the newest exclusive record; Debian's lists the others after it, so
    // the file it makes is held to the tunnel's servers as a plain file is.
    const bool exclusive = way == DnsWay::Openresolv;
    std::string why;
    if (!changeManagerRecord(options.resolverHelper, managerRecordName(way, ifname), resolverLines(servers, search), exclusive,
                             &why))
        throw std::runtime_error("cannot hand the tunnel's DNS servers to resolvconf: " + why);
    // Null for Debian's program, where the record alone does not settle what the file says;
    // endManagedDns finds such a record under "resolvconf" instead.
    return exclusive ? managerRecord(way, ifname, options) : Json();
}

void endManagedDns(const Json &dns, const std::string &ifname)
{
    // The watch ends first: taking the record out makes the manager rewrite the file, and a
    // watcher still running could put the tunnel's servers back.
    stopWatchingResolverFile(ifname);
    const std::string record = dns.value("mode", "") == "openresolv"  ? dns.value("record", "")
        : dns.contains("resolvconf") && dns["resolvconf"].is_string() ? dns["resolvconf"].get<std::string>()
                                                                      : std::string();
    removeManagerRecord(record, dns.value("helper", std::string()));
}

// Takes the record out when the object goes out of scope; with an empty m_record nothing happens.
ManagerRecordUndo::~ManagerRecordUndo() { removeManagerRecord(m_record, m_helper); }

std::optional<Json> serveManagerRequest(const Json &request)
{
    // No value means that the request is not about resolvconf, unlike a malformed one, which gets
    // a "failed" answer.
    if (!request.is_object() || !request.contains("resolvconf"))
        return std::nullopt;
    const Json &r = request["resolvconf"];
    // The order matters, as each member is looked up only after `contains` has found it. "text"
    // has to be present even for a removal, where it is null, so a request that merely leaves it
    // out deletes nothing.
    const bool wellFormed = r.is_object() && r.contains("record") && r["record"].is_string()
        && validRecordName(r["record"].get<std::string>()) && r.contains("text")
        && (r["text"].is_null() || (r["text"].is_string() && r["text"].get<std::string>().size() <= kMaxRecordBytes))
        && (!r.contains("exclusive") || r["exclusive"].is_boolean());
    if (!wellFormed)
        return Json{{"result", "failed"}, {"error", "malformed request"}};
    const std::optional<std::string> text = r["text"].is_string() ? std::optional(r["text"].get<std::string>()) : std::nullopt;
    std::string why;
    // Runs the program directly; changeManagerRecord could turn to a helper again.
    if (runResolvconf(r["record"].get<std::string>(), text, r.value("exclusive", false), &why))
        return Json{{"result", "done"}};
    return Json{{"result", "failed"}, {"error", why}};
}

} // namespace tv::netextd
