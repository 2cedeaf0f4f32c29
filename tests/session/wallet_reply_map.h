#pragma once
// The wallet area's typed answers in the reply-map form the tests compare whole.
#include "core/json.h"
#include "session/wallet_calls.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv::test {

template <typename T>
Json replyMapOf(const ApiResponse<T> &reply)
{
    Json map{{"code", reply.code}, {"message", fromQString(reply.message)}, {"data", reply.data ? reply.data->toJson() : Json()}};
    if (reply.scopeEnded)
        map["scope_ended"] = true;
    return map;
}

template <typename T>
QCoro::Task<Json> replyMapAfter(QCoro::Task<ApiResponse<T>> call)
{
    const auto reply = co_await call;
    co_return replyMapOf(reply);
}

} // namespace tv::test
