#pragma once
// Applies a node decision to the member order of the urltest groups, and proves before handing
// the result out that nothing but that order changed and that no new problem appeared.
#include <optional>

#include "connection/nodes/node_decision.h"
#include "core/json.h"

namespace tv {

struct UrltestReorder {
    enum class Outcome { Unchanged, Reordered, Refused };
    Outcome outcome = Outcome::Refused;
    Json config; // the copy, for Reordered only
};

// Unchanged: `config` itself stands. Reordered: the copy in `config`. Refused: the decision is
// not ok, the configuration does not parse, or the proof failed.
UrltestReorder reorderUrltestGroups(const Json &config, const NodeDecision &decision);

// The proof on its own: `copy` differs from `input` only in the member order of urltest groups,
// and reports no problem that `input` does not.
bool onlyUrltestOrderChanged(const Json &input, const Json &copy);

} // namespace tv
