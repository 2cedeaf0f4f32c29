#pragma once
// One envelope for the session service's account calls: get the session ready, answer without a
// token, send, drop a reply that came after the service or its account scope went, and answer
// what was thrown. Each way a call departs from the usual is one named member of CallRules, so
// the call itself says where it differs.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <QPointer>
#include <QString>

#include "core/json.h"
#include "session/api_service.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

// The server's text, or the call's own where the server gave none.
inline QString withDefault(const QString &message, const char *fallback)
{
    return message.isEmpty() ? QString::fromUtf8(fallback) : message;
}

// A reply map {"code", "message", "data"}: the usual form of a call's own answers.
inline Json plainAnswer(std::int64_t code, const QString &message) { return replyMap(code, message); }

// The plain part of a typed call's answer: its code (0 = success) and text. An area's answers
// add what they carry; the envelope's own answers fill only these.
struct CallAnswer {
    std::int64_t code = 0;
    QString message;
    // The request core dropped the reply because its account scope ended meanwhile.
    bool sessionChanged = false;
};

// The envelope's own answer of a code and text, in the call's answer form.
template <typename Answer>
Answer envelopeAnswer(std::int64_t code, const QString &message)
{
    if constexpr (std::is_same_v<Answer, Json>) {
        return replyMap(code, message);
    } else {
        Answer answer{};
        answer.code = code;
        answer.message = message;
        return answer;
    }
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

// `Answer`: a reply map (Json), or a typed answer that derives from CallAnswer.
template <typename Answer = Json>
struct CallRulesFor {
    using Before = CallSteps::Before;
    using After = CallSteps::After;
    using Thrown = CallSteps::Thrown;

    Before before = Before::reloadSession;
    After after = After::sessionChange;
    Thrown thrown = Thrown::answered;
    // The answer when the session has no token; unset: the call goes out without one.
    Answer (*withoutToken)(ApiService &s) = nullptr;
    // An answer instead of sending, asked after the token check (a refusal of the call's own).
    std::function<std::optional<Answer>(ApiService &s)> answerFirst = nullptr;
    // The form of the envelope's answers before sending and to a throw. The answers after the
    // reply (service gone, session changed) are plain answers whatever this says.
    Answer (*shape)(std::int64_t code, const QString &message) = envelopeAnswer<Answer>;
    // The answer to a throw; unset: shape(500, failure text + what()). `alive` is null once the
    // service went.
    std::function<Answer(ApiService *alive, const std::exception &error)> onThrow = nullptr;
};
using CallRules = CallRulesFor<Json>;

// The service can be freed while a call waits (one process outliving one session): each call
// holds it weakly and answers this once it is gone.
template <typename Answer = Json>
Answer goneAnswer(const QString &failureText, Answer (*shape)(std::int64_t, const QString &) = envelopeAnswer<Answer>)
{
    return shape(500, failureText + QStringLiteral("service gone"));
}

// True for the answer of a call whose session a sign-in or sign-out replaced while it ran: the
// reply belonged to the account before and is dropped, not taken as this one's refusal.
inline bool sessionChanged(const Json &reply) { return reply.is_object() && reply.value("session_changed", false); }

namespace authorised_call_detail {

// After a wait: the answer instead of the reply when the service is gone, or when the request
// core dropped the reply because its account scope ended meanwhile (a sign-in or sign-out): that
// reply is the account before's, neither kept nor handed on.
template <typename Answer, typename Reply>
std::optional<Answer> interrupted(const QPointer<ApiService> &self, const Reply &reply, const QString &failureText)
{
    if (!self)
        return goneAnswer<Answer>(failureText);
    if (reply.scopeEnded) {
        Answer dropped = envelopeAnswer<Answer>(401, QStringLiteral("Session changed during the request"));
        // A real 401 may take state away; this one says nothing about the current account.
        if constexpr (std::is_same_v<Answer, Json>)
            dropped["session_changed"] = true;
        else
            dropped.sessionChanged = true;
        return dropped;
    }
    return std::nullopt;
}

// The session got ready; an answer when the call ends before sending.
template <typename Answer>
QCoro::Task<std::optional<Answer>> beforeSending(ApiService &s, QString failureText, CallRulesFor<Answer> rules)
{
    QPointer<ApiService> self(&s);
    if (rules.before == CallRules::Before::reloadSession) {
        auto reload = s.reloadSession();
        co_await reload;
        if (!self)
            co_return goneAnswer(failureText, rules.shape);
    }
    if (rules.before != CallRules::Before::sendAsIs)
        s.syncClientToken();
    if (rules.withoutToken && !s.token())
        co_return rules.withoutToken(s);
    if (rules.answerFirst) {
        std::optional<Answer> answer = rules.answerFirst(s);
        if (answer)
            co_return answer;
    }
    co_return std::nullopt;
}

// `use` is not given a live service when nothing is checked after the reply: such calls leave it alone.
template <typename Answer, typename Send, typename Use>
QCoro::Task<Answer> sendAndUse(ApiService &s, QString failureText, CallSteps::After after, Send send, Use use)
{
    QPointer<ApiService> self(&s);
    auto call = send(s);
    const auto reply = co_await call;
    if (after == CallRules::After::sessionChange) {
        if (auto stop = interrupted<Answer>(self, reply, failureText))
            co_return *stop;
    } else if (after == CallRules::After::serviceGone && !self) {
        co_return goneAnswer<Answer>(failureText);
    }
    co_return use(s, reply);
}

} // namespace authorised_call_detail

// `send(s)` returns the endpoint's task; `use(s, reply)` turns a reply that passed the checks
// into the answer. failureText ends in ": " and leads every failure text of the envelope.
// `Answer` is named where the call answers in a typed form (deduced from nothing else).
template <typename Answer = Json, typename Send, typename Use>
QCoro::Task<Answer> authorisedCall(ApiService &s, QString failureText, CallRulesFor<Answer> rules, Send send, Use use)
{
    using namespace authorised_call_detail;
    QPointer<ApiService> self(&s);
    if (rules.thrown != CallRules::Thrown::answered) {
        auto ready = beforeSending<Answer>(s, failureText, rules);
        const std::optional<Answer> early = co_await ready;
        if (early)
            co_return *early;
        if (rules.thrown == CallRules::Thrown::reachCaller) {
            auto sent = sendAndUse<Answer>(s, failureText, rules.after, std::move(send), std::move(use));
            co_return co_await sent;
        }
    }
    try {
        if (rules.thrown == CallRules::Thrown::answered) {
            auto ready = beforeSending<Answer>(s, failureText, rules);
            const std::optional<Answer> early = co_await ready;
            if (early)
                co_return *early;
        }
        auto sent = sendAndUse<Answer>(s, failureText, rules.after, std::move(send), std::move(use));
        co_return co_await sent;
    } catch (const std::exception &e) {
        if (rules.onThrow)
            co_return rules.onThrow(self.data(), e);
        co_return rules.shape(500, failureText + QString::fromUtf8(e.what()));
    }
}

} // namespace tv
