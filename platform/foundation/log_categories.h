#pragma once
// The platform stand-ins' logging category ("tarnvale.platform"); the App's own sit in
// app/core, above this layer.
#include <QLoggingCategory>

namespace tv {

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

} // namespace tv
