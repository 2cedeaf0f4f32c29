#pragma once
// The provider side of netextd: what a provider process (kelvarn) and the service say to each
// other. The provider speaks on the descriptor named by $TARNVALE_PROVIDER_FD (3). An approved
// system extension is started by netextd as root, with one end of a socket pair there. Any other
// provider (an app extension) is its user's own: the service answers a start request with {"launch":
// {"program", "identifier", "token"}}, and the user's process starts it detached (see
// provider_launcher.h) on a connection to the service whose first message is an attach request
// (client_protocol.h); the service then knows it by that connection's peer credentials.
// The service holds the device, routes and DNS and marks a provider's sockets, so no provider
// needs a privilege. Messages are framed as in wire.h (use FramedSocket). Every message is an
// object with "kind".
//
// service -> provider
//   {"kind":"startTunnel", "identifier": text, "options": object|null (the start options, the
//     hand-over {"config": text} in the direct packaging), "protocol": {"providerBundleIdentifier",
//     "serverAddress", "providerConfiguration": object|null}}
//   {"kind":"settingsApplied", "id": n, "interface": "utun0", "mark": m, "fd": true}
//     with the TUN descriptor attached (SCM_RIGHTS; take it with takeDescriptor()); m is the
//     session's own mark, the same for every change of the session and no other session's, or
//   {"kind":"settingsApplied", "id": n, "error": text} when the settings were refused; or, for
//     settings null, {"kind":"settingsApplied", "id": n} after the network was removed
//   {"kind":"socketMarked", "id": n}                     the socket of markSocket n carries the
//                                                        session's mark now, or
//   {"kind":"socketMarked", "id": n, "error": text}      it was refused (not an IP socket, none came)
//   {"kind":"appMessage", "id": n, "data": base64}      a provider message from the host ("log:<n>")
//   {"kind":"stopTunnel", "reason": n, "lastPull": b}    stop, then exit; killed after the stop limit;
//                                                        lastPull false: no client is left to pull
//                                                        a system extension's last log lines
//   {"kind":"sleep", "id": n}                            the system is about to sleep; answer
//                                                        "sleepDone" with the same id when ready
//   {"kind":"wake"}                                      the system has woken
//
// provider -> service
//   {"kind":"setTunnelSettings", "id": n, "settings": {
//       "ipv4": {"addresses": [{"address": "172.19.0.1", "prefix": 30}],
//                "includedRoutes": [{"destination": "0.0.0.0", "prefix": 0}],
//                "excludedRoutes": [{"destination": "192.168.0.0", "prefix": 16}]},
//       "ipv6": {same members, IPv6 texts, prefixes 0-128},
//       "dns": {"servers": ["1.1.1.1"], "searchDomains": ["example"]},
//       "mtu": 576-65535,
//       "proxy": {"address", "port", "http", "https"}   the system HTTP(S) proxy asked for; not
//                                                      applied (Linux has no system proxy to set)
//     } | null}
//     Included routes go into the session's own table (5100 + slot) behind policy rules; excluded
//     routes become throw routes there. When one family takes the default route and the other
//     has no included route, the other gets an unreachable default there, so that it cannot
//     leave around the tunnel. Sockets that carry the session's "mark" (SO_MARK) keep the main
//     table around that session's tunnel only (another session's rules send them into its
//     tunnel, and no rule honours the mark once the session ended): the provider marks its own
//     when it may (root), else has the service mark them (markSocket).
//     At most 32 addresses, 4096 routes, 8 DNS servers and 16 search domains (domain names
//     only); settings beyond that are refused before the network in place is touched. A
//     session changes its settings at most 5 times at once, then once a second (the service's
//     --settings-interval-ms), one change at a time; more is answered with an error. A change
//     is applied a slice at a time, its user's changes paced by a share of their own, so
//     the answer may take a while.
//   {"kind":"markSocket", "id": n, "fd": true} with one IPv4 or IPv6 socket attached (SCM_RIGHTS):
//     the service puts the session's mark on it, which needs a privilege (CAP_NET_ADMIN) that a
//     provider run as its user lacks, and answers "socketMarked". One request at a time: a
//     provider connection holds at most kMaxHeldProviderDescriptors descriptors not yet taken,
//     and is cut off beyond that.
//   {"kind":"started"}                        the tunnel is up (status 3); before this it is 2
//   {"kind":"reasserting", "on": bool}        status 4 while on, back to 3
//   {"kind":"failed", "error": text}          ends the tunnel; the text becomes the last
//                                             disconnect error the host reads
//   {"kind":"appMessageReply", "id": n, "data": base64|null}
//   {"kind":"stopped"}                        optional, before exiting after stopTunnel
//   {"kind":"sleepDone", "id": n}             the provider is ready for the system's sleep
//
// The system's sleep hook tells the service (root only, `netextd --sleep` / `--wake`); the service
// waits for every provider's "sleepDone" within its message limit before it answers the hook.
//
// The service starts the provider with status 2, allows it 60 s to send "started", and after
// the provider's exit (for any reason) removes the device, rules, routes and DNS, and reports
// status 1. An exit it did not ask for is recorded as "The VPN provider ended unexpectedly".

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/kind_names.h"

