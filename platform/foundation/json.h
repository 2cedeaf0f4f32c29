#pragma once
// The one JSON value type of the platform layer. It keeps member order and tells integers from
// reals; the App's own alias names the same type, so values pass between them unchanged.
// Its Qt meta-type is declared here, once, so it can ride in signals.
#include <QMetaType>

#include <nlohmann/json.hpp>

namespace tv {

using Json = nlohmann::ordered_json;

} // namespace tv

Q_DECLARE_METATYPE(tv::Json)
