// Allowed: what it measures below the host, and the kit.
#include "core/clock_base.h"
#include "testkit/fake_host.h"
// Forbidden: the host.
#include "host/main_window.h"
