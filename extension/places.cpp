/*
 * Keeps one process-wide flag that picks between the system's and the user's containers; until it
 * is set, lookups get the user's.
 */
#include "places.h"

#include <atomic>

namespace kelvarn {

namespace {
std::atomic<bool> g_systemExtension{false};
}

void setSystemExtensionMode(bool on) { g_systemExtension = on; }

tv::ContainerDomain containerDomain() { return g_systemExtension ? tv::ContainerDomain::System : tv::ContainerDomain::User; }

std::optional<QString> appGroupContainer() { return tv::containerForAppGroup(QString::fromLatin1(kAppGroup), containerDomain()); }

} // namespace kelvarn
