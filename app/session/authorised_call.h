#pragma once
// The one envelope of the session service's account calls: get the session ready, answer without
// a token, send one endpoint routine, drop a reply that came after the service or its account
// scope went, and answer what was thrown. Every call answers the typed reply of the request core
// (ApiResponse), so what a call carried never travels beside its answer. Each way a call departs
// from the usual is one named member of CallRules, so the call itself says where it differs.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include <QPointer>
#include <QString>

#include "backend/api_response.h"
#include "session/api_service.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

// An answer of the call's own: its code (0 = success), its text and what it carried.
template <typename T = std::monostate>
ApiResponse<T> callAnswer(std::int64_t code, QString message, std::optional<T> data = std::nullopt)
{
    ApiResponse<T> answer;
    answer.code = code;
    answer.message = std::move(message);
    answer.data = std::move(data);
    return answer;
}

// The service can be freed while a call waits (one process outliving one session): each call
// holds it weakly and answers this once it is gone.
template <typename T>
ApiResponse<T> goneAnswer(const QString &failureText)
{
    return callAnswer<T>(500, failureText + QStringLiteral("service gone"));
}

// The two answers of a call that is not sent without a token.
template <typename T>
ApiResponse<T> authenticationRequired(ApiService &)
{
    return callAnswer<T>(401, QStringLiteral("Authentication required"));
}
template <typename T>
ApiResponse<T> notAuthenticated(ApiService &)
{
    return callAnswer<T>(401, QStringLiteral("Not authenticated"));
}

struct CallSteps {
    // How the session is got ready before sending.
    enum class Before {
        reloadSession, // a missing token is read from storage and handed to the client (the usual)
        passToken,     // the session's token is handed to the client as it stands
        sendAsIs,      // the client sends with whatever token it holds
    };
    // What is checked once the reply is there.
    enum class After {
        sessionChange, // the service gone, or the reply's account scope ended meanwhile (the usual)
        serviceGone,   // only the service gone: a reply of an ended account scope is taken
        nothing,       // the reply is taken as it is
    };
    // Which throws become an answer.
    enum class Thrown {
        answered,         // any on the way (the usual)
        answeredFromSend, // only from sending on: one while the session is got ready reaches the caller
        reachCaller,      // none
    };
};

// The rules of a call that answers ApiResponse<T>.
template <typename T>
struct CallRules {
    using Before = CallSteps::Before;
    using After = CallSteps::After;
    using Thrown = CallSteps::Thrown;

    Before before = Before::reloadSession;
    After after = After::sessionChange;
    Thrown thrown = Thrown::answered;
    // The answer when the session has no token; unset: the call goes out without one.
    ApiResponse<T> (*withoutToken)(ApiService &s) = nullptr;
    // An answer instead of sending, asked after the token check (a refusal of the call's own, or
    // a kept answer).
    std::function<std::optional<ApiResponse<T>>(ApiService &s)> answerFirst = nullptr;
    // The answer to a throw; unset: 500 with the failure text and what(). `alive` is null once
    // the service went.
    std::function<ApiResponse<T>(ApiService *alive, const std::exception &error)> onThrow = nullptr;
};

namespace authorised_call_detail {

// After a wait: the answer instead of the reply when the service is gone, or when the request
// core dropped the reply because its account scope ended meanwhile (a sign-in or sign-out): that
// reply is the account before's, neither kept nor handed on.
template <typename T, typename Reply>
std::optional<ApiResponse<T>> interrupted(const QPointer<ApiService> &self, const Reply &reply, const QString &failureText)
{
    if (!self)
        return goneAnswer<T>(failureText);
    if (reply.scopeEnded) {
        // A real 401 may take state away; this one says nothing about the current account.
        ApiResponse<T> dropped = callAnswer<T>(401, QStringLiteral("Session changed during the request"));
        dropped.scopeEnded = true;
        return dropped;
    }
    return std::nullopt;
}

// The session got ready; an answer when the call ends before sending.
template <typename T>
QCoro::Task<std::optional<ApiResponse<T>>> beforeSending(ApiService &s, QString failureText, CallRules<T> rules)
{
    QPointer<ApiService> self(&s);
    if (rules.before == CallSteps::Before::reloadSession) {
        auto reload = s.reloadSession();
        co_await reload;
        if (!self)
            co_return goneAnswer<T>(failureText);
    }
    if (rules.before != CallSteps::Before::sendAsIs)
        s.syncClientToken();
    if (rules.withoutToken && !s.token())
        co_return rules.withoutToken(s);
    if (rules.answerFirst) {
        std::optional<ApiResponse<T>> answer = rules.answerFirst(s);
        if (answer)
            co_return answer;
    }
    co_return std::nullopt;
}

// `use` is not given a live service when nothing is checked after the reply: such calls leave it alone.
template <typename T, typename Send, typename Use>
QCoro::Task<ApiResponse<T>> sendAndUse(ApiService &s, QString failureText, CallSteps::After after, Send send, Use use)
{
    QPointer<ApiService> self(&s);
    auto call = send(s);
    auto reply = co_await call;
    if (after == CallSteps::After::sessionChange) {
        if (auto stop = interrupted<T>(self, reply, failureText))
            co_return *stop;
    } else if (after == CallSteps::After::serviceGone && !self) {
        co_return goneAnswer<T>(failureText);
    }
    co_return use(s, std::move(reply));
}

// The endpoint's reply as the answer.
struct AsSent {
    template <typename Reply>
    Reply operator()(ApiService &, Reply reply) const
    {
        return reply;
    }
};

} // namespace authorised_call_detail

// `send(s)` returns the endpoint's task; `use(s, reply)` turns a reply that passed the checks
// into the answer. failureText ends in ": " and leads every failure text of the envelope.
template <typename T, typename Send, typename Use>
QCoro::Task<ApiResponse<T>> authorisedCall(ApiService &s, QString failureText, CallRules<T> rules, Send send, Use use)
{
    using namespace authorised_call_detail;
    using Thrown = CallSteps::Thrown;
    QPointer<ApiService> self(&s);
    if (rules.thrown != Thrown::answered) {
        auto ready = beforeSending<T>(s, failureText, rules);
        const std::optional<ApiResponse<T>> early = co_await ready;
        if (early)
            co_return *early;
        if (rules.thrown == Thrown::reachCaller) {
            auto sent = sendAndUse<T>(s, failureText, rules.after, std::move(send), std::move(use));
            co_return co_await sent;
        }
    }
    try {
        if (rules.thrown == Thrown::answered) {
            auto ready = beforeSending<T>(s, failureText, rules);
            const std::optional<ApiResponse<T>> early = co_await ready;
            if (early)
                co_return *early;
        }
        auto sent = sendAndUse<T>(s, failureText, rules.after, std::move(send), std::move(use));
        co_return co_await sent;
    } catch (const std::exception &e) {
        if (rules.onThrow)
            co_return rules.onThrow(self.data(), e);
        co_return callAnswer<T>(500, failureText + QString::fromUtf8(e.what()));
    }
}

// The same, answering the endpoint's reply as it came once it passed the checks.
template <typename T, typename Send>
QCoro::Task<ApiResponse<T>> authorisedCall(ApiService &s, QString failureText, CallRules<T> rules, Send send)
{
    auto call = authorisedCall<T>(s, std::move(failureText), std::move(rules), std::move(send), authorised_call_detail::AsSent{});
    co_return co_await call;
}

} // namespace tv
