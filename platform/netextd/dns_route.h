#pragma once
// Which way the tunnel's DNS goes on this machine: systemd-resolved's per-link settings where the
// resolver file is resolved's stub; the record interface of resolvconf or openresolv where one of
// them owns the file; else the file itself. A file the service writes is watched while the
// session runs and written again whenever the system replaces it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "resolver_file.h"
#include "tunnel_network.h"

namespace tv::netextd {

enum class DnsWay {
    Resolved,   // per-link servers and a "~." routing domain
    Resolvconf, // Debian's: a record, and the file it makes held to the tunnel's servers
    Openresolv, // an exclusive record: the only one in use while it is there
    File,
};

DnsWay dnsWayOf(const NetworkOptions &options);
// A line for the log: the way and why.
std::string dnsWayText(DnsWay way, const NetworkOptions &options);

// The name of the session's record in resolvconf's or openresolv's list of interfaces.
std::string managerRecordName(DnsWay way, const std::string &ifname);

// The lines of a resolver file that name these servers and search domains.
std::string resolverLines(const std::vector<std::string> &servers, const std::vector<std::string> &search);

// What a session's DNS through openresolv is, for the session's record.
Json managerRecord(DnsWay way, const std::string &ifname, const NetworkOptions &options);
// Hands the tunnel's servers to the manager `way` names: the session's record of it, or none when
// the file is to be written too (Debian's resolvconf). Throws std::runtime_error with the reason.
Json applyManagedDns(DnsWay way, const std::vector<std::string> &servers, const std::vector<std::string> &search,
                     const std::string &ifname, const NetworkOptions &options);
// Ends what the session's `dns` record holds of a manager and of the file's watch, before the file
// is given back.
void endManagedDns(const Json &dns, const std::string &ifname);

// Takes a manager's record out again at its end unless kept: where the file it stands beside
// cannot be held after all.
class ManagerRecordUndo {
public:
    ManagerRecordUndo(std::string record, std::string helper) : m_record(std::move(record)), m_helper(std::move(helper)) {}
    ~ManagerRecordUndo();
    ManagerRecordUndo(const ManagerRecordUndo &) = delete;
    ManagerRecordUndo &operator=(const ManagerRecordUndo &) = delete;
    void keep() { m_record.clear(); }

private:
    std::string m_record, m_helper; // no record: nothing to undo
};

// Adds the record (with `text`, exclusive for openresolv) or removes it (no text), through the
// helper at `helper` or, where none answers or none is configured, by running resolvconf here.
bool changeManagerRecord(const std::string &helper, const std::string &record, const std::optional<std::string> &text,
                         bool exclusive, std::string *why);

// The helper's side of such a request; none when `request` is not one.
std::optional<Json> serveManagerRequest(const Json &request);

// Runs a program with arguments (no shell), `input` on its standard input; true when it exits
// with 0. `output`, when given, gets what it prints (both streams).
bool runProgram(const std::vector<std::string> &argv, const std::string &input = {}, std::string *output = nullptr);

// Writes the resolver file conditionally (the new text, the one it must still hold).
using ResolverWriter =
    std::function<Exchange(const std::optional<std::string> &text, const std::optional<std::string> &expect, std::string *why)>;

// While the session of `ifname` runs, `file` holds `text`: each time the system replaces or
// rewrites it, its text is kept in `backup` (what comes back at the end) and `text` is written
// again. `ours` starts every text of the service's sessions: one of another session that runs
// beside is not the system's, and stays.
void watchResolverFile(const std::string &ifname, const std::string &file, const std::string &text, const std::string &backup,
                       const std::string &ours, ResolverWriter write);
// Ends that watch (before the file is given back).
void stopWatchingResolverFile(const std::string &ifname);

} // namespace tv::netextd
