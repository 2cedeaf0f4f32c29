#pragma once
// Where the extension keeps its files: the app group's container and the names inside it.
#include <optional>

#include <QString>

#include "foundation/app_group_container.h"

namespace kelvarn {

inline constexpr const char *kAppGroup = "group.com.brenmoor.tarnvale";
inline constexpr const char *kConfigKey = "com.brenmoor.tarnvale.config";
inline constexpr const char *kStatusKey = "com.brenmoor.tarnvale.status";

// Set by each start from whether a hand-over came with it.
void setSystemExtensionMode(bool on);

// The containers of the mode: a system extension runs as root outside the user's session and has
// the system's own; an app extension shares the app group of the user it runs as (the host's).
tv::ContainerDomain containerDomain();
std::optional<QString> appGroupContainer();

} // namespace kelvarn
