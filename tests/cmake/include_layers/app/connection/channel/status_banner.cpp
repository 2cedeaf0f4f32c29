// Forbidden: the channel shows its own banner with the kit.

#include "shell/kit/control.h"
