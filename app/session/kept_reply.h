#pragma once
// The last good answer of an account read that the service reuses for a while: the model it
// carried and the server's text with it, so a reused or fall-back answer reads as the first did.
#include <optional>

#include <QString>

#include "core/json.h"

namespace tv {

template <typename T>
struct KeptReply {
    std::optional<T> data; // none when the success carried no data
    QString message;

    // The answer's "data" member: the model's map, or null.
    Json dataJson() const { return data ? data->toJson() : Json(nullptr); }
};

} // namespace tv
