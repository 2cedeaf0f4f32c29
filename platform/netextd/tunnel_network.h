#pragma once
// The tunnel's network side, applied through rtnetlink: a TUN device named "utun%d", its
// addresses and MTU, routes in a routing table of the session's own with policy rules that send
// traffic there (the provider's own marked traffic keeps the main table), excluded routes as
// throw routes, and DNS (systemd-resolved, else a resolv file). What was applied is described
// by a JSON record so that it can be torn down later, also by a netextd started after a crash.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace tv::netextd {

struct NetworkOptions {
    std::string dnsMode = "auto"; // "auto", "resolved" or "file"
    std::string resolvConf = "/etc/resolv.conf";
    std::string stateDir; // where a resolv file's previous contents are kept
    // The socket of the helper that writes the resolv file for a service under its unit; empty:
    // the service writes it itself.
    std::string resolverHelper;
};

// What one session's tunnel settings may hold: more is refused before anything is applied.
inline constexpr std::size_t kMaxAddresses = 32; // of both families
inline constexpr std::size_t kMaxRoutes = 4096;  // included and excluded, of both families
inline constexpr std::size_t kMaxDnsServers = 8;
inline constexpr std::size_t kMaxSearchDomains = 16;
inline constexpr std::size_t kMaxDnsEntryBytes = 253; // a domain name's longest text

// A session's own traffic (its provider's sockets) carries the session's mark (SO_MARK), which
// only that session's rules send around its tunnel: each session of a run has a mark of its
// own within this span, and no rule honours it once the session has ended.
inline constexpr unsigned kSessionMarkBase = 0x54000000;
inline constexpr unsigned kSessionMarkSpan = 0x01000000;

// A search domain that may go into a resolver file or be an argument: domain-name characters
// only (letters, digits, "-" and "_" in dot-separated labels of 1 to 63, none beginning with
// "-"), at most 253 bytes, one final dot allowed.
bool isSearchDomain(std::string_view text);

// The tunnel's DNS could not be put in place: without it the tunnel would leak every look-up,
// so the session ends with this as its error.
struct ResolverUnwritable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives the resolver file back as the DNS part `dns` of a session's record found it, for the
// device `ifname`; false where that cannot be written now (logged when `sayFailure`).
bool restoreDns(const Json &dns, const std::string &ifname, bool sayFailure = true);

// The way DNS goes with these options, for the service's log at its start.
std::string describeDnsWay(const NetworkOptions &options);

class TunnelNetwork {
public:
    // Validates `settings` and applies them on a new device for session `slot` (table and rule
    // priorities derive from it). Throws std::runtime_error with a readable reason; whatever was
    // applied before the failure is torn down again.
    // `planned` is told, before the kernel is touched, a record of everything it may apply, so
    // that what a crash midway leaves can be torn down.
    // `mark` is the session's: its sockets that carry it keep the main table.
    static TunnelNetwork apply(const Json &settings, int slot, unsigned mark, const NetworkOptions &options,
                               const std::function<void(const Json &)> &planned = {});
    // Undoes what `record` describes; parts already gone are skipped.
    static void teardown(const Json &record);
    // Checks `settings` as apply does, touching nothing (throws the same reasons); how many
    // changes of the kernel applying them takes.
    static std::size_t check(const Json &settings);
    // Removes at most `operations` of the rules and device-less routes that `record` names
    // (rules first, so nothing goes into the table any more), dropping them from it; true once
    // none is left. What teardown then does is cheap: the device and DNS.
    static bool removeRoutes(Json &record, std::size_t operations);

    // An apply done a slice at a time, so that the service's loop serves others in between.
    class Applying {
    public:
        // Checks the settings, makes the device and tells `planned`, as apply does; throws the
        // same reasons, with nothing left behind.
        Applying(const Json &settings, int slot, unsigned mark, const NetworkOptions &options,
                 const std::function<void(const Json &)> &planned = {});
        Applying(Applying &&) noexcept;
        Applying &operator=(Applying &&) noexcept;
        ~Applying();
        // At most `operations` more changes of the kernel (DNS counts as one, and comes last);
        // true once all is in place. Throws on a failure: then close the descriptor and tear
        // down record().
        bool step(std::size_t operations);
        const Json &record() const;
        void closeDescriptor();
        // The network, once step answered true.
        TunnelNetwork take();

    private:
        struct State;
        std::unique_ptr<State> m;
    };

    TunnelNetwork() = default;
    TunnelNetwork(TunnelNetwork &&other) noexcept;
    TunnelNetwork &operator=(TunnelNetwork &&other) noexcept;
    ~TunnelNetwork(); // closes the device descriptor only; call teardown for the rest

    int descriptor() const { return m_fd; }
    const std::string &interfaceName() const { return m_name; }
    const Json &record() const { return m_record; }
    void closeDescriptor();

private:
    int m_fd = -1;
    std::string m_name;
    Json m_record = Json::object();
};

} // namespace tv::netextd
