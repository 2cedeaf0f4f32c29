// The membership area's calls to the backend.
#include "session/membership_calls.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

// The reply's own text survives only on a failure. Code 0 without data counts as a failure for the
// text but keeps its code, so a caller has to test the data as well as the code.
QCoro::Task<ApiResponse<Membership>> MembershipCalls::fetchMembership(ApiService &s)
{
    auto call = authorisedCall<Membership>(s, QStringLiteral("Failed to get membership info: "), {},
                                           [](ApiService &s) { return MemberApi(s.client()).fetchMembership(false); });
    ApiResponse<Membership> reply = co_await call;
    if (reply.code == 0 && reply.data)
        reply.message = QStringLiteral("Membership info retrieved");
    else if (reply.message.isEmpty())
        reply.message = QStringLiteral("Failed to get membership info");
    co_return reply;
}

QCoro::Task<ApiResponse<QString>> MembershipCalls::fetchConfig(ApiService &s)
{
    // MembershipHolder::fetchConnectionConfig relies on both settings: it syncs the client's token
    // just before this call, and its own catch turns a throw into no configuration.
    auto call = authorisedCall<QString>(s, QStringLiteral("Failed to get config: "),
                                        {.before = CallSteps::Before::sendAsIs, .thrown = CallSteps::Thrown::reachCaller},
                                        [](ApiService &s) { return MemberApi(s.client()).fetchConfig(); });
    co_return co_await call;
}

} // namespace tv
