// The authentication check, the authenticated data load and the logout.
#include "session/api_service.h"

#include <QPointer>

#include "backend/api_client.h"
#include "backend/endpoints/bonus_api.h"
#include "backend/endpoints/device_api.h"
#include "backend/endpoints/member_api.h"
#include "backend/endpoints/user_api.h"
#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {
namespace {

// Checks whether the session still holds, loads the account's membership and bonuses, and signs
// out, each as a coroutine that answers with a reply map. The three work on the same token, user
// and stored copies: before asking the backend they fill a missing token with reloadSession and
// then call syncClientToken. The service can be destroyed while a coroutine is suspended, so each
// keeps a QPointer to it and tests that before touching members again. A token that changed during
// a wait marks the reply as belonging to an earlier session.
Json notAuthenticated() { return replyMap(0, QStringLiteral("Not authenticated"), Json{{"authenticated", false}}); }

// Code 0 like a confirmed sign-in; only the "cached" member tells the caller that the backend did
// not confirm it this time.
Json cachedAuthentication(const Json &user)
{
    return replyMap(0, QStringLiteral("Using cached authentication"),
                    Json{{"authenticated", true}, {"user", user}, {"cached", true}});
}

} // namespace

QCoro::Task<Json> ApiService::checkAuthOnce(bool cacheable)
{
    return m_authCheck.run([this, cacheable] { return checkAuth(cacheable); });
}

