/*
 * Holds one process-wide flag, false until the setter replaces it.
 */
#include "core/distribution.h"

namespace tv {
namespace {
bool g_direct = false;
}

bool isDirectDistribution() { return g_direct; }

void setDirectDistribution(bool direct) { g_direct = direct; }

} // namespace tv
