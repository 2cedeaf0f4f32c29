#pragma once
// The encoded configuration of the latest connect or route change: one value that the connect
// flow and the route and zone changes both write, and the connect falls back to.
#include <memory>
#include <optional>

#include <QString>

namespace tv {

using SharedLastConfig = std::shared_ptr<std::optional<QString>>;

inline SharedLastConfig makeSharedLastConfig() { return std::make_shared<std::optional<QString>>(); }

} // namespace tv
