#pragma once
// A provider's socket marked by the service: the provider of the App Store packaging runs as its
// user and may not set SO_MARK itself, yet its own traffic to its node must keep the main table.
#include <optional>
#include <string>

namespace tv::netextd {

// Puts `mark` on `fd` when it is an IPv4 or IPv6 socket; none when done, else why not. The
// descriptor stays the caller's.
std::optional<std::string> markProviderSocket(int fd, unsigned mark);

} // namespace tv::netextd
