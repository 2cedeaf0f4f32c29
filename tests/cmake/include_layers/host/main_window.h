#pragma once
// The top of the house: only the tests may include it.
#include "core/clock_base.h"
