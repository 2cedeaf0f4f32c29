#pragma once
// The membership area's calls to the backend, answering the typed reply (see authorised_call.h
// for the answers of a dropped reply, a throw and the service gone).
#include <QString>

#include "backend/api_response.h"
#include "backend/models/membership.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

struct MembershipCalls {
    // GET "/member"; a failure's text is never empty.
    static QCoro::Task<ApiResponse<Membership>> fetchMembership(ApiService &s);
    // POST "/member": the configuration text. Sent with the token the client holds; a throw
    // reaches the caller.
    static QCoro::Task<ApiResponse<QString>> fetchConfig(ApiService &s);
};

} // namespace tv
