#pragma once
// What netextd accepts from its clients. Every message is untrusted: its kind must be one of
// the known ones and its members of the expected kinds, or it is refused without effect.
#include <optional>
#include <string>

#include "foundation/json.h"

namespace tv::netextd {

// None when `message` is a well-formed client request; else the reason it is refused.
std::optional<std::string> checkClientMessage(const Json &message);

// Host bundle and extension identifiers: reverse-domain names, also used as file names.
bool isValidIdentifier(const std::string &text);

} // namespace tv::netextd
