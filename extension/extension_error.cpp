/*
 * Turns a returned C error string into an exception, copying the text before freeing it.
 */
#include "extension_error.h"

#include "solvane.h"

namespace kelvarn {

void checkLibsolvaneError(char *result, const std::string &prefix)
{
    if (!result)
        return;
    const std::string text(result);
    FreeString(result);
    throw ExtensionError(prefix + ": " + text);
}

} // namespace kelvarn
