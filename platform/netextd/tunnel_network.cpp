/*
 * Turns a session's settings into kernel state (a tun device, a routing table and rules) and
 * resolver changes, and takes them back again. The settings are read and checked in full before
 * the device is opened; the changes after that are queued as single operations, which a caller
 * runs in batches. A JSON record collects the applied changes that closing the device would not
 * undo, and the teardown works from that record alone. The planned form of it, handed out before
 * the first route or rule, lists all that may follow. Resolver changes are conditional on the
 * file's contents, and its header line tells which session wrote it.
 */
#include "tunnel_network.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fib_rules.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>

#include "daemon_internal.h"
#include "dns_restore.h"
#include "dns_route.h"
#include "foundation/fd_write.h"
#include "resolver_file.h"

namespace tv::netextd {

namespace {

// A session's table is this plus its slot: slot 3 has table 5103.
constexpr int kTableBase = 5100;
// Each session takes two priorities, this plus twice its slot and the next one: slot 3 has 5206
// and 5207. Both come before the system's own rule for the main table (32766), so they are asked
// first.
constexpr int kRulePriorityBase = 5200;

// Throws, so a caller that holds netlink objects releases them first. With `nlError` 0 the text
// stands alone, without libnl's reason.
[[noreturn]] void failWith(const std::string &what, int nlError = 0)
{
    throw std::runtime_error(nlError ? what + ": " + nl_geterror(nlError) : what);
}

// One rtnetlink connection for the lifetime of the object.
struct NlSocket {
    nl_sock *sk = nl_socket_alloc();
    NlSocket()
    {
        if (!sk || nl_connect(sk, NETLINK_ROUTE) < 0)
            failWith("cannot open rtnetlink");
    }
    ~NlSocket() { nl_socket_free(sk); }
};

struct Prefix {
    int family;
    std::string address;
    int prefix;
    std::string text() const { return address + "/" + std::to_string(prefix); }
};

// An {"address", "prefix"} entry (or "destination" for routes), checked strictly.
Prefix readPrefix(const Json &entry, int family, const char *addressKey)
{
    if (!entry.is_object() || !entry.contains(addressKey) || !entry[addressKey].is_string() || !entry.contains("prefix")
        || !entry["prefix"].is_number_integer())
        failWith(std::string("malformed entry: ") + entry.dump());
    const std::string address = entry[addressKey].get<std::string>();
    // Read wide, so that the range check below sees the real number: 4294967320 would turn into a
    // valid 24 if it were cut to 32 bits.
    const long long prefix = entry["prefix"].get<long long>();
    unsigned char buffer[16];
    // The family comes from the settings' key, so an IPv4 address listed under "ipv6" is refused
    // here too.
    if (inet_pton(family, address.c_str(), buffer) != 1)
        failWith("not an address: " + address);
    const int maxPrefix = family == AF_INET ? 32 : 128;
    if (prefix < 0 || prefix > maxPrefix)
        failWith("prefix length out of range: " + std::to_string(prefix));
    return {family, address, int(prefix)};
}

// The caller owns the reference returned and gives it back with nl_addr_put.
nl_addr *parseAddress(const Prefix &p)
{
    nl_addr *addr = nullptr;
    const int err = nl_addr_parse(p.text().c_str(), p.family, &addr);
    if (err < 0)
        failWith("cannot parse " + p.text(), err);
    return addr;
}

void addAddress(NlSocket &nl, int ifindex, const Prefix &p)
{
    rtnl_addr *addr = rtnl_addr_alloc();
    nl_addr *local = parseAddress(p);
    rtnl_addr_set_ifindex(addr, ifindex);
    rtnl_addr_set_family(addr, p.family);
    rtnl_addr_set_local(addr, local);
    rtnl_addr_set_prefixlen(addr, p.prefix);
    // The error is held until both objects are released, because failWith does not return.
    const int err = rtnl_addr_add(nl.sk, addr, 0);
    nl_addr_put(local);
    rtnl_addr_put(addr);
    if (err < 0)
        failWith("cannot add address " + p.text(), err);
}

// A route of the session's table: through the device, or of a type without one (throw: look
// further in the main table; unreachable: refuse).
rtnl_route *makeRoute(const Prefix &p, int table, int ifindex, int type)
{
    rtnl_route *route = rtnl_route_alloc();
    nl_addr *dst = parseAddress(p);
    rtnl_route_set_family(route, p.family);
    rtnl_route_set_table(route, unsigned(table));
    rtnl_route_set_dst(route, dst);
    nl_addr_put(dst);
    rtnl_route_set_protocol(route, RTPROT_STATIC);
    // A throw or unreachable route has no next hop, and `ifindex` is then unused; removeRoutes
    // passes 0 for it.
    if (type != RTN_UNICAST) {
        rtnl_route_set_type(route, std::uint8_t(type));
        rtnl_route_set_scope(route, RT_SCOPE_UNIVERSE);
    } else {
        rtnl_route_set_type(route, RTN_UNICAST);
        rtnl_route_set_scope(route, RT_SCOPE_LINK);
        rtnl_nexthop *nh = rtnl_route_nh_alloc();
        rtnl_route_nh_set_ifindex(nh, ifindex);
        // The route owns the next hop from here on and frees it with itself.
        rtnl_route_add_nexthop(route, nh);
    }
    return route;
}

// 0, or the (negative) error of rtnetlink.
int tryAddRoute(NlSocket &nl, const Prefix &p, int table, int ifindex, int type)
{
    rtnl_route *route = makeRoute(p, table, ifindex, type);
    // Replacing lets a destination that is listed twice succeed, where a plain create would fail
    // because the route exists.
    const int err = rtnl_route_add(nl.sk, route, NLM_F_CREATE | NLM_F_REPLACE);
    rtnl_route_put(route);
    return err < 0 ? err : 0;
}

// For routes the session cannot do without. The blocked default routes call tryAddRoute
// themselves, since one of its errors is acceptable there.
void addRoute(NlSocket &nl, const Prefix &p, int table, int ifindex, int type)
{
    if (const int err = tryAddRoute(nl, p, table, ifindex, type))
        failWith("cannot add route " + p.text(), err);
}

// Builds the rule from its record entry, both to add and to delete it, so the deletion names the
// same family, priority, table and mark as the addition.
rtnl_rule *makeRule(const Json &r)
{
    rtnl_rule *rule = rtnl_rule_alloc();
    rtnl_rule_set_family(rule, r["family"].get<int>());
    rtnl_rule_set_prio(rule, r["priority"].get<unsigned>());
    rtnl_rule_set_table(rule, r["table"].get<unsigned>());
    rtnl_rule_set_action(rule, FR_ACT_TO_TBL);
    if (r.contains("mark")) {
        rtnl_rule_set_mark(rule, r["mark"].get<unsigned>());
        // With every bit in the mask a packet must carry exactly this mark; one that shares some
        // bits does not match.
        rtnl_rule_set_mask(rule, 0xffffffffu);
    }
    return rule;
}

// Every session's text starts so: the system's is any other.
constexpr const char *kDnsHeaderStart = "# written by netextd for ";

// The line end belongs to the header: the files are told apart by comparing their start, and
// without it the header of utun1 would also match a file of utun10.
std::string dnsHeader(const std::string &ifname) { return kDnsHeaderStart + ifname + "\n"; }

// One backup for each interface name. backupOfFileOf finds the other sessions' backups by this
// same pattern, so the two must change together.
std::string dnsBackupPath(const std::string &stateDir, const std::string &ifname)
{
    return stateDir + "/resolv.conf.before-" + ifname;
}

std::string readFile(const std::string &path, bool *exists)
{
    // A file that cannot be opened gives empty text with `*exists` false; an empty file gives
    // empty text with `*exists` true. Callers need the difference to choose between writing a file
    // back and removing it.
    std::ifstream in(path, std::ios::binary);
    *exists = bool(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts under `key`, at most `most` of them; a missing key is an empty list, while a null or
// any other non-list throws.
std::vector<std::string> stringList(const Json &dns, const char *key, std::size_t most)
{
    std::vector<std::string> out;
    if (!dns.contains(key))
        return out;
    if (!dns[key].is_array())
        failWith(std::string("dns ") + key + " is not a list");
    // Counted before the entries are copied, so an oversized list is refused at once.
    if (dns[key].size() > most)
        failWith("too many dns " + std::string(key) + ": " + std::to_string(dns[key].size()) + " (at most " + std::to_string(most)
                 + ")");
    for (const auto &v : dns[key]) {
        if (!v.is_string())
            failWith(std::string("dns ") + key + " holds a non-text");
        const std::string text = v.get<std::string>();
        // Each entry becomes one line of a resolv file or one argument: no line breaks.
        if (text.empty() || text.size() > kMaxDnsEntryBytes || text.find_first_of("\r\n \t") != std::string::npos)
            failWith("malformed dns entry");
        out.push_back(text);
    }
    return out;
}

// Through the helper where one is configured; a service that runs outside its unit, where no
// helper answers, writes the file itself.
Exchange exchangeResolver(const std::string &file, const std::string &helper, const std::optional<std::string> &text,
                          const std::optional<std::string> &expect, std::string *why)
{
    if (helper.empty())
        return exchangeResolverFile(file, text, expect, why);
    bool unreachable = false;
    const Exchange result = exchangeThroughHelper(helper, text, expect, why, &unreachable);
    // An answer of the helper stands, also Changed or Failed; the direct write is only for a
    // helper that gave none.
    if (!unreachable)
        return result;
    // Kept apart from `*why`, which still holds the reason why the helper did not answer; the
    // message below joins both.
    std::string direct;
    const Exchange itself = exchangeResolverFile(file, text, expect, &direct);
    if (itself == Exchange::Failed)
        *why = direct + " (the resolver helper at " + helper + " does not answer: " + *why + ")";
    return itself;
}

struct DnsPlan {
    std::vector<std::string> servers, search;
};

// Checks both lists before anything is applied. Missing lists come out empty, and without servers
// applyDns changes nothing.
DnsPlan readDns(const Json &dns)
{
    DnsPlan plan{stringList(dns, "servers", kMaxDnsServers), stringList(dns, "searchDomains", kMaxSearchDomains)};
    for (const auto &d : plan.search)
        if (!isSearchDomain(d))
            failWith("dns search domain is not a domain name");
    for (const auto &s : plan.servers) {
        // Large enough for an IPv6 address; the bytes are not used, only whether the text parses
        // in either family.
        unsigned char buffer[16];
        if (inet_pton(AF_INET, s.c_str(), buffer) != 1 && inet_pton(AF_INET6, s.c_str(), buffer) != 1)
            failWith("dns server is not an address: " + s);
    }
    return plan;
}

// Sets the servers in the way the options lead to and returns the record that restoreDns needs to
// undo it, or null when nothing was changed.
Json applyDns(const DnsPlan &plan, const std::string &ifname, const NetworkOptions &options)
{
    const auto &servers = plan.servers;
    const auto &search = plan.search;
    // Search domains without a server are not applied either.
    if (servers.empty())
        return nullptr;
    const DnsWay way = dnsWayOf(options);
    log(ifname + ": " + dnsWayText(way, options));
    if (way == DnsWay::Resolved) {
        // After "--" nothing is read as an option, whatever the following arguments start with.
        std::vector<std::string> argv{"resolvectl", "dns", "--", ifname};
        argv.insert(argv.end(), servers.begin(), servers.end());
        if (!runProgram(argv))
            failWith("resolvectl could not set the DNS servers");
        // "~." is a routing-only domain for the whole name space: resolved then sends lookups to
        // this link's servers unless another link has a closer match. The search domains come
        // after it.
        std::vector<std::string> domains{"resolvectl", "domain", "--", ifname, "~."};
        domains.insert(domains.end(), search.begin(), search.end());
        runProgram(domains);
        return Json{{"mode", "resolved"}, {"interface", ifname}};
    }
    // A null record from the manager falls through to the file way below.
    if (way != DnsWay::File)
        if (Json managed = applyManagedDns(way, servers, search, ifname, options); !managed.is_null())
            return managed;
    // The name is empty unless the way is resolvconf. keep() is called only once the file is
    // written, so each earlier return or throw leaves this scope without it.
    ManagerRecordUndo undo(way == DnsWay::Resolvconf ? managerRecordName(way, ifname) : std::string(), options.resolverHelper);
    // A link (resolvconf and others leave one) is written through to its target and stays; one
    // that points nowhere is left alone rather than turned into a file of ours.
    struct stat link {
    }, target{};
    if (::lstat(options.resolvConf.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
        && ::stat(options.resolvConf.c_str(), &target) != 0) {
        log("left the resolver link " + options.resolvConf + " alone: its target is missing");
        return nullptr;
    }
    const std::string text = dnsHeader(ifname) + resolverLines(servers, search);
    // The file holds an earlier session's servers until its restore is written: they are not the
    // system's, and its backup is not to be overwritten.
    if (retryPendingRestores(options.stateDir) > 0)
        failWith("the resolver file still holds an earlier tunnel's servers, which could not be given back yet");
    const std::string backup = dnsBackupPath(options.stateDir, ifname);
    // Written only over the file just kept: one that the system replaces in between is read again.
    for (int attempt = 1;; ++attempt) {
        bool existed = false;
        const std::string previous = readFile(options.resolvConf, &existed);
        // Without a resolver file an old backup under this interface name has to go, or the
        // restore would take its text for the system's. One that is already missing is fine.
        if (existed ? !replaceFileContents(backup, previous) : ::unlink(backup.c_str()) != 0 && errno != ENOENT) {
            ::unlink(backup.c_str());
            failWith("cannot keep the resolver file's contents");
        }
        std::string why;
        // Passes the text just backed up as the expected one (none when there was no file). If the
        // file differs by now the result is Changed, and the loop reads and backs up anew.
        const Exchange written = exchangeResolver(options.resolvConf, options.resolverHelper, text,
                                                  existed ? std::optional(previous) : std::nullopt, &why);
        if (written == Exchange::Failed) {
            ::unlink(backup.c_str());
            failWith("cannot write " + options.resolvConf + ": " + why);
        }
        if (written == Exchange::Done) {
            // The callback copies the two paths, because it can run after `options` is gone.
            watchResolverFile(ifname, options.resolvConf, text, backup, kDnsHeaderStart,
                              [file = options.resolvConf, helper = options.resolverHelper](
                                  const std::optional<std::string> &t, const std::optional<std::string> &e, std::string *why) {
                                  return exchangeResolver(file, helper, t, e, why);
                              });
            undo.keep();
            // restoreDns reads these keys back, perhaps much later, so the record carries its own
            // paths and does not rely on the options.
            return Json{{"mode", "file"},
                        {"file", options.resolvConf},
                        // Named also when there was no file: one the system writes later is kept there.
                        {"backup", backup},
                        {"backups", options.stateDir},
                        {"helper", options.resolverHelper},
                        {"resolvconf", way == DnsWay::Resolvconf ? Json(managerRecordName(way, ifname)) : Json()}};
        }
        // The third Changed in a row ends it, so a program that rewrites the file constantly
        // cannot hold the session here.
        if (attempt == 3) {
            ::unlink(backup.c_str());
            failWith("the resolver file " + options.resolvConf + " keeps changing");
        }
    }
}

// The backup in `dir` that holds the file the session of `ifname` wrote (the one a later
// session kept when it wrote over it), or empty.
std::string backupOfFileOf(const std::string &dir, const std::string &ifname)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return {};
    std::string found;
    const std::string prefix = "resolv.conf.before-";
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The session's own backup is passed over: it holds what came before this session, not
        // what the session wrote.
        if (name.rfind(prefix, 0) != 0 || name == prefix + ifname)
            continue;
        bool exists = false;
        // rfind with position 0 tests only the start of the text, where the header stands.
        if (readFile(dir + "/" + name, &exists).rfind(dnsHeader(ifname), 0) == 0) {
            found = dir + "/" + name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

// Returns false only when the file could not be given back, so the caller keeps the record and the
// backup for another try. Sessions may end in any order. Say utun0 kept the system's text and
// utun1 then kept utun0's: when utun0 ends first, the system's text moves into utun1's backup, and
// utun1 gives it back at its own end.
bool restoreDns(const Json &dns, const std::string &ifname, bool sayFailure)
{
    // A null record, as applyDns returns when it changed nothing, needs no restore.
    if (!dns.is_object())
        return true;
    // Comes before the mode is looked at, since a record of mode "file" can name a resolvconf
    // entry too.
    endManagedDns(dns, ifname);
    // resolved forgets the link's servers when the link goes.
    if (dns.value("mode", "") != "file")
        return true;
    const std::string file = dns.value("file", "");
    if (file.empty())
        return true;
    const std::string backup =
        dns.contains("backup") && dns["backup"].is_string() ? dns["backup"].get<std::string>() : std::string();
    // Stays false when no backup can be read, which stands for "there was no file before":
    // restoring then means removing.
    bool backedUp = false;
    const std::string previous = backup.empty() ? std::string() : readFile(backup, &backedUp);
    bool present = false;
    const std::string current = readFile(file, &present);
    std::string target = file;
    // The header shows whose text the file holds now. If it is not this session's, the file itself
    // is not touched.
    if (!present || current.rfind(dnsHeader(ifname), 0) != 0) {
        // Another session wrote over this one's file and keeps it as its backup: the file as it
        // was before this session goes there instead, for when that session ends. A file that
        // someone else wrote is left alone.
        const std::string dir = dns.value("backups", backup.empty() ? std::string() : backup.substr(0, backup.rfind('/')));
        target = ifname.empty() || dir.empty() ? std::string() : backupOfFileOf(dir, ifname);
    }
    // An empty target means that no file holds this session's text any more, so nothing is left to
    // write and the backup can go.
    bool restored = target.empty();
    if (!restored && target == file) {
        // Only over the file this session wrote: one the system writes meanwhile stays.
        std::string why;
        const Exchange put = exchangeResolver(file, dns.value("helper", std::string()),
                                              backedUp ? std::optional(previous) : std::nullopt, current, &why);
        // Changed counts as restored: someone wrote the file since it was read above, and that
        // version stays.
        restored = put != Exchange::Failed;
        if (!restored && sayFailure)
            log("could not restore " + file + ": " + why);
    } else if (!restored && backedUp) {
        // The later session's backup now holds the text from before this session.
        restored = replaceFileContents(target, previous);
    } else if (!restored) {
        // There was no file before this session, so the later one must not find a backup: its own
        // restore then removes the resolver file.
        restored = ::unlink(target.c_str()) == 0 || errno == ENOENT;
    }
    // Only after success, because a later try reads the same backup again.
    if (restored && !backup.empty())
        ::unlink(backup.c_str());
    return restored;
}

namespace {

// The session's own traffic (its mark) keeps the main table; everything else goes to the
// session's. Another session's mark is nothing to these rules.
std::vector<Json> sessionRules(int family, unsigned priority, int table, unsigned mark)
{
    // The lower number is asked first. For slot 0, priority 5200 sends marked packets to the main
    // table and 5201 sends the rest to table 5100. In the other order the tunnel's own packets
    // would be routed into the tunnel.
    return {Json{{"family", family}, {"priority", priority}, {"table", RT_TABLE_MAIN}, {"mark", mark}},
            Json{{"family", family}, {"priority", priority + 1}, {"table", table}}};
}

// Which families the included routes carry, and whether they take a default route.
struct RoutePlan {
    // Index 0 is IPv4 and 1 is IPv6.
    bool routed[2] = {false, false}; // [family == AF_INET6]
    bool takesDefault = false;
};

// Excluded routes do not count: a family that has only those is not routed.
RoutePlan planRoutes(const std::vector<Prefix> &included)
{
    RoutePlan plan;
    for (const auto &r : included) {
        plan.routed[r.family == AF_INET6] = true;
        // Only a prefix length of 0 counts as a default route.
        plan.takesDefault = plan.takesDefault || r.prefix == 0;
    }
    return plan;
}

// Holds what removeRoutes needs to build the same route again for its deletion.
Json throwRouteRecord(const Prefix &r) { return Json{{"family", r.family}, {"destination", r.address}, {"prefix", r.prefix}}; }

// `record` (the device and table) with all that applying may add: parts that never came are
// skipped by the teardown.
Json plannedRecord(Json record, const RoutePlan &plan, const std::vector<Prefix> &excluded, unsigned priority, unsigned mark,
                   const Json &dns, const NetworkOptions &options)
{
    for (const auto &r : excluded)
        record["throwRoutes"].push_back(throwRouteRecord(r));
    const int table = record["table"].get<int>();
    for (int family : {AF_INET, AF_INET6}) {
        const bool routed = plan.routed[family == AF_INET6];
        if (plan.takesDefault && !routed)
            record["blockedFamilies"].push_back(family);
        if (plan.takesDefault || routed)
            for (const Json &r : sessionRules(family, priority, table, mark))
                record["rules"].push_back(r);
    }
    const std::string ifname = record["interface"].get<std::string>();
    // Without servers applyDns does nothing, so this takes the way that leaves no "dns" entry in
    // the record.
    const DnsWay way = dns.value("servers", Json::array()).empty() ? DnsWay::Resolved : dnsWayOf(options);
    if (way == DnsWay::Openresolv)
        record["dns"] = managerRecord(way, ifname, options);
    else if (way != DnsWay::Resolved)
        record["dns"] = Json{{"mode", "file"},
                             {"file", options.resolvConf},
                             {"backup", dnsBackupPath(options.stateDir, ifname)},
                             {"backups", options.stateDir},
                             {"helper", options.resolverHelper},
                             {"resolvconf", way == DnsWay::Resolvconf ? Json(managerRecordName(way, ifname)) : Json()}};
    return record;
}

} // namespace

// For the log: the reachability test only connects and closes again, without sending a request.
std::string describeDnsWay(const NetworkOptions &options)
{
    const DnsWay way = dnsWayOf(options);
    const std::string text = dnsWayText(way, options);
    if (way == DnsWay::Resolved)
        return text;
    if (options.resolverHelper.empty())
        return text + "; the service writes it itself";
    std::string why;
    if (resolverHelperReachable(options.resolverHelper, &why))
        return text + "; through the resolver helper at " + options.resolverHelper;
    return text + "; through the resolver helper at " + options.resolverHelper + ", which does not answer yet (" + why
        + "); until it does, the service writes it itself";
}

// The source is left with -1, so its destructor does not close the device that moved here.
TunnelNetwork::TunnelNetwork(TunnelNetwork &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_name(std::move(other.m_name)), m_record(std::move(other.m_record))
{
}

TunnelNetwork &TunnelNetwork::operator=(TunnelNetwork &&other) noexcept
{
    // Without this test a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        closeDescriptor();
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::move(other.m_name);
        m_record = std::move(other.m_record);
    }
    return *this;
}

// Closing the last descriptor removes the device with its addresses and the routes through it.
// Rules, routes without a device and DNS stay until teardown is given the record.
TunnelNetwork::~TunnelNetwork() { closeDescriptor(); }

void TunnelNetwork::closeDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // A second call, such as the destructor's after an explicit close, then does nothing.
    m_fd = -1;
}

namespace {

// What applying the settings takes, read and checked before the kernel is touched.
struct SettingsPlan {
    std::vector<Prefix> addresses, included, excluded;
    // 0 when the settings name none; the device then keeps the kernel's default.
    int mtu = 0;
    Json dnsSettings = Json::object();
    DnsPlan dns;
};

// Throws on the first malformed part. A family that is missing or null is skipped, and so is a
// missing list within one.
SettingsPlan readSettings(const Json &settings)
{
    if (!settings.is_object())
        failWith("tunnel settings are not an object");
    SettingsPlan plan;
    auto &addresses = plan.addresses;
    auto &included = plan.included;
    auto &excluded = plan.excluded;
    for (const auto &[key, family] : {std::pair<const char *, int>{"ipv4", AF_INET}, {"ipv6", AF_INET6}}) {
        if (!settings.contains(key) || settings[key].is_null())
            continue;
        const Json &part = settings[key];
        if (!part.is_object())
            failWith(std::string(key) + " is not an object");
        for (const auto &[list, out, addressKey] :
             {std::tuple<const char *, std::vector<Prefix> *, const char *>{"addresses", &addresses, "address"},
              {"includedRoutes", &included, "destination"},
              {"excludedRoutes", &excluded, "destination"}}) {
            if (!part.contains(list))
                continue;
            if (!part[list].is_array())
                failWith(std::string(key) + "." + list + " is not a list");
            // Counted before any entry is read: a provider's flood costs nothing here.
            const bool isAddress = out == &addresses;
            const std::size_t most = isAddress ? kMaxAddresses : kMaxRoutes;
            // The limits hold over both families together, and included and excluded routes share
            // one. `addresses` and the route lists already contain what the earlier rounds read.
            const std::size_t held = isAddress ? addresses.size() : included.size() + excluded.size();
            if (held + part[list].size() > most)
                failWith(std::string("too many ") + (isAddress ? "addresses" : "routes") + ": "
                         + std::to_string(held + part[list].size()) + " (at most " + std::to_string(most) + ")");
            for (const auto &entry : part[list])
                out->push_back(readPrefix(entry, family, addressKey));
        }
    }
    if (settings.contains("mtu") && !settings["mtu"].is_null()) {
        if (!settings["mtu"].is_number_integer() || settings["mtu"].get<long long>() < 576
            || settings["mtu"].get<long long>() > 65535)
            failWith("mtu out of range");
        plan.mtu = settings["mtu"].get<int>();
    }
    // A "dns" that is not an object counts as none.
    if (settings.contains("dns") && settings["dns"].is_object())
        plan.dnsSettings = settings["dns"];
    plan.dns = readDns(plan.dnsSettings);
    return plan;
}

// The device, its blocked families' defaults, two rules per family and DNS, besides the entries.
constexpr std::size_t kFixedOperations = 1 + 2 + 4 + 1;

} // namespace

// Accepts dotted labels of 1 to 63 letters, digits, "_" and "-", without "-" at a label's start.
bool isSearchDomain(std::string_view text)
{
    // One final dot is allowed: "example.com." passes like "example.com". A lone "." becomes empty
    // and is refused, and "a.." still ends in an empty label.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxDnsEntryBytes)
        return false;
    std::size_t label = 0;
    // Runs one past the end, so that the last label is checked like those before a dot.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (label == 0 || label > 63)
                return false;
            label = 0;
            continue;
        }
        const char c = text[i];
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // "-" never begins a label: no label, and so no argument, reads as an option.
        if (!letterOrDigit && c != '_' && !(c == '-' && label > 0))
            return false;
        ++label;
    }
    return true;
}

// Throws where the settings are bad, without touching the kernel, and otherwise returns an upper
// bound of the work. One address, two included routes and one excluded give 4 + 8 = 12, though
// blocked defaults and rules that are not needed cost less.
std::size_t TunnelNetwork::check(const Json &settings)
{
    const SettingsPlan plan = readSettings(settings);
    return plan.addresses.size() + plan.included.size() + plan.excluded.size() + kFixedOperations;
}

// Lives on the heap because the queued operations hold its address and references into its plan:
// these stay valid when the Applying object is moved.
struct TunnelNetwork::Applying::State {
    TunnelNetwork net;
    SettingsPlan plan;
    NetworkOptions options;
    std::unique_ptr<NlSocket> nl;
    // Grows by the blocked families: they get the session's rules too.
    bool familyRouted[2] = {false, false}; // [family == AF_INET6]
    std::vector<std::function<void()>> operations;
    // The first operation that has not been started.
    std::size_t next = 0;
};

TunnelNetwork::Applying::Applying(const Json &settings, int slot, unsigned mark, const NetworkOptions &options,
                                  const std::function<void(const Json &)> &planned)
    : m(std::make_unique<State>())
{
    // Comes before the device is opened, so bad settings leave nothing to undo.
    m->plan = readSettings(settings);
    m->options = options;
    const int table = kTableBase + slot;
    const unsigned priority = unsigned(kRulePriorityBase + slot * 2);
    TunnelNetwork &net = m->net;
    // Close-on-exec keeps programs started later, such as resolvectl, from inheriting the device
    // and holding it open.
    net.m_fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (net.m_fd < 0)
        failWith(std::string("cannot open /dev/net/tun: ") + std::strerror(errno));
    ifreq ifr{};
    // Packets come and go as bare IP, without the four bytes of packet information in front.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The kernel puts a free number in place of "%d" and writes the name back into `ifr`. The
    // zeroed structure keeps the text terminated.
    std::strncpy(ifr.ifr_name, "utun%d", IFNAMSIZ - 1);
    if (::ioctl(net.m_fd, TUNSETIFF, &ifr) < 0)
        failWith(std::string("cannot create the tunnel device: ") + std::strerror(errno));
    net.m_name = ifr.ifr_name;
    const int ifindex = int(if_nametoindex(ifr.ifr_name));
    // Its index too: once its descriptor is closed, a later device may take its name.
    net.m_record = Json{{"interface", net.m_name},
                        {"index", ifindex},
                        {"table", table},
                        {"rules", Json::array()},
                        {"throwRoutes", Json::array()},
                        {"blockedFamilies", Json::array()}};
    const RoutePlan plan = planRoutes(m->plan.included);
    try {
        // Called before any address, route or rule is made. A copy stored by the callback covers
        // changes that the real record names only once they are done.
        if (planned)
            planned(plannedRecord(net.m_record, plan, m->plan.excluded, priority, mark, m->plan.dnsSettings, options));
        m->nl = std::make_unique<NlSocket>();
        rtnl_link *link = nullptr;
        int err = rtnl_link_get_kernel(m->nl->sk, ifindex, nullptr, &link);
        if (err < 0)
            failWith("cannot find the tunnel device", err);
        // Carries only what is to change; `link` says which device it is for.
        rtnl_link *change = rtnl_link_alloc();
        if (m->plan.mtu > 0)
            rtnl_link_set_mtu(change, unsigned(m->plan.mtu));
        rtnl_link_set_flags(change, IFF_UP);
        err = rtnl_link_change(m->nl->sk, link, change, 0);
        rtnl_link_put(change);
        rtnl_link_put(link);
        if (err < 0)
            failWith("cannot bring the tunnel device up", err);
    } catch (...) {
        // The device goes with its descriptor; teardown then sees to the rest of the record.
        net.closeDescriptor();
        teardown(net.m_record);
        throw;
    }

    // What is left, one change of the kernel each, in order.
    State *st = m.get();
    st->familyRouted[0] = plan.routed[0];
    st->familyRouted[1] = plan.routed[1];
    auto &ops = st->operations;
    // The operations refer to the entries in place, so the plan's lists must not change from here
    // on.
    for (const auto &a : st->plan.addresses)
        ops.push_back([st, ifindex, &a] { addAddress(*st->nl, ifindex, a); });
    for (const auto &r : st->plan.included)
        ops.push_back([st, table, ifindex, &r] { addRoute(*st->nl, r, table, ifindex, RTN_UNICAST); });
    for (const auto &r : st->plan.excluded)
        ops.push_back([st, table, ifindex, &r] {
            // Recorded only once the route is there; a failure throws before the next line.
            addRoute(*st->nl, r, table, ifindex, RTN_THROW);
            st->net.m_record["throwRoutes"].push_back(throwRouteRecord(r));
        });
    // A tunnel that takes the default route of one family only must not let the other
    // leave by the uplink: that family finds an unreachable default in the session's table.
    // It has no device, so it stays until the session is torn down, whatever the provider does.
    if (plan.takesDefault)
        for (int family : {AF_INET, AF_INET6})
            ops.push_back([st, table, ifindex, family] {
                // The included routes already carry this family, so its default is not blocked.
                if (st->familyRouted[family == AF_INET6])
                    return;
                const Prefix any{family, family == AF_INET ? "0.0.0.0" : "::", 0};
                // A kernel without the family has nothing of it to leak.
                if (const int blocked = tryAddRoute(*st->nl, any, table, ifindex, RTN_UNREACHABLE)) {
                    // The family stays unrouted, so the rule operations below skip it as well.
                    if (blocked == -NLE_AF_NOSUPPORT)
                        return;
                    failWith("cannot block the default route of " + any.text(), blocked);
                }
                st->net.m_record["blockedFamilies"].push_back(family);
                // Read by the rule operations, which run later: without it no rule would lead this
                // family to its unreachable route.
                st->familyRouted[family == AF_INET6] = true;
            });
    // The rules come after all routes. Until they exist no packet is sent to the session's table,
    // so none meets it half filled.
    for (int family : {AF_INET, AF_INET6})
        for (const Json &r : sessionRules(family, priority, table, mark))
            ops.push_back([st, family, r] {
                // Decided when the operation runs, not when it is queued, because the blocking
                // above may have changed it.
                if (!st->familyRouted[family == AF_INET6])
                    return;
                rtnl_rule *rule = makeRule(r);
                const int err = rtnl_rule_add(st->nl->sk, rule, NLM_F_CREATE);
                rtnl_rule_put(rule);
                if (err < 0)
                    failWith("cannot add a routing rule", err);
                st->net.m_record["rules"].push_back(r);
            });
    // DNS comes last, when the routes and rules that lead to the tunnel's servers are in place.
    ops.push_back([st] {
        TunnelNetwork &net = st->net;
        const DnsPlan &dns = st->plan.dns;
        const NetworkOptions &options = st->options;
        try {
            net.m_record["dns"] = applyDns(dns, net.m_name, options);
        } catch (const std::exception &e) {
            // A type of its own lets the caller tell a resolver failure from one of routes or
            // addresses.
            throw ResolverUnwritable(e.what());
        }
    });
}

// These are defined here because destroying the State behind the pointer needs its full
// definition.
TunnelNetwork::Applying::Applying(Applying &&) noexcept = default;
TunnelNetwork::Applying &TunnelNetwork::Applying::operator=(Applying &&) noexcept = default;
TunnelNetwork::Applying::~Applying() = default;

// Runs up to `operations` changes and returns whether all are done; with 0 it only reports.
bool TunnelNetwork::Applying::step(std::size_t operations)
{
    for (; operations > 0 && m->next < m->operations.size(); --operations)
        m->operations[m->next++]();
    return m->next == m->operations.size();
}

// Lists what has been applied so far, so after a failed step it is the right input for teardown.
const Json &TunnelNetwork::Applying::record() const { return m->net.m_record; }

void TunnelNetwork::Applying::closeDescriptor() { m->net.closeDescriptor(); }

// For use after the last step: the operations still queued would work on the object that has been
// moved away.
TunnelNetwork TunnelNetwork::Applying::take() { return std::move(m->net); }

// Applies everything in one go. On a failure it undoes what was done and passes the exception on.
TunnelNetwork TunnelNetwork::apply(const Json &settings, int slot, unsigned mark, const NetworkOptions &options,
                                   const std::function<void(const Json &)> &planned)
{
    Applying applying(settings, slot, mark, options, planned);
    try {
        while (!applying.step(std::numeric_limits<std::size_t>::max())) {
        }
    } catch (...) {
        applying.closeDescriptor();
        teardown(applying.record());
        throw;
    }
    return applying.take();
}

// Removes at most `operations` entries and erases each from `record`, so the next call goes on
// where this one stopped. With four rules, two throw routes and one blocked family, a first call
// with 5 leaves two entries and returns false; a second returns true.
bool TunnelNetwork::removeRoutes(Json &record, std::size_t operations)
{
    if (!record.is_object())
        return true;
    const int table = record.value("table", 0);
    std::optional<NlSocket> nl;
    try {
        // Rules go first, so that traffic is no longer sent to the table while its routes are
        // being removed.
        for (const char *key : {"rules", "throwRoutes", "blockedFamilies"}) {
            if (!record.contains(key) || !record[key].is_array())
                continue;
            Json &list = record[key];
            // The erase is the loop's step, so `continue` drops the entry too. The results of the
            // deletions are not looked at: a planned entry that was never applied counts as
            // removed.
            for (; !list.empty(); list.erase(list.size() - 1)) {
                if (operations == 0)
                    return false;
                --operations;
                // Opened at the first entry, so a record with nothing to remove needs no
                // connection.
                if (!nl)
                    nl.emplace();
                const Json &entry = list.back();
                if (std::strcmp(key, "rules") == 0) {
                    rtnl_rule *rule = makeRule(entry);
                    rtnl_rule_delete(nl->sk, rule, 0);
                    rtnl_rule_put(rule);
                    continue;
                }
                if (table <= 0)
                    continue;
                const bool blocked = std::strcmp(key, "blockedFamilies") == 0;
                const int family = blocked ? entry.get<int>() : entry["family"].get<int>();
                const Prefix p = blocked ? Prefix{family, family == AF_INET ? "0.0.0.0" : "::", 0}
                                         : Prefix{family, entry["destination"].get<std::string>(), entry["prefix"].get<int>()};
                // Must describe the route as it was added: the type tells an unreachable default
                // from a throw route.
                rtnl_route *route = makeRoute(p, table, 0, blocked ? RTN_UNREACHABLE : RTN_THROW);
                rtnl_route_delete(nl->sk, route, 0);
                rtnl_route_put(route);
            }
        }
    } catch (const std::exception &) {
        // Without rtnetlink (or with a record not of ours) there is nothing more to undo here.
        for (const char *key : {"rules", "throwRoutes", "blockedFamilies"})
            record.erase(key);
    }
    return true;
}

void TunnelNetwork::teardown(const Json &record)
{
    if (!record.is_object())
        return;
    // A copy, because removeRoutes uses up the lists and the caller's record is constant.
    Json rest = record;
    removeRoutes(rest, std::numeric_limits<std::size_t>::max());
    try {
        NlSocket nl;
        const std::string name = record.value("interface", "");
        if (!name.empty()) {
            const unsigned ifindex = if_nametoindex(name.c_str());
            // A device that took the name later has another index and is left alone. A record
            // without an index is matched by name only, and index 0 means there is no such device.
            if (ifindex && (!record.contains("index") || record["index"] == ifindex)) {
                rtnl_link *link = rtnl_link_alloc();
                rtnl_link_set_ifindex(link, int(ifindex));
                rtnl_link_delete(nl.sk, link);
                rtnl_link_put(link);
            }
        }
    } catch (const std::exception &) {
        // Without rtnetlink there is nothing more to undo here.
    }
    // One that cannot be written now is kept, with its backup, and tried again later.
    if (record.contains("dns") && !restoreDns(record["dns"], record.value("interface", "")))
        keepPendingRestore(record["dns"], record.value("interface", ""));
}

} // namespace tv::netextd
