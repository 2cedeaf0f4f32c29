#pragma once
// Allowed: the kit includes the core.
#include "core/clock_base.h"
