// Sign-in, registration, the guest account, the password reset and the account deletion.
#include "session/api_service.h"

#include <QPointer>

#include "backend/api_client.h"
#include "backend/endpoints/auth_api.h"
#include "backend/endpoints/user_api.h"
#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/session_secrets.h"

namespace tv {

// Counts a sign-in flow for as long as it runs, so the authentication check and the guest
// registration leave the session it is establishing alone.
class ApiService::FlowDepth {
public:
    // The count goes up on construction and down on destruction. As a local of a coroutine it
    // covers the whole flow, waits included. It is a count and not a flag, so when two flows
    // overlap the value goes 1, 2, 1, 0 and stays above zero until the last one ends.
    explicit FlowDepth(ApiService *service) : m_service(service) { ++service->m_authFlowDepth; }
    ~FlowDepth()
    {
        // A flow's frame can outlive the service it was started on; then there is no count left to
        // lower.
        if (m_service)
            --m_service->m_authFlowDepth;
    }
    // A copy would lower the count twice for one raise, so the guard cannot be copied.
    FlowDepth(const FlowDepth &) = delete;
    FlowDepth &operator=(const FlowDepth &) = delete;

private:
    QPointer<ApiService> m_service;
};

namespace {

// Empty text is treated as absent, so a form field left blank does not count as a value given.
std::optional<QString> given(const std::optional<QString> &text) { return text && !text->isEmpty() ? text : std::nullopt; }

// Only the message is lower-cased, so `word` must be passed in lower case or it can never match.
bool asksForVerification(const QString &message, const char *word) { return message.toLower().contains(QLatin1String(word)); }

Json dataOf(const JsonResponse &reply) { return reply.data ? *reply.data : Json(nullptr); }

// Without a device the answer is unset, which adoptSignIn takes as the order to remove the stored
// device id.
std::optional<QString> deviceIdOf(const User &user)
{
    return user.device ? std::optional<QString>(user.device->id) : std::nullopt;
}

Json verificationRequired() { return Json{{"verification_required", true}}; }

} // namespace

// Replaces the user of the running session and leaves the token alone. The screens hear of the
// user only after the write; a write that throws reaches the caller, with the new user already in
// memory and not announced.
QCoro::Task<bool> ApiService::adoptUser(User user)
{
    QPointer<ApiService> self(this);
    setUser(user.toJson());
    m_deviceId = deviceIdOf(user);
    co_await persistSession();
    if (!self)
        co_return false;
    announceUser();
    co_return true;
}

namespace {

// The sign-in was taken but its account could not be read or stored (or another session took
// over meanwhile): the screens say so in their own words.
Json profileReadFailed(std::int64_t code, const QString &text)
{
    // The extra flag tells this failure apart from a refusal that carries the backend's own text,
    // which completeSignIn answers without it.
    Json reply = replyMap(code, text);
    reply["profile_read_failed"] = true;
    return reply;
}

// The account a user map stands for.
std::string accountKey(const Json &user)
{
    // Anything without a usable id gives the empty key, so two such maps compare as the same
    // account.
    if (!user.is_object())
        return {};
    const auto it = user.find("id");
    return it == user.end() || it->is_null() ? std::string() : textForm(*it);
}

} // namespace

AccountScope ApiService::scope() const
{
    // Ties the token, the account id and the client's own scope together. completeSignIn takes one
    // before its wait and asks afterwards whether it still holds.
    return AccountScope{m_token, m_user ? accountIdOf(*m_user) : QString(), m_client.scope()};
}

ApiService::SessionSnapshot ApiService::snapshotSession() const
{
    // The stored user map is read only when no user is in memory. It lets adoptSignIn recognise
    // the account whose data is still on the device although nobody is signed in.
    return SessionSnapshot{m_token, m_user, m_deviceId, restoredUserIsCurrent(), m_user ? std::nullopt : storedUserMap()};
}

// Puts back what snapshotSession took, first in memory and the client, then in storage. It is the
// way back for adoptSignIn when the new session could not be written.
QCoro::Task<void> ApiService::restoreSession(SessionSnapshot previous)
{
    QPointer<ApiService> self(this);
    m_token = previous.token;
    m_deviceId = previous.deviceId;
    // An unchanged user is not set again. For a user put back, the restored mark is renewed with a
    // ticket taken after setUser, so that it belongs to this user and not to the one just
    // replaced.
    if (m_user != previous.user) {
        setUser(previous.user);
        if (previous.restoredCurrent)
            m_restoredTicket = m_userWorlds.ticket();
    }
    syncClientToken();
    try {
        // Storage follows the token: with one the session is written, without one the stored keys
        // are cleared, so nothing of the failed sign-in is restored at the next start.
        if (m_token) {
            auto write = persistSession();
            co_await write;
        } else {
            auto clear = clearPersistedSession();
            co_await clear;
        }
    } catch (...) {
        // A second storage failure is only logged. If it were thrown, it would replace the first
        // failure, which adoptSignIn rethrows after this call.
        if (self)
            devLog(lcSession(),
                   QStringLiteral("[ApiService] Could not store the previous session again: ")
                       + errorText(std::current_exception()));
    }
}

// Swaps the session in memory, stores it, and then decides who owns it. Answers true once the new
// account is stored and announced, and false when the service went or another session took over. A
// failed write throws after the previous session is back. `previous` must be taken before anything
// is changed.
QCoro::Task<bool> ApiService::adoptSignIn(QString token, User user, SessionSnapshot previous)
{
    QPointer<ApiService> self(this);
    Json map = user.toJson();
    // The account the session's data belongs to: the user in memory, else the stored one.
    const std::optional<Json> &held = previous.user ? previous.user : previous.storedUser;
    // Worked out before `map` is moved away. Account 7 followed by 7 is no change, 7 followed by 9
    // is one. A token whose user is unknown counts as a change, since its data cannot be matched.
    // With no token and no user held, as on a first sign-in, nothing has to be cleared.
    const bool changed = (previous.token || held) && (!held || accountKey(*held) != accountKey(map));
    // The one moment the session changes account: token and user together.
    m_token = token;
    setUser(std::move(map));
    m_deviceId = deviceIdOf(user);
    // The client gets the new token before the first wait, so no request made meanwhile goes out
    // with the old one.
    syncClientToken();
    std::exception_ptr failure;
    try {
        // A profile without a device must not inherit the previous account's stored one.
        if (!m_deviceId)
            prefRemove(prefkeys::currentDeviceId);
        auto write = persistSession();
        co_await write;
    } catch (...) {
        // The exception is kept for later because a handler cannot co_await, and because the
        // ownership check must come before the way back: restoring at once could overwrite a
        // session that took over during the write.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (m_token != token || !m_user) {
        // A logout (or another sign-in) finished during the write and owns the session now; what
        // this write left behind after a logout goes again.
        if (!m_token) {
            // Storage is cleared only when no token is held. If another sign-in took over, the
            // stored keys are its own and stay.
            auto clear = clearPersistedSession();
            co_await clear;
        }
        co_return false;
    }
    if (failure) {
        // The previous session is back in memory, and its write has been tried, before the caller
        // sees the failure.
        auto back = restoreSession(std::move(previous));
        co_await back;
        std::rethrow_exception(failure);
    }
    if (changed) {
        // Left until the write has succeeded, so a sign-in that fails to store does not cost the
        // previous account its data.
        clearAccountScope();
        // Directly connected slots run inside this emit and may destroy the service, hence the
        // check that follows.
        emit accountChanged();
        if (!self)
            co_return false;
    }
    announceUser();
    co_return true;
}

// The profile read that completes a sign-in. It carries the new token itself: until the
// profile is read and stored the session (token, user, device, kept replies, joined requests,
// stored keys) stays the previous account's. Answers {0, "", the user map} once the new account
// is the session and stored; otherwise a failure reply.
QCoro::Task<Json> ApiService::completeSignIn(QString token, QString failureText)
{
    QPointer<ApiService> self(this);
    // Built before the first wait, so it can be answered without touching a service that may be
    // gone.
    const Json gone = profileReadFailed(500, failureText);
    const AccountScope before = scope();
    std::optional<ApiResponse<User>> profile;
    std::exception_ptr failure;
    try {
        // The token is passed along explicitly because the client still holds the previous one.
        auto fetch = UserApi(m_client).fetchUserAs(token);
        profile = co_await fetch;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return gone;
    // Both tests look at what happened during the wait. If no token was held before and another
    // sign-in has set one since, the tokens differ and this profile is dropped.
    if (!before.isCurrent() || m_token != before.token) {
        // A logout or another sign-in finished while the profile was read: it owns the session.
        devLog(lcSession(), QStringLiteral("[ApiService] Session replaced while the sign-in read its profile"));
        co_return gone;
    }
    if (!failure && profile->code == 0 && profile->data) {
        try {
            // The snapshot is taken here, with no wait since the check above, so it is exactly the
            // session that a failed write has to bring back.
            auto adopt = adoptSignIn(token, *profile->data, snapshotSession());
            if (!co_await adopt || !self)
                co_return gone;
            // A copy, because the session keeps its own map.
            Json adopted = *m_user;
            co_return replyMap(0, QString(), std::move(adopted));
        } catch (...) {
            const QString text = errorText(std::current_exception());
            devLog(lcSession(), QStringLiteral("[ApiService] The new session could not be stored: ") + text);
            // The detail goes to the log only; the caller gets the text of its own flow.
            co_return profileReadFailed(500, failureText);
        }
    }
    if (failure)
        devLog(lcSession(), QStringLiteral("[ApiService] Profile read after sign-in failed: ") + errorText(failure));
    // Code 403 with a text answers 403 and that text. Code 403 without a text answers 403, the
    // failure text and the flag. A throw, or code 0 without a user, answers 500 with the flag.
    const bool refused = !failure && profile->code != 0;
    if (refused && !profile->message.isEmpty())
        co_return replyMap(profile->code, profile->message);
    co_return profileReadFailed(refused ? profile->code : 500, failureText);
}

QCoro::Task<Json> ApiService::login(QString identifier, QString password)
{
    // Declared first, so the count also covers the profile read and the write inside
    // completeSignIn.
    FlowDepth depth(this);
    QPointer<ApiService> self(this);
    const Json gone = replyMap(500, QStringLiteral("Login error: service closed"));
    try {
        const QString trimmed = identifier.trimmed();
        // An identifier with an '@' goes out as the email, any other as the username, and the
        // other field stays unset. Only the identifier is trimmed; the password is sent as typed.
        const bool email = trimmed.contains(QLatin1Char('@'));
        std::optional<QString> emailField;
        std::optional<QString> usernameField;
        (email ? emailField : usernameField) = trimmed;
        auto call = AuthApi(m_client).login(descriptorOrEmpty(), emailField, usernameField, password);
        const ApiResponse<AuthToken> reply = co_await call;
        if (!self)
            co_return gone;
        // Code 0 without a token becomes 500, so a caller that tests for 0 does not take it for a
        // sign-in.
        if (reply.code != 0 || !reply.data || reply.data->token.isEmpty())
            co_return replyMap(reply.code == 0 ? 500 : reply.code, withDefault(reply.message, "Login failed"));
        auto finish = completeSignIn(reply.data->token, QStringLiteral("Failed to retrieve user profile after login"));
        Json done = co_await finish;
        // A map without a code counts as failed. `done` belongs to this frame, so it can be
        // answered even when the service is gone.
        if (!self || done.value("code", 500) != 0)
            co_return done;
        co_return replyMap(0, QStringLiteral("Login successful"),
                           Json{{"token", reply.data->token.toStdString()}, {"user", std::move(done["data"])}});
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Login error: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<Json> ApiService::registerAccount(std::optional<QString> email, std::optional<QString> password,
                                              std::optional<QString> code, std::optional<QString> referrer,
                                              std::optional<QString> username)
{
    FlowDepth depth(this);
    QPointer<ApiService> self(this);
    const Json gone = replyMap(500, QStringLiteral("Registration error: service closed"));
    try {
        // Must come before the request and the tests below: an empty code would otherwise pass for
        // the second step of a registration. A username, when given, takes the place of the email.
        code = given(code);
        username = given(username);
        if (username)
            email.reset();
        auto call = AuthApi(m_client).registerAccount(descriptorOrEmpty(), email, password, username, code, given(referrer));
        const ApiResponse<AuthToken> reply = co_await call;
        if (!self)
            co_return gone;
        // Without a code, this 401 is the expected end of the first step: it becomes code 0 with
        // no token and no user, and the session stays as it was.
        if (reply.code == 401 && !code && asksForVerification(reply.message, "verification required"))
            co_return replyMap(0, QStringLiteral("Verification code sent"));

        if (reply.code == 0 && reply.data && !reply.data->token.isEmpty()) {
            auto finish = completeSignIn(reply.data->token, QStringLiteral("Failed to retrieve user profile after registration"));
            Json done = co_await finish;
            if (!self || done.value("code", 500) != 0)
                co_return done;
            co_return replyMap(0, QStringLiteral("Registration successful"),
                               Json{{"token", reply.data->token.toStdString()}, {"user", std::move(done["data"])}});
        }
        // A completing registration (with a code, or by username) that brings no token has not
        // created a session, whatever its code says.
        if (reply.code == 0 && (code || username))
            co_return replyMap(500, QStringLiteral("Registration failed"));
        co_return replyMap(reply.code, withDefault(reply.message, "Registration failed"));
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Registration error: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<Json> ApiService::createGuestAccount()
{
    QPointer<ApiService> self(this);
    // Reports the session as it is when called, with null for a missing token or user. It reads
    // members through `this`, so after a wait it may be used only once `self` has been checked.
    const auto guarded = [this](const char *message) {
        Json out = Json::object();
        out["code"] = 0;
        out["guarded"] = true;
        out["message"] = message;
        out["data"] =
            Json{{"token", m_token ? Json(m_token->toStdString()) : Json(nullptr)}, {"user", m_user ? *m_user : Json(nullptr)}};
        return out;
    };
    // Asked again after each wait below, as a sign-in may begin or finish meanwhile. This routine
    // does not raise the flow count itself; if it did, its own later checks would stop it.
    if (m_token || m_authFlowDepth > 0)
        co_return guarded("Session already exists or is being established");
    const Json gone = replyMap(500, QStringLiteral("Guest registration error: service closed"));
    if (m_store) {
        // A stored session that could not be read for a moment is not "no session": a guest
        // would take its place for good.
        std::optional<QString> stored;
        try {
            // The read goes through a local copy and not through the service, which may go while
            // it waits.
            auto secrets = m_secrets;
            auto read = secrets->readToken();
            stored = co_await read;
        } catch (...) {
            if (!self)
                co_return gone;
            devLog(lcSession(),
                   QStringLiteral("[ApiService] No guest account: the stored session could not be read: ")
                       + errorText(std::current_exception()));
            co_return replyMap(500, QStringLiteral("The stored session could not be read"));
        }
        if (!self)
            co_return gone;
        if (m_token || m_authFlowDepth > 0 || (stored && !stored->isEmpty()))
            co_return guarded("Session already exists or is being established");
        // The account on the device is a member's that lost its token. The guest is refused with
        // 401, so that account is not replaced.
        if (storedMemberSignedOut())
            co_return replyMap(401, QStringLiteral("The stored account must sign in again"));
    }

    try {
        auto call = AuthApi(m_client).registerGuest(descriptorOrEmpty());
        const ApiResponse<AuthToken> reply = co_await call;
        if (!self)
            co_return gone;
        if (m_token || m_authFlowDepth > 0)
            co_return guarded("Session established during guest registration");
        if (reply.code == 0 && reply.data && !reply.data->token.isEmpty()) {
            // As a sign-in: the profile read carries the new token; the session takes it only
            // with the profile.
            const QString t = reply.data->token;
            std::exception_ptr profileError;
            try {
                auto fetch = UserApi(m_client).fetchUserAs(t);
                const ApiResponse<User> profile = co_await fetch;
                if (!self)
                    co_return gone;
                if (m_token || m_authFlowDepth > 0)
                    co_return guarded("Session replaced during guest bootstrap");
                if (profile.code == 0 && profile.data) {
                    // A guest made over a stored guest that lost its sign-in is a change of account.
                    auto adopt = adoptSignIn(t, *profile.data, snapshotSession());
                    const bool adopted = co_await adopt;
                    if (!self)
                        co_return gone;
                    // Tests the session again after the adoption, since a listener told of the new
                    // account may already have changed it.
                    if (!adopted || m_token != t || !m_user)
                        co_return guarded("Session replaced during guest bootstrap");
                    devLog(lcSession(), QStringLiteral("[ApiService] Guest account created successfully"));
                    co_return replyMap(0, QStringLiteral("Guest account created"),
                                       Json{{"token", t.toStdString()}, {"user", *m_user}});
                }
                // Code 0 but no user leaves no session: not a success.
                co_return replyMap(profile.code == 0 ? 500 : profile.code,
                                   withDefault(profile.message, "Failed to retrieve user profile"));
            } catch (...) {
                // A failed write in adoptSignIn arrives here too, with the previous session
                // already put back. The checks and the answer follow outside the handler.
                profileError = std::current_exception();
            }
            if (!self)
                co_return gone;
            devLog(lcSession(),
                   QStringLiteral("[ApiService] Failed to get profile after guest registration: ") + errorText(profileError));
            co_return replyMap(500, QStringLiteral("Failed to retrieve user profile after guest registration"));
        }
        // Code 0 without a token has not created an account.
        if (reply.code == 0)
            co_return replyMap(500, QStringLiteral("Guest registration failed"));
        co_return replyMap(reply.code, withDefault(reply.message, "Guest registration failed"));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        devLog(lcSession(), QStringLiteral("[ApiService] Guest registration error: ") + text);
        co_return replyMap(500, QStringLiteral("Guest registration error: ") + text);
    }
}

// Changes no session, so it raises no flow count, and it does not touch the service after the
// wait.
QCoro::Task<Json> ApiService::sendPasswordResetCode(Json descriptor, QString identifier, QString password)
{
    try {
        auto call = AuthApi(m_client).requestPasswordReset(std::move(descriptor), identifier, password);
        const JsonResponse reply = co_await call;
        // The 401 is the backend asking for the code, which is what this step is for.
        // "Verification required" becomes code 0 with the flag; a 401 with some other text, such
        // as "Wrong password", stays a 401.
        if (reply.code == 401 && asksForVerification(reply.message, "verification"))
            co_return replyMap(0, QStringLiteral("Verification code sent to your email"), verificationRequired());
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to send verification code"));
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Failed to send verification code: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<Json> ApiService::resetPassword(Json descriptor, QString identifier, QString password, QString code)
{
    FlowDepth depth(this);
    QPointer<ApiService> self(this);
    const Json gone = replyMap(500, QStringLiteral("Password reset error: service closed"));
    try {
        auto call = AuthApi(m_client).resetPassword(std::move(descriptor), identifier, password, code);
        const JsonResponse reply = co_await call;
        if (!self)
            co_return gone;
        if (reply.code != 0 || !reply.data || !reply.data->is_object())
            co_return replyMap(reply.code, withDefault(reply.message, "Password reset failed"));

        // Refers into `reply`, which lives in this frame and so outlasts the wait for the sign-in.
        const Json &data = *reply.data;
        std::optional<QString> t;
        // A missing token, or one that is not a string, counts as none.
        if (const auto it = data.find("token"); it != data.end() && it->is_string())
            t = QString::fromStdString(it->get<std::string>());
        // With a token the reset also signs in, and a failed sign-in is the answer although the
        // password was already accepted. Without one the reset succeeds and the session stays as
        // it was.
        if (t && !t->isEmpty()) {
            auto finish = completeSignIn(*t, QStringLiteral("Failed to retrieve user profile after password reset"));
            const Json done = co_await finish;
            if (!self)
                co_return gone;
            if (done.value("code", 500) != 0)
                co_return done;
        }
        co_return replyMap(0, QStringLiteral("Password reset successful"), data);
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Password reset error: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<Json> ApiService::sendAccountDeletionCode(Json descriptor, QString email, QString password)
{
    try {
        // The deletion request without a code makes the backend ask for one; deleteAccount later
        // confirms with that code.
        auto call = AuthApi(m_client).deleteAccount(std::move(descriptor), email, std::nullopt, password);
        const JsonResponse reply = co_await call;
        if (reply.code == 401 && asksForVerification(reply.message, "verification"))
            co_return replyMap(0, QStringLiteral("Verification code sent to your email"), verificationRequired());
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to send verification code"));
        // Unlike the password reset, a plain code 0 also carries the flag here, so the caller goes
        // on to ask for the code either way.
        co_return replyMap(0, withDefault(reply.message, "Verification code sent"), verificationRequired());
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Failed to send verification code: ") + errorText(std::current_exception()));
    }
}

namespace {

// Both deletions end alike: the refusal, or the local sign-out (while the service lives) and the
// success. `send` starts the deletion's request.
template <typename Send>
QCoro::Task<Json> deletionAnswer(ApiService &s, Send send)
{
    QPointer<ApiService> self(&s);
    try {
        // Started inside the try, so a throw while the request is being built becomes an answer
        // too.
        auto call = send();
        const JsonResponse reply = co_await call;
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Account deletion failed"));
        if (self) {
            // Waited for, so the local sign-out is over by the time the caller reads the success.
            // A refused deletion never gets here and leaves the session alone.
            auto signOut = s.logout(true);
            co_await signOut;
        }
        co_return replyMap(0, QStringLiteral("Account deleted successfully"), dataOf(reply));
    } catch (...) {
        co_return replyMap(500, QStringLiteral("Account deletion error: ") + errorText(std::current_exception()));
    }
}

} // namespace

QCoro::Task<Json> ApiService::deleteAccount(Json descriptor, QString email, QString password, QString code)
{
    ApiClient *client = &m_client;
    // The texts are captured by value and the client by pointer. deletionAnswer calls this before
    // its first wait, while the client is still there.
    auto deletion = deletionAnswer(*this, [client, descriptor, email, password, code] {
        return AuthApi(*client).confirmAccountDeletion(descriptor, email, password, code);
    });
    co_return co_await deletion;
}

QCoro::Task<Json> ApiService::deleteUsernameAccount(Json descriptor, QString password, QString username)
{
    ApiClient *client = &m_client;
    auto deletion = deletionAnswer(*this, [client, descriptor, password, username] {
        // Deletes in a single step: the username takes the place of the email and no code is sent.
        return AuthApi(*client).deleteAccount(descriptor, std::nullopt, username, password);
    });
    co_return co_await deletion;
}

} // namespace tv
