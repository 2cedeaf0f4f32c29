// Kelvarn: the tunnel provider process. netextd starts one per tunnel session; until the
// provider runtime lands it only says how it is meant to be started.
#include <cstdio>

#include "solvane.h"

int main(int argc, char **argv)
{
    // Touch the core library so a broken install shows up here, not at the first session.
    ClearServiceError();
    std::printf("usage: %s (started by netextd for one tunnel session)\n", argc > 0 ? argv[0] : "kelvarn");
    return 0;
}
