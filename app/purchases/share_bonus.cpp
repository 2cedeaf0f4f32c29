/*
 * Keeps one process-wide flag in memory; it starts as false.
 */
#include "purchases/share_bonus.h"

namespace tv {
namespace {

bool g_shareBonusPending = false;

} // namespace

bool shareBonusPending() { return g_shareBonusPending; }

void setShareBonusPending(bool pending) { g_shareBonusPending = pending; }

} // namespace tv