// Every outcome has code 0, so callers must read data.authenticated to learn the result. Without a
// token the answer comes from storage alone; with one, the profile read decides, and the stored
// user stands in when that read throws.
QCoro::Task<Json> ApiService::checkAuth(bool cacheable)
{
    QPointer<ApiService> self(this);
    // Reads the members at the moment it is called, so after a wait it may be used only once self
    // has been tested.
    const auto signedInView = [this] {
        return Json{{"authenticated", m_user.has_value() && m_token.has_value()}, {"user", m_user ? *m_user : Json(nullptr)}};
    };
    // A sign-in in progress may be about to replace token and user, so the check neither reloads
    // nor fetches and reports what memory holds.
    if (m_authFlowDepth > 0)
        co_return replyMap(0, QStringLiteral("Auth flow in progress"), signedInView());

    co_await reloadSession();
    if (!self)
        co_return notAuthenticated();
    syncClientToken();

    if (!m_token) {
        if (storedMemberSignedOut()) {
            // A member's sign-in is asked for; a guest made now would take that account's place.
            dropSignedOutAccount();
            co_return replyMap(0, QStringLiteral("Sign-in required"), Json{{"authenticated", false}});
        }
        // The stored user is still shown without a token, but as not authenticated. An entry that
        // yields no user map is removed.
        if (m_store && prefString(prefkeys::currentUser)) {
            if (auto stored = storedUserMap()) {
                setUser(std::move(*stored));
                announceUser();
                co_return replyMap(0, QStringLiteral("User data cached but not authenticated"),
                                   Json{{"authenticated", false}, {"user", *m_user}});
            }
            prefRemove(prefkeys::currentUser);
        }
        co_return notAuthenticated();
    }

    // Copy of the token the request goes out with, compared with m_token after the wait to detect
    // a sign-in or logout in between.
    const QString t = *m_token;
    std::exception_ptr failure;
    try {
        auto fetch = UserApi(m_client).fetchUser(cacheable);
        const ApiResponse<User> reply = co_await fetch;
        if (!self)
            co_return notAuthenticated();
        // Adopting this profile now would pair one account's user with another session's token.
        if (m_token != t || m_authFlowDepth > 0)
            co_return replyMap(0, QStringLiteral("Session changed during auth check"), signedInView());
        if (reply.code == 0 && reply.data) {
            auto adopt = adoptUser(*reply.data);
            if (!co_await adopt)
                co_return notAuthenticated();
            co_return replyMap(0, QStringLiteral("Authentication valid"), Json{{"authenticated", true}, {"user", *m_user}});
        }
        // With a restored user, a 503 answers authenticated and cached; without one, the same 503
        // ends in "Not authenticated" below, though token and user stay in memory.
        if (restoredUserIsCurrent() && reply.code != 401)
            co_return cachedAuthentication(*m_user);
        if (reply.code == 401) {
            // The backend no longer knows the session: the prompt asks what to do with it. Until
            // the user signs out there, the session stays whole (token and user, as stored), so
            // that Skip keeps it and the next start asks again.
            unauthorizedCallback();
            if (m_user)
                co_return replyMap(0, QStringLiteral("Session rejected"), Json{{"authenticated", false}, {"user", *m_user}});
        }
        co_return notAuthenticated();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return notAuthenticated();

    // An exception is no answer from the backend (a reply that could not be read, a store that
    // refused a write): only the profile read's 401 above ends the session, never words in an error.
    devLog(lcSession(), QStringLiteral("[ApiService] Authentication check failed; the session stays: ") + errorText(failure));
    if (m_token != t || m_authFlowDepth > 0)
        co_return replyMap(0, QStringLiteral("Session changed during auth check"), signedInView());
    if (m_token && m_store && prefString(prefkeys::currentUser)) {
        if (auto stored = storedUserMap()) {
            setUser(std::move(*stored));
            announceUser();
            co_return cachedAuthentication(*m_user);
        }
        // A removal that fails is swallowed so the check still ends in a reply instead of an
        // exception.
        try {
            prefRemove(prefkeys::currentUser);
        } catch (...) {
        }
        setUser(std::nullopt);
    }
    co_return notAuthenticated();
}

QCoro::Task<Json> ApiService::loadAuthData(bool cacheable)
{
    QPointer<ApiService> self(this);
    // The waiting caller starts no reads of its own. Its code 0 does not say how the other load
    // ended; the kept replies show what is available.
    if (m_authDataBusy) {
        while (self && self->m_authDataBusy)
            co_await Clock::instance().sleepFor(m_timings.authDataPoll);
        co_return replyMapWithoutData(0, QStringLiteral("Already loading"));
    }
    // Applies even when cacheable is false: a recent complete load is not repeated.
    if (m_authDataLoaded && fetchedRecently())
        co_return replyMapWithoutData(0, QStringLiteral("Using cached auth data"));

    co_await reloadSession();
    if (!self)
        co_return replyMapWithoutData(401, QStringLiteral("Not authenticated"));
    syncClientToken();
    if (!m_token)
        co_return replyMapWithoutData(401, QStringLiteral("Not authenticated"));

    // While the service lives, every path from here must reach the reset below, or later calls
    // would poll without end.
    m_authDataBusy = true;
    const auto keptCopies = [this] {
        return Json{{"membership", membershipReply().value_or(Json(nullptr))},
                    {"bonusStatus", bonusStatusReply().value_or(Json(nullptr))}};
    };
    std::exception_ptr failure;
    Json result;
    try {
        // Both reads run side by side.
        auto membershipTask = MemberApi(m_client).fetchMembership(cacheable);
        auto bonusTask = BonusApi(m_client).listBonuses(cacheable);
        // QCoro tasks start when created, so the bonus read is already under way while this one is
        // awaited.
        const ApiResponse<Membership> membership = co_await membershipTask;
        const ApiResponse<std::vector<Bonus>> bonuses = co_await bonusTask;
        if (!self)
            co_return replyMapWithoutData(401, QStringLiteral("Not authenticated"));

        if (membership.scopeEnded || bonuses.scopeEnded) {
            // Replies for the account before a sign-in or sign-out: not kept for this one.
            result = replyMapWithoutData(401, QStringLiteral("Session changed during the request"));
        } else if ((membership.isRateLimited() || bonuses.isRateLimited()) && (m_membership || m_bonusStatus)) {
            // One limited read is enough: if membership succeeds but bonuses are limited, the new
            // membership is not kept and the older copies are returned. With nothing kept, the
            // branch below runs instead.
            result = replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), keptCopies());
        } else {
            // Each read is kept on its own, so a failed one leaves its older copy in place.
            if (membership.code == 0)
                m_membership = KeptMembership{membership.data, membership.message};
            if (bonuses.code == 0) {
                m_bonusStatus = KeptBonuses{bonuses.data.value_or(std::vector<Bonus>()), bonuses.message};
                // Stores the reply built from m_bonusStatus, which must therefore be assigned
                // first.
                if (m_store)
                    m_store->setString(prefkeys::userBonusStatus, QString::fromStdString(writeJson(*bonusStatusReply())));
                m_bonusStatusAt = monotonicNow();
            }
            // After membership 0 and bonuses 500 the reply is still code 0, but the load is not
            // marked, so the next call reads again.
            if (membership.code == 0 && bonuses.code == 0) {
                m_authDataLoaded = true;
                markFetched();
            }
            result = replyMapWithoutData(0, QStringLiteral("Authenticated data loaded"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return replyMapWithoutData(401, QStringLiteral("Not authenticated"));
    m_authDataBusy = false;
    if (failure) {
        const QString text = QStringLiteral("Failed to load authenticated data: ") + errorText(failure);
        if (!m_membership && !m_bonusStatus)
            co_return replyMapWithoutData(500, text);
        co_return replyMap(500, text + QStringLiteral(". Using cached data."), keptCopies());
    }
    co_return result;
}

// The server half comes first because it needs the token and device id that the local half erases.
QCoro::Task<Json> ApiService::logout(bool localOnly)
{
    QPointer<ApiService> self(this);
    const Json done = replyMap(0, QStringLiteral("Logout successful"));
    if (!localOnly) {
        co_await reloadSession();
        if (!self)
            co_return done;
        syncClientToken();
    }

    // The descriptor's serial wins; one that is missing, null or only spaces falls back to the
    // device id.
    QString serial;
    if (m_deviceDescriptor && m_deviceDescriptor->is_object()) {
        const auto it = m_deviceDescriptor->find("serial");
        if (it != m_deviceDescriptor->end() && !it->is_null())
            serial = QString::fromStdString(textForm(*it)).trimmed();
    }
    if (serial.isEmpty() && m_deviceId)
        serial = *m_deviceId;

    // Stays true when no removal is attempted (local only, no serial or no token), which gives the
    // plain success message.
    bool revoked = true;
    std::optional<QString> reason;
    if (!localOnly && !serial.isEmpty() && m_token) {
        try {
            auto revoke = withTimeout(DeviceApi(m_client).removeDevice(serial), m_timings.logoutRevokeTimeout);
            const ApiResponse<NoData> reply = co_await revoke;
            if (reply.code != 0) {
                revoked = false;
                if (!reply.message.trimmed().isEmpty())
                    reason = reply.message;
            }
        } catch (...) {
            devLog(lcSession(), QStringLiteral("[ApiService] Remote logout cleanup failed"));
            revoked = false;
            reason = QStringLiteral("Server session could not be revoked");
        }
        if (!self)
            co_return done;
    }

    // Memory is emptied before the wait on storage, so a checkAuth still awaiting its profile
    // finds the token changed and discards the reply.
    setUser(std::nullopt);
    m_token.reset();
    m_deviceId.reset();
    syncClientToken();
    try {
        co_await clearPersistedSession();
    } catch (...) {
        // Signed out in memory all the same; the next start finds what could not be removed.
        devLog(lcSession(),
               QStringLiteral("[ApiService] Could not remove the stored session: ") + errorText(std::current_exception()));
    }
    if (!self)
        co_return done;
    m_bonusStatus.reset();
    announceUser();

    if (revoked)
        co_return done;
    // Still code 0, since the local sign-out took place; a blank server message gets the general
    // wording.
    co_return replyMap(
        0, QStringLiteral("Logged out locally; ") + reason.value_or(QStringLiteral("server session could not be revoked")));
}

} // namespace tv
