#pragma once
// The session service: one object for the process that holds the session (token, current user,
// this device's identity), keeps the last good account replies,
// runs the start-up sequence and answers every account operation with a reply map
// {"code", "message", "data"} (code 0 = success). It never fails to its caller.
//
// The token goes to the secret store (SessionSecrets), never to the preferences file or a log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "backend/models/bonus.h"
#include "backend/models/membership.h"
#include "core/clock.h"
#include "foundation/epoch.h"
#include "foundation/json.h"
#include "session/account_scope.h"
#include "session/account_state.h"
#include "session/kept_reply.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

class ApiClient;
class PreferencesStore;
class SessionSecrets;
struct User;

// The root view's session-expired prompt; the service calls it when the client reports that
// the session is no longer valid. Empty until the root view installs it.
std::function<void()> &sessionPromptHook();

// Durations of the service; tests may shrink them.
struct ApiServiceTimings {
    Millis startupQuiet{30000};       // a repeated start within this is skipped
    Millis logoutRevokeTimeout{5000}; // the server half of the logout
    Millis authDataPoll{50};          // a second data load waits in these steps
    Millis fetchReuse{300000};        // kept account replies are reused this long
    Millis recentBonusAge{30000};     // the bonus list of the last load counts as fresh
};

using KeptMembership = KeptReply<Membership>;
using KeptBonuses = KeptReply<std::vector<Bonus>>; // its data is always there, empty or not

class ApiService : public QObject {
    Q_OBJECT
public:
    // The process-wide service; made on first use with the process-wide client.
    static ApiService &instance();
    // Drops the process-wide service (tests); the next instance() makes a new one.
    static void resetInstance();

    explicit ApiService(ApiClient &client, QObject *parent = nullptr);
    ~ApiService() override;

    ApiClient &client() const { return m_client; }
    ApiServiceTimings &timings() { return m_timings; }

    // Where the token is kept between runs. Until one is set, the token lives in memory only.
    void setSecrets(std::shared_ptr<SessionSecrets> secrets);
    const std::shared_ptr<SessionSecrets> &secrets() const { return m_secrets; }

    // --- start-up ---
    // Opens the preferences (in memory, logged, when the file cannot be opened), loads the
    // remembered endpoint, gives the client its room id and unauthorized callback, and restores
    // the cached sign-in and bonus status.
    QCoro::Task<void> initStorage();
    // The same with preferences the caller has opened (shared with the rest of the App).
    QCoro::Task<void> initStorage(std::shared_ptr<PreferencesStore> store);
    // Takes the stored token and user when both are there and no other token is in memory.
    QCoro::Task<void> restoreCachedSignIn();
    // Endpoint discovery, the start-up batch, then the authentication check. Shared while it
    // runs; skipped within startupQuiet of the last run that settled an endpoint while that
    // endpoint is still known, unless forced.
    QCoro::Task<void> ensureStarted(bool force = false);
    QCoro::Task<void> restartStartup() { return ensureStarted(true); }
    bool isStartupRunning() const { return m_startupRun.isRunning(); }
    // Its pieces of the account; a logout wipes them itself.
    const AccountState::Registration &accountState() const { return m_accountState; }

    // --- session ---
    // Shared while it runs (the first caller's cacheable flag holds).
    QCoro::Task<Json> checkAuthOnce(bool cacheable);
    QCoro::Task<Json> checkAuth(bool cacheable);
    // Membership and bonuses, with the cached copies as the fall-back on rate limiting.
    QCoro::Task<Json> loadAuthData(bool cacheable);
    // Always ends signed out locally; the server half only decides the message.
    QCoro::Task<Json> logout(bool localOnly);

    // --- sign-in and account lifecycle ---
    QCoro::Task<Json> login(QString identifier, QString password);
    QCoro::Task<Json> registerAccount(std::optional<QString> email, std::optional<QString> password,
                                      std::optional<QString> code = std::nullopt, std::optional<QString> referrer = std::nullopt,
                                      std::optional<QString> username = std::nullopt);
    QCoro::Task<Json> createGuestAccount();
    QCoro::Task<Json> sendPasswordResetCode(Json descriptor, QString identifier, QString password);
    QCoro::Task<Json> resetPassword(Json descriptor, QString identifier, QString password, QString code);
    QCoro::Task<Json> sendAccountDeletionCode(Json descriptor, QString email, QString password);
    QCoro::Task<Json> deleteAccount(Json descriptor, QString email, QString password, QString code);
    QCoro::Task<Json> deleteUsernameAccount(Json descriptor, QString password, QString username);

    // --- shared steps ---
    // Fills a missing token and device id from storage.
    QCoro::Task<void> reloadSession();
    void syncClientToken();
    QCoro::Task<void> persistSession();
    QCoro::Task<void> clearPersistedSession();
    // Drops what belongs to the account besides the session itself (its lists, kept replies,
    // the restored copy and their stored copies); the logout and a change of account share it.
    void clearAccountScope();
    void wipeOwnState(bool signIn);
    void markFetched();
    bool fetchedRecently() const;
    void unauthorizedCallback();

