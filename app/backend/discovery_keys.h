#pragma once
// Preference keys written by endpoint discovery, the seed pool and the start-up batch memory.
#include <QString>

namespace tv::discovery_keys {

inline const QString apiEndpointEncoded = QStringLiteral("brenmoor.tarnvale.v1.api_endpoint_encoded");
inline const QString appOpenCount = QStringLiteral("brenmoor.tarnvale.v1.app_open_count");
inline const QString seedPoolCache = QStringLiteral("brenmoor.tarnvale.v1.seed_pool_cache");
inline const QString seedPoolRefreshedAt = QStringLiteral("brenmoor.tarnvale.v1.seed_pool_refreshed_at");
inline const QString bootstrapUnsupported = QStringLiteral("brenmoor.tarnvale.v1.bootstrap_unsupported");

} // namespace tv::discovery_keys
