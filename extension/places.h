#pragma once
// Where the extension keeps its files: the app group's container and the names inside it.
#include <optional>

#include <QString>

namespace kelvarn {

inline constexpr const char *kAppGroup = "group.com.brenmoor.tarnvale";
inline constexpr const char *kConfigKey = "com.brenmoor.tarnvale.config";
inline constexpr const char *kStatusKey = "com.brenmoor.tarnvale.status";

// The container of the app group: the system one when running as root (a system extension
// runs as root outside the user's session), the user's one otherwise.
std::optional<QString> appGroupContainer();

} // namespace kelvarn
