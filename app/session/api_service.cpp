/*
 * Keeps the session (user, token, device id) in memory and in storage, along with the account
 * replies held for reuse. The token goes to the secret store and the rest to the preferences.
 * accountPieces() describes once what belongs to the account, and wipeOwnState() clears it from
 * there, sparing the stored session when a sign-in asks. Token writes and removals form a chain
 * through m_tokenQueue and run in the order they were requested. reloadSession() fills what memory
 * lacks, and persistSession() writes the session back.
 */
#include "session/api_service.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>

#include "backend/api_client.h"
#include "backend/models/decoding.h"
#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/session_secrets.h"

namespace tv {

namespace {
// The one place that owns the shared service. It is created on first use, and instance() and
// resetInstance() work on the same slot.
std::unique_ptr<ApiService> &serviceSlot()
{
    static std::unique_ptr<ApiService> slot;
    return slot;
}
} // namespace

// Returned by reference so that a caller can install the hook. While it is empty,
// unauthorizedCallback() does nothing.
std::function<void()> &sessionPromptHook()
{
    static std::function<void()> hook;
    return hook;
}

// The "data" member is always present, possibly as null, which dataOf() reads as absent.
// replyMapWithoutData() leaves the key out altogether.
Json replyMap(std::int64_t code, const QString &message, Json data)
{
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message.toStdString();
    out["data"] = std::move(data);
    return out;
}

Json replyMapWithoutData(std::int64_t code, const QString &message)
{
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message.toStdString();
    return out;
}

ApiService &ApiService::instance()
{
    auto &slot = serviceSlot();
    if (!slot)
        slot = std::make_unique<ApiService>(ApiClient::instance());
    return *slot;
}

// Destroys the service, so references obtained from instance() before are no longer valid. The
// next call of instance() builds a new one.
void ApiService::resetInstance() { serviceSlot().reset(); }

ApiService::ApiService(ApiClient &client, QObject *parent)
    : QObject(parent), m_client(client), m_secrets(std::make_shared<MemorySessionSecrets>())
{
    // Registers the pieces together with the wipe; the callback passes on whether a sign-in is the
    // cause.
    m_accountState = AccountState::Registration(accountPieces(), [this](bool signIn) { wipeOwnState(signIn); });
}

// What of the session belongs to the account. The stored session (user, token, device, time) is
// replaced by a sign-in's own; the rest goes with the account.
std::vector<AccountState::Piece> ApiService::accountPieces()
{
    const auto text = [](const std::optional<Json> &json) { return json ? json->dump() : std::string("none"); };
    // A kept account read shows as the answer it gives when reused.
    const auto kept = [this]<typename T>(const char *name, std::optional<KeptReply<T>> ApiService::*field) {
        return AccountState::Piece{
            QString::fromLatin1(name), [this, field] { (this->*field).reset(); }, [this, field] { return !(this->*field); },
            [this, field] { return (this->*field) ? keptAnswer(*(this->*field)).dump() : std::string("none"); }};
    };
    // Tells whether none of the keys is stored. Without a preferences store nothing can be stored,
    // so the answer is true.
    const auto unstored = [this](QStringList keys) {
        return [this, keys] {
            for (const QString &key : keys)
                if (m_store && m_store->containsKey(key))
                    return false;
            return true;
        };
    };
    // The token is not among these keys: it lives in the secret store, and removeStoredToken()
    // takes it out.
    const QStringList session{prefkeys::currentUser, prefkeys::currentDeviceId, prefkeys::authTokenTimestamp};
    AccountState::Piece stored{QStringLiteral("stored session"),
                               [this, session] {
                                   for (const QString &key : session)
                                       prefRemove(key);
                               },
                               unstored(session),
                               [this] { return prefString(prefkeys::currentUser).value_or(QString()).toStdString(); }};
    stored.replacedBySignIn = true;
    // A piece gives a name, a way to clear it, a test that it is clear and, where there is one, a
    // text of its content. New account state must be added here, or it will survive a change of
    // account.
    return {
        stored,
        {QStringLiteral("restored user"),
         [this] { clearRestoredUser(); },
         [this] { return !m_restoredUser && !m_restoredFromCache; },
         {}},
        kept("kept membership reply", &ApiService::m_membership),
        {QStringLiteral("bonus status"),
         [this] {
             m_bonusStatus.reset();
             m_bonusStatusAt.reset();
             prefRemove(prefkeys::userBonusStatus);
         },
         [this, unstored] { return !m_bonusStatus && !m_bonusStatusAt && unstored({prefkeys::userBonusStatus})(); },
         [this, text] { return text(bonusStatusReply()); }},
        {QStringLiteral("account data loads"),
         [this] {
             m_authDataLoaded = false;
             m_lastFetch.reset();
         },
         [this] { return !m_authDataLoaded && !m_lastFetch; },
         {}},
    };
}

ApiService::~ApiService() = default;

// A null argument brings back the memory store, so m_secrets always points to something. Token
// writes already queued keep the store they were given.
void ApiService::setSecrets(std::shared_ptr<SessionSecrets> secrets)
{
    m_secrets = secrets ? std::move(secrets) : std::make_shared<MemorySessionSecrets>();
}

std::chrono::nanoseconds ApiService::monotonicNow() const { return Clock::instance().monotonic(); }

// --- user identity ---

void ApiService::setUser(std::optional<Json> user)
{
    m_user = std::move(user);
    m_userWorlds.advance();
}

bool ApiService::restoredUserIsCurrent() const { return m_restoredUser && m_user && m_restoredTicket.isCurrent(); }

void ApiService::clearRestoredUser()
{
    m_restoredUser.reset();
    m_restoredFromCache = false;
}

QString accountIdOf(const Json &user)
{
    if (!user.is_object())
        return QString();
    // The uuid is preferred and a null one is skipped: {"uuid": null, "id": 42} gives "42".
    for (const char *key : {"uuid", "id"}) {
        const auto it = user.find(key);
        if (it != user.end() && !it->is_null())
            return toQString(it->is_string() ? it->get<std::string>() : textForm(*it));
    }
    return QString();
}

// Without a user map the entry is dropped and no user is created for it.
void ApiService::writeUserEntry(const char *key, Json value)
{
    if (m_user && m_user->is_object())
        (*m_user)[key] = std::move(value);
}

namespace {

bool isGuestMap(const Json &user)
{
    if (!user.is_object())
        return false;
    const auto it = user.find("status");
    return it != user.end() && it->is_string() && it->get<std::string>() == "guest";
}

} // namespace

bool ApiService::isGuest() const { return m_user && isGuestMap(*m_user); }

// True when the preferences still name a member but no token is in memory. A stored guest, or a
// stored user that cannot be read, gives false.
bool ApiService::storedMemberSignedOut() const
{
    if (m_token)
        return false;
    const std::optional<Json> stored = storedUserMap();
    return stored && !isGuestMap(*stored);
}

void ApiService::dropSignedOutAccount()
{
    // Holders that restore their stored copies later wipe them instead.
    if (m_store)
        m_store->requireWipeAtRestore();
    clearAccountScope();
    // Emitted after the wipe, so directly connected listeners find the old account's state gone.
    emit accountChanged();
}

// --- announcements (queued, so listeners never run inside the announcing operation) ---

void ApiService::announceUser()
{
    // The user is copied now, so the queued event carries the state at the time of the
    // announcement even if it changes before delivery. Signed out is announced as null.
    const Json user = m_user ? *m_user : Json(nullptr);
    QMetaObject::invokeMethod(
        this, [this, user] { emit userEvent(user); }, Qt::QueuedConnection);
}

// --- storage helpers ---

std::optional<QString> ApiService::prefString(const QString &key) const
{
    return m_store ? m_store->getString(key) : std::nullopt;
}

void ApiService::prefRemove(const QString &key)
{
    if (m_store)
        m_store->remove(key);
}

std::optional<Json> ApiService::storedUserMap() const
{
    const auto text = prefString(prefkeys::currentUser);
    if (!text)
        return std::nullopt;
    try {
        Json decoded = parseJson(*text);
        if (decoded.is_object())
            return decoded;
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

// Waits for the token operation before it, whatever became of it.
QCoro::Task<void> afterPrevious(std::optional<Completion<void>> previous)
{
    if (!previous)
        co_return;
    auto waiting = previous->wait();
    try {
        co_await waiting;
    } catch (...) {
    }
}

// One link of the token chain. It owns all it needs by value and can finish after the service is
// gone. A failed write is logged and reported through `settled`, not thrown.
QCoro::Task<void> writeTokenInTurn(std::optional<Completion<void>> previous, Completion<void> done,
                                   std::shared_ptr<SessionSecrets> secrets, QString token,
                                   std::function<void(bool stored)> settled)
{
    auto turn = afterPrevious(std::move(previous));
    co_await turn;
    bool stored = true;
    try {
        auto write = secrets->writeToken(token);
        co_await write;
    } catch (...) {
        // The session goes on in memory; it is not remembered for the next start.
        stored = false;
        devLog(lcSession(),
               QStringLiteral("[ApiService] Could not store the session token: ") + errorText(std::current_exception()));
    }
    // The outcome is recorded before the link completes: tokenRemembered() waits for the
    // completion and then reads that outcome.
    settled(stored);
    done.complete();
}

} // namespace

void ApiService::queueTokenWrite(QString token)
{
    Completion<void> done;
    // Makes this write the new end of the chain and takes the former end as the one to wait for.
    // Write A followed by write B makes B wait for A, so the later token is the one that stays.
    std::optional<Completion<void>> previous = std::exchange(m_tokenQueue, done);
    QPointer<ApiService> self(this);
    auto settled = [self, token](bool stored) {
        if (!self)
            return;
        // Remembers which token was refused, not just that a write failed, so a newer token is not
        // judged by an older failure.
        if (!stored)
            self->m_refusedToken = token;
        else
            self->m_refusedToken.reset();
    };
    fireAndForget(writeTokenInTurn(std::move(previous), done, m_secrets, token, std::move(settled)),
                  QStringLiteral("[ApiService] "));
}

QCoro::Task<bool> ApiService::tokenRemembered()
{
    QPointer<ApiService> self(this);
    auto turn = afterPrevious(m_tokenQueue);
    co_await turn;
    // False only when the current token is the refused one. If "a" was refused and "b" is now
    // held, the answer is true; with no token or no service left there is nothing to forget, so it
    // is true as well.
    co_return !self || !self->m_token || self->m_refusedToken != self->m_token;
}

QCoro::Task<void> ApiService::removeStoredToken()
{
    // Copied before the await, after which no member is used, so the removal can finish even if
    // the service is destroyed meanwhile.
    auto secrets = m_secrets;
    // A file from an older layout may still hold the token: it never stays there.
    prefRemove(prefkeys::authToken);
    // After every write asked before it, so no earlier write brings the token back.
    Completion<void> done;
    auto turn = afterPrevious(std::exchange(m_tokenQueue, done));
    co_await turn;
    std::exception_ptr failure;
    try {
        auto remove = secrets->removeToken();
        co_await remove;
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed before the error is passed on; otherwise later token operations would wait for
    // this link forever.
    done.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Json ApiService::descriptorOrEmpty() const
{
    return m_deviceDescriptor && m_deviceDescriptor->is_object() ? *m_deviceDescriptor : Json::object();
}

// --- shared steps ---

QCoro::Task<void> ApiService::reloadSession()
{
    if (!m_store)
        co_return;
    QPointer<ApiService> self(this);
    if (!m_token) {
        auto secrets = m_secrets;
        auto stored = co_await secrets->readToken();
        if (!self)
            co_return;
        // Tested again because a sign-in may have set a token during the read, and the stored one
        // must not replace it.
        if (!m_token)
            m_token = stored;
    }
    if (!m_deviceId)
        m_deviceId = prefString(prefkeys::currentDeviceId);
}

void ApiService::syncClientToken() { m_client.setToken(m_token); }

// Writes the parts that are present; an absent part leaves its stored copy alone, as removal is
// the task of clearPersistedSession().
QCoro::Task<void> ApiService::persistSession()
{
    if (!m_store)
        co_return;
    auto store = m_store;
    if (m_user)
        store->setString(prefkeys::currentUser, QString::fromStdString(writeJson(*m_user)));
    if (m_token) {
        // Only queued: returning from here does not mean that the token is stored.
        // tokenRemembered() gives that answer.
        queueTokenWrite(*m_token);
        store->setInt(prefkeys::authTokenTimestamp, Clock::instance().now().millisSinceEpoch());
    }
    if (m_deviceId)
        store->setString(prefkeys::currentDeviceId, *m_deviceId);
}

QCoro::Task<void> ApiService::clearPersistedSession()
{
    // Every piece of the account, the stored session with it; then the token in the secret store.
    wipeOwnState(false);
    co_await removeStoredToken();
}

void ApiService::clearAccountScope()
{
    // A sign-in's own stored session stays.
    wipeOwnState(true);
}

// One write of the preferences; one that cannot be made stays due and goes with the next write
// that succeeds, so a later start never finds this account's stored session or lists.
void ApiService::wipeOwnState(bool signIn)
{
    AccountState::wipeInOneWrite(m_accountState, m_store.get(), signIn, QStringLiteral("[ApiService] "));
}

void ApiService::markFetched() { m_lastFetch = monotonicNow(); }

bool ApiService::fetchedRecently() const { return m_lastFetch && monotonicNow() - *m_lastFetch < m_timings.fetchReuse; }

// None when there is no status, when it is older than the limit, or when it came without data. A
// status exactly as old as the limit still counts.
std::optional<std::vector<Bonus>> ApiService::recentBonuses() const
{
    if (!m_bonusStatusAt || monotonicNow() - *m_bonusStatusAt > m_timings.recentBonusAge || !m_bonusStatus)
        return std::nullopt;
    return m_bonusStatus->data;
}

std::optional<Json> ApiService::membershipReply() const
{
    if (!m_membership)
        return std::nullopt;
    return keptAnswer(*m_membership);
}

// Rebuilds the reply in the form a server answer has, with code 0. A status without data becomes
// an empty "bonuses" list, so readers need no special case.
std::optional<Json> ApiService::bonusStatusReply() const
{
    if (!m_bonusStatus)
        return std::nullopt;
    Json list = jsonArrayOf(m_bonusStatus->data.value_or(std::vector<Bonus>()));
    return replyMap(0, m_bonusStatus->message, Json{{"bonuses", std::move(list)}});
}

void ApiService::unauthorizedCallback()
{
    if (auto &hook = sessionPromptHook())
        hook();
}

} // namespace tv
