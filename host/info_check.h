#pragma once
// The host's check of its bundle's Info.json before anything starts: every member that the host
// and the App read must be present and of its kind, and every address they fetch must be a
// usable web address. A broken file stops the start-up with a clear message instead of a run
// with empty settings.
#include <QStringList>

namespace tv {

class Bundle;

// One line per problem, each naming the file and the member ("build_settings.cdn_trace_url");
// empty when the bundle is fine.
QStringList checkBundleInfo(const Bundle &bundle);

} // namespace tv