    // --- state ---
    const std::shared_ptr<PreferencesStore> &store() const { return m_store; }
    const std::optional<QString> &token() const { return m_token; }
    // Token and account taken together, so they can never belong to two accounts.
    AccountScope scope() const;
    int authFlowDepth() const { return m_authFlowDepth; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    const std::optional<Json> &deviceDescriptor() const { return m_deviceDescriptor; }
    void setDeviceDescriptor(std::optional<Json> descriptor) { m_deviceDescriptor = std::move(descriptor); }
    const std::optional<Json> &user() const { return m_user; }
    // Writes one member of the user map in place (seen by both holders of it).
    void writeUserEntry(const char *key, Json value);
    bool isGuest() const;
    // Waits for the token writes asked so far; false when the session's token could not be
    // stored (the sign-in lasts for this run only).
    QCoro::Task<bool> tokenRemembered();
    // The membership and bonus reads of the last data load, and the replies made from them.
    const std::optional<KeptMembership> &keptMembership() const { return m_membership; }
    std::optional<Json> membershipReply() const;
    const std::optional<KeptBonuses> &bonusStatus() const { return m_bonusStatus; }
    std::optional<Json> bonusStatusReply() const;
    bool authDataLoaded() const { return m_authDataLoaded; }
    const std::optional<Json> &restoredUser() const { return m_restoredUser; }
    bool restoredFromCache() const { return m_restoredFromCache; }
    // The bonuses of a load at most recentBonusAge old; none otherwise.
    std::optional<std::vector<Bonus>> recentBonuses() const;

signals:
    // Each is delivered queued (never inside the operation that announces it).
    void userEvent(const tv::Json &user); // the user map, or null when signed out
    // A sign-in replaced the signed-in account with another one, or the stored account turned out
    // signed out (delivered directly, before the new user is announced): holders of the previous
    // account's data drop it.
    void accountChanged();

private:
    friend struct ApiServiceProbe; // tests set up session states directly
    class FlowDepth;
    // The session as it stood before a sign-in, so a sign-in that fails can put it back.
    struct SessionSnapshot {
        std::optional<QString> token;
        std::optional<Json> user;
        std::optional<QString> deviceId;
        bool restoredCurrent = false;
        // With no user in memory (the stored sign-in not read yet, or not readable): the stored
        // user's account, whose data the start restored.
        std::optional<Json> storedUser;
    };

    std::vector<AccountState::Piece> accountPieces();
    QCoro::Task<void> runStartupSequence();
    void restoreBonusStatus();
    void setUser(std::optional<Json> user);
    // Makes a profile the session's user, stores the session and announces the user; false
    // when the service went away meanwhile (nothing is announced then).
    QCoro::Task<bool> adoptUser(User user);
    SessionSnapshot snapshotSession() const;
    // Makes the token and profile of a completed sign-in the session at once: stored first, then the previous
    // account's state dropped when the account changed, then announced. A write that fails
    // puts the previous session back (and throws); false when the service went away.
    QCoro::Task<bool> adoptSignIn(QString token, User user, SessionSnapshot previous);
    // Reads the profile with the sign-in's new token (never the session's until then) and adopts
    // both; the previous session stays whole when either fails.
    QCoro::Task<Json> completeSignIn(QString token, QString failureText);
    // Puts a session back after a sign-in that could not be completed (memory and storage).
    QCoro::Task<void> restoreSession(SessionSnapshot previous);
    bool restoredUserIsCurrent() const;
    // The stored user is a member (not a guest) whose token is gone: its sign-in was not
    // remembered, or its sign-out could not be kept. Nothing of that account is shown; its user
    // map stays, so the start asks for a sign-in rather than making a guest over it.
    bool storedMemberSignedOut() const;
    void dropSignedOutAccount();
    void clearRestoredUser();
    void announceUser();
    std::optional<Json> storedUserMap() const;
    // Stores the token in the background: a secret store may hold a write for its own prompt (a
    // desktop keyring's "new keyring" question), and no screen waits for that. Writes and removals
    // run one after another, in the order asked.
    void queueTokenWrite(QString token);
    QCoro::Task<void> removeStoredToken();
    std::optional<QString> prefString(const QString &key) const;
    void prefRemove(const QString &key);
    Json descriptorOrEmpty() const;
    std::chrono::nanoseconds monotonicNow() const;

    ApiClient &m_client;
    ApiServiceTimings m_timings;
    std::shared_ptr<PreferencesStore> m_store;
    std::shared_ptr<SessionSecrets> m_secrets;
    // The last token write or removal asked for; empty when none ran yet.
    std::optional<Completion<void>> m_tokenQueue;
    // The last token whose write failed (none once a later write succeeded).
    std::optional<QString> m_refusedToken;

    std::optional<QString> m_token;
    int m_authFlowDepth = 0;
    std::optional<QString> m_deviceId;
    std::optional<Json> m_deviceDescriptor;
    std::optional<Json> m_user;
    Epoch m_userWorlds;             // a new world on every change of m_user
    Epoch::Ticket m_restoredTicket; // current while the restored user is m_user
    std::optional<KeptMembership> m_membership;
    std::optional<KeptBonuses> m_bonusStatus;
    bool m_authDataBusy = false;
    bool m_authDataLoaded = false;
    // Elapsed-time checks run on monotonic time, so a clock set back cannot stretch them.
    std::optional<std::chrono::nanoseconds> m_lastFetch;
    std::optional<std::chrono::nanoseconds> m_bonusStatusAt;
    std::optional<Json> m_restoredUser;
    bool m_restoredFromCache = false;
    SingleFlight<void> m_startupRun;
    std::optional<std::chrono::nanoseconds> m_lastStartupEnd;
    SingleFlight<Json> m_authCheck;
    AccountState::Registration m_accountState;
};

// A reply map {"code", "message", "data"} (data null for none).
Json replyMap(std::int64_t code, const QString &message, Json data = nullptr);
// {"code", "message"}: the replies that carry no "data" member at all.
Json replyMapWithoutData(std::int64_t code, const QString &message);
// The success a kept read answers again when it is reused.
template <typename T>
Json keptAnswer(const KeptReply<T> &kept)
{
    return replyMap(0, kept.message, kept.dataJson());
}

} // namespace tv
