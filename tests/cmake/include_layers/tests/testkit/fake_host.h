#pragma once
// A stand-in of the kit: the tests, the benchmarks and the tools may include it, no product folder.
#include "core/clock_base.h"
