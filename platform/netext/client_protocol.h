#pragma once
// The client side of netextd: what the host (NetextClient), the administrator's and sleep hook's
// commands, and an app extension's provider on its way in say to the service. Messages are framed
// as in wire.h (use FramedSocket); every one is an object with "kind".
//
// client -> service: the requests of the table below, each with "id" (an integer >= 0, chosen by
// the client) and the table's members, of the kinds it names. Anything else is refused without
// effect. A connection is served once it said hello; only attach, activate, approve, sleep and
// wake may come before. Only a saved configuration or a start's options may be large.
//
// service -> client
//   {"kind":"reply", "id": n, ...}     the answer to request n: its members below, or
//                                      "error": {"domain", "code", "description"}
//   {"kind":"status", "identifier", "status": 0-5}
//                                      a session's status changed; sent to the connections of its
//                                      user and bundle (a reply's "manager"/"managers" carry it too)
//   {"kind":"activation", "id": n, "event": "needsApproval"}
//   {"kind":"activation", "id": n, "event": "replacing", "installed": version, "new": version}
//                                      while activation request n waits (version: {"short_version",
//                                      "build"})
//   {"kind":"refused", "error": {...}} the service ends this connection, and says why
//
// What each request is answered with:
//   hello      {"ok": true}
//   load       {"managers": [saved configuration + "status"]}
//   loadOne    {"manager": saved configuration + "status"}
//   save       {"manager": ...}; a configuration without an identifier is given one
//   remove     {"ok": true}; its session, if one runs, is stopped
//   start      {"ok": true}, and for an app extension "launch": {"program", "identifier", "token"}:
//              the caller starts it (provider_launcher.h) with an attach as its first message;
//              once the asking connection closes with no provider attached, the session ends
//   stop       {"ok": true}
//   attach     no reply: the connection becomes the session's provider connection
//              (provider_protocol.h)
//   message    {"data": base64|null} (null when the provider did not answer in time)
//   lastError  {"lastError": error|null}
//   activate   {"result": 0} once the extension is approved, after activation events
//   approve    {"ok": true}; root only
//   sleep      {"sessions": n, "answered": n} once the providers are ready; root only
//   wake       {"sessions": n}; root only
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/json.h"

namespace tv::netext {

enum class ClientKind {
    Hello,
    Load,
    LoadOne,
    Save,
    Remove,
    Start,
    Stop,
    Attach,
    Message,
    LastError,
    Activate,
    Approve,
    Sleep,
    Wake
};
inline constexpr std::size_t kClientKindCount = std::size_t(ClientKind::Wake) + 1; // Wake is the last kind

// True when row i of `rows` is of kind i, for every kind: the form of a table keyed by kind.
template <typename Rows>
constexpr bool oneRowPerClientKind(const Rows &rows)
{
    if (std::size(rows) != kClientKindCount)
        return false;
    for (std::size_t i = 0; i < kClientKindCount; ++i)
        if (rows[i].kind != ClientKind(i))
            return false;
    return true;
}

enum class MemberKind { Text, Object, ObjectOrNull };

struct ClientMember {
    std::string_view name;
    MemberKind kind = MemberKind::Text;
};

enum class Answer { Reply, None };
// Large: as large as any message may be (a saved configuration, a start's options).
enum class Size { Small, Large };

struct ClientMessage {
    ClientKind kind;
    std::string_view name;
    std::array<ClientMember, 2> members; // all required; an unnamed one is none
    Answer answer;
    Size size = Size::Small;

    constexpr std::size_t memberCount() const
    {
        std::size_t n = 0;
        while (n < members.size() && !members[n].name.empty())
            ++n;
        return n;
    }
};

inline constexpr auto kText = MemberKind::Text;
inline constexpr auto kObject = MemberKind::Object;
inline constexpr auto kObjectOrNull = MemberKind::ObjectOrNull;
inline constexpr auto kReply = Answer::Reply;

inline constexpr std::array<ClientMessage, kClientKindCount> kClientMessages{{
    {ClientKind::Hello, "hello", {{{"bundle", kText}}}, kReply},
    {ClientKind::Load, "load", {}, kReply},
    {ClientKind::LoadOne, "loadOne", {{{"identifier", kText}}}, kReply},
    {ClientKind::Save, "save", {{{"manager", kObject}}}, kReply, Size::Large},
    {ClientKind::Remove, "remove", {{{"identifier", kText}}}, kReply},
    {ClientKind::Start, "start", {{{"identifier", kText}, {"options", kObjectOrNull}}}, kReply, Size::Large},
    {ClientKind::Stop, "stop", {{{"identifier", kText}}}, kReply},
    {ClientKind::Attach, "attach", {{{"identifier", kText}, {"token", kText}}}, Answer::None},
    {ClientKind::Message, "message", {{{"identifier", kText}, {"data", kText}}}, kReply},
    {ClientKind::LastError, "lastError", {{{"identifier", kText}}}, kReply},
    {ClientKind::Activate, "activate", {{{"extension", kText}, {"hostBundle", kText}}}, kReply},
    {ClientKind::Approve, "approve", {{{"extension", kText}}}, kReply},
    {ClientKind::Sleep, "sleep", {}, kReply},
    {ClientKind::Wake, "wake", {}, kReply},
}};

static_assert(oneRowPerClientKind(kClientMessages), "one row per kind, in the order of ClientKind");

constexpr const ClientMessage &clientMessage(ClientKind kind) { return kClientMessages[std::size_t(kind)]; }

constexpr std::optional<ClientKind> clientKindNamed(std::string_view name)
{
    for (const ClientMessage &m : kClientMessages)
        if (m.name == name)
            return m.kind;
    return std::nullopt;
}

// A request of kind K with its members' values in the table's order; the sender adds "id".
template <ClientKind K, typename... Values>
Json clientRequest(Values &&...values)
{
    constexpr const ClientMessage &entry = clientMessage(K);
    static_assert(sizeof...(Values) == entry.memberCount(), "a request carries exactly its table's members");
    Json out{{"kind", std::string(entry.name)}};
    [[maybe_unused]] std::size_t i = 0;
    ((out[std::string(entry.members[i++].name)] = Json(std::forward<Values>(values))), ...);
    return out;
}

// The member of a lastError request's reply.
inline constexpr const char *kLastErrorMember = "lastError";

// The kinds of the service's own messages to a client.
inline constexpr const char *kReplyKind = "reply";
inline constexpr const char *kStatusKind = "status";
inline constexpr const char *kActivationKind = "activation";
inline constexpr const char *kRefusedKind = "refused";

} // namespace tv::netext
