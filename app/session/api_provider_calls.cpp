// What the areas' calls still share with the session service.
#include "session/api_provider_calls.h"

#include "session/api_service.h"

namespace tv {

bool ApiServiceCalls::sessionChanged(const Json &reply) { return reply.is_object() && reply.value("session_changed", false); }

void ApiServiceCalls::writeUserEntry(ApiService &s, const char *key, Json value)
{
    if (s.m_user && s.m_user->is_object())
        (*s.m_user)[key] = std::move(value);
}

} // namespace tv
