#pragma once
// What the areas' calls still share with the session service: the mark of a reply whose session
// changed while it ran, and the one write into the service's user map.
#include "core/json.h"

namespace tv {

class ApiService;

struct ApiServiceCalls {
    // True for the answer of a call whose session a sign-in or sign-out replaced while it ran:
    // the reply belonged to the account before and is dropped, not taken as this one's refusal.
    static bool sessionChanged(const Json &reply);

    // Writes one member of the service's user map in place (seen by both holders of it).
    static void writeUserEntry(ApiService &s, const char *key, Json value);
};

} // namespace tv
