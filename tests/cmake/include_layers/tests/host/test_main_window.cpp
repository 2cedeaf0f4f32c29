// Allowed: a test includes the host it tests and the kit's stand-in.
#include "host/main_window.h"
#include "testkit/fake_host.h"
