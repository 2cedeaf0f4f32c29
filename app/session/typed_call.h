#pragma once
// One envelope for an area's typed calls: get the session ready, send one endpoint routine and
// answer its typed reply. A reply of an account scope that ended while it waited comes back with
// scopeEnded set and code 401, neither kept nor taken as that account's refusal; the service gone
// and a throw are code 500 with the failure text.
#include <cstdint>
#include <exception>
#include <utility>

#include <QPointer>
#include <QString>

#include "backend/api_response.h"
#include "session/api_service.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv::typed_call {

template <typename T>
ApiResponse<T> refusal(std::int64_t code, QString message)
{
    ApiResponse<T> out;
    out.code = code;
    out.message = std::move(message);
    return out;
}

// How a call departs from the usual (the session reloaded and the client given its token first,
// the reply of an ended account scope dropped, a throw answered).
struct Rules {
    bool reload = true;
    enum class After { sessionChange, serviceGone, nothing } after = After::sessionChange;
    // Without a token: 401 "Not authenticated" instead of sending.
    bool tokenRequired = false;
    // A throw reaches the caller instead of becoming the answer.
    bool throwsReachCaller = false;
};

// `send(s)` returns the endpoint's task. failureText ends in ": " and leads the failure texts.
template <typename T, typename Send>
QCoro::Task<ApiResponse<T>> envelope(ApiService &s, QString failureText, Rules rules, Send send)
{
    QPointer<ApiService> self(&s);
    try {
        if (rules.reload) {
            auto reload = s.reloadSession();
            co_await reload;
            if (!self)
                co_return refusal<T>(500, failureText + QStringLiteral("service gone"));
            s.syncClientToken();
        }
        if (rules.tokenRequired && !s.token())
            co_return refusal<T>(401, QStringLiteral("Not authenticated"));
        auto call = send(s);
        ApiResponse<T> reply = co_await call;
        if (rules.after != Rules::After::nothing && !self)
            co_return refusal<T>(500, failureText + QStringLiteral("service gone"));
        if (rules.after == Rules::After::sessionChange && reply.scopeEnded) {
            ApiResponse<T> dropped = refusal<T>(401, QStringLiteral("Session changed during the request"));
            dropped.scopeEnded = true;
            co_return dropped;
        }
        co_return reply;
    } catch (const std::exception &e) {
        if (rules.throwsReachCaller)
            throw;
        co_return refusal<T>(500, failureText + QString::fromUtf8(e.what()));
    }
}

} // namespace tv::typed_call
