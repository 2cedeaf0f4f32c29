#pragma once
// The seam through which node selection reorders a configuration during preparation.
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "core/json.h"

namespace tv {

class NodeOrdering {
public:
    virtual ~NodeOrdering() = default;
    // The configuration to go on with, or none to keep `config` as it is. `config` is null when
    // the text did not decode (nothing can be ordered then; the answer is ignored). `zone` is the
    // chosen zone, none for automatic. May throw: preparation then keeps `config`.
    virtual QCoro::Task<std::optional<Json>> orderNodes(std::shared_ptr<const Json> config, std::optional<QString> zone) = 0;
};

} // namespace tv
