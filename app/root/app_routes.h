#pragma once
// The App's pages: each path with its screen's QML file, class, title and transition. Kept at
// the composition root, the one folder that may name every feature's screen.
#include <vector>

#include "shell/nav/app_router.h"

namespace tv {

// In registration order.
std::vector<RouteEntry> appRoutes();

} // namespace tv
