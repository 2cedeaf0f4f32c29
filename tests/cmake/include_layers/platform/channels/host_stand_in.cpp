// Forbidden: a product folder takes the kit's stand-in.
#include "testkit/fake_host.h"
