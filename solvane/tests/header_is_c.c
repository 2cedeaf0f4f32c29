/* The header must stay plain C: this file fills the record the way a C caller would. */
#include "solvane.h"

#include <stddef.h>

static void logLine(const char *message) { (void)message; }

int solvaneHeaderFillsFromC(void)
{
    PlatformInterface platform = {0};
    platform.underNetworkExtension = 1;
    platform.writeLog = logLine;
    return platform.getInterfaces == NULL && platform.writeLog != NULL;
}
