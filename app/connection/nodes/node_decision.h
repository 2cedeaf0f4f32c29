#pragma once
// What smart node selection decided for one start: which nodes to try first, which failed their
// last probe, and which groups must not be entered.
#include <set>
#include <string>
#include <vector>

namespace tv {

struct NodeDecision {
    bool ok = false;
    int stage = 0;                     // 0, 1 or 2
    std::vector<std::string> promoted; // node tags, best first
    std::set<std::string> failedLast;  // node tags
    std::set<std::string> locked;      // group tags
};

} // namespace tv
