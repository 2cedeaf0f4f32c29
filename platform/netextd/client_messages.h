#pragma once
// What netextd accepts from its clients (the requests of netext/client_protocol.h). Every message
// is untrusted: its kind must be one of the known ones and its members of the expected kinds, or
// it is refused without effect.
#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "netext/client_protocol.h"

namespace tv::netextd {

// Requests are small; only a saved configuration or a start's options may be large.
inline constexpr std::size_t kMaxRequestBytes = 64u * 1024u;

// The longest body a request of this kind may have.
std::size_t maxClientMessageBytes(netext::ClientKind kind);

// None when `message` (of `bytes` on the wire) is a well-formed client request; else the reason
// it is refused.
std::optional<std::string> checkClientMessage(const Json &message, std::size_t bytes = 0);

// Host bundle and extension identifiers: reverse-domain names, also used as file names.
bool isValidIdentifier(const std::string &text);

} // namespace tv::netextd
