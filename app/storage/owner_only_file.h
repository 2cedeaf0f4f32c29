#pragma once
// A small state file of the app's own (held purchases, withdrawal marks): written whole through
// a new file renamed over it, readable by its owner only.
#include <QString>

#include "core/json.h"

namespace tv {

// False, with the reason in `error`, when any step failed: a full disk can fail the buffered
// write without failing the commit, so each step is checked.
bool writeOwnerOnlyJson(const QString &path, const Json &value, QString *error = nullptr);

} // namespace tv
