// Allowed: the core and the kit (a tool may serve the fake backend).
#include "core/clock_base.h"
#include "testkit/fake_host.h"
// Forbidden: the user interface.
#include "shell/kit/control.h"
