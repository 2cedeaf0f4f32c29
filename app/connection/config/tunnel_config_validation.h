#pragma once
// Structural problems of a tunnel configuration as short codes, in the order found:
// "outbounds-missing", "outbound-malformed", "duplicate-tag:T", "empty-group:T",
// "duplicate-member:T", "missing-member:T->M", "default-not-a-member:T->D", "missing-detour:T->D",
// "cycle:T", "dangling:<path>-><tag>".
#include <string>
#include <vector>

#include "core/json.h"

namespace tv {

std::vector<std::string> validateTunnelConfig(const Json &config);

} // namespace tv
