#pragma once
// Forbidden: the core includes the kit above it.
#include "shell/kit/control.h"