namespace tv::netext {

inline constexpr const char *kProviderDescriptorEnv = "TARNVALE_PROVIDER_FD";

// The kinds each side sends, named once in the tables below; both ends dispatch on the enums.
enum class ServiceKind { StartTunnel, SettingsApplied, SocketMarked, AppMessage, StopTunnel, Sleep, Wake };
// Reasserting is the connection's status 4, which the host handles; our provider never asks
// for it, and the service still takes it from any provider that does.
enum class ProviderKind { SetTunnelSettings, MarkSocket, Started, Reasserting, Failed, AppMessageReply, Stopped, SleepDone };

inline constexpr std::array<KindName<ServiceKind>, 7> kServiceKinds{{
    {ServiceKind::StartTunnel, "startTunnel"},
    {ServiceKind::SettingsApplied, "settingsApplied"},
    {ServiceKind::SocketMarked, "socketMarked"},
    {ServiceKind::AppMessage, "appMessage"},
    {ServiceKind::StopTunnel, "stopTunnel"},
    {ServiceKind::Sleep, "sleep"},
    {ServiceKind::Wake, "wake"},
}};

inline constexpr std::array<KindName<ProviderKind>, 8> kProviderKinds{{
    {ProviderKind::SetTunnelSettings, "setTunnelSettings"},
    {ProviderKind::MarkSocket, "markSocket"},
    {ProviderKind::Started, "started"},
    {ProviderKind::Reasserting, "reasserting"},
    {ProviderKind::Failed, "failed"},
    {ProviderKind::AppMessageReply, "appMessageReply"},
    {ProviderKind::Stopped, "stopped"},
    {ProviderKind::SleepDone, "sleepDone"},
}};

static_assert(oneRowPerKind(kServiceKinds) && std::size_t(ServiceKind::Wake) + 1 == kServiceKinds.size(),
              "one row per service kind, in the order of ServiceKind");
static_assert(oneRowPerKind(kProviderKinds) && std::size_t(ProviderKind::SleepDone) + 1 == kProviderKinds.size(),
              "one row per provider kind, in the order of ProviderKind");

constexpr std::string_view kindName(ServiceKind kind) { return kServiceKinds[std::size_t(kind)].name; }
constexpr std::string_view kindName(ProviderKind kind) { return kProviderKinds[std::size_t(kind)].name; }

// The kind a received message names; none for one this side does not know.
constexpr std::optional<ServiceKind> serviceKindNamed(std::string_view name) { return kindNamed(name, kServiceKinds); }
constexpr std::optional<ProviderKind> providerKindNamed(std::string_view name) { return kindNamed(name, kProviderKinds); }

// A message of `kind` with `members` (an object) after its "kind".
template <typename Kind>
Json messageOf(Kind kind, const Json &members = Json::object())
{
    Json out{{"kind", std::string(kindName(kind))}};
    for (const auto &[key, value] : members.items())
        out[key] = value;
    return out;
}

inline constexpr std::string_view kMarkSocketKind = kindName(ProviderKind::MarkSocket);
inline constexpr std::string_view kSocketMarkedKind = kindName(ServiceKind::SocketMarked);
inline constexpr std::size_t kMaxHeldProviderDescriptors = 1;

} // namespace tv::netext
