// Start-up: storage, the restored sign-in and the start-up sequence.
#include "session/api_service.h"

#include <QPointer>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/session_secrets.h"
#include "storage/shared_preferences.h"
#include "core/startup_trace.h"

namespace tv {
namespace {

QCoro::Task<void> finished() { co_return; }

// The stored bonus status as the data load wrote it; bonuses that do not read are left out.
KeptBonuses storedBonusStatus(const Json &status)
{
    KeptBonuses kept{std::vector<Bonus>(), QString()};
    if (const auto message = status.find("message"); message != status.end() && message->is_string())
        kept.message = toQString(message->get<std::string>());
    const auto data = status.find("data");
    if (data == status.end() || !data->is_object())
        return kept;
    const auto bonuses = data->find("bonuses");
    if (bonuses == data->end() || !bonuses->is_array())
        return kept;
    for (const Json &bonus : *bonuses) {
        try {
            kept.data->push_back(Bonus::fromJson(bonus));
        } catch (const std::exception &) {
        }
    }
    return kept;
}

// The cached endpoint counts as working when the start-up batch verified it.
QCoro::Task<bool> probeThroughBatch(ApiClient *client, std::shared_ptr<bool> answered)
{
    const BootstrapResult result = co_await client->bootstrap(true);
    *answered = result.endpointVerified;
    co_return result.endpointVerified;
}

} // namespace

QCoro::Task<void> ApiService::initStorage()
{
    // The shared store falls back to memory (and says so) when the file cannot be opened, so
    // the App still starts with a window.
    std::shared_ptr<PreferencesStore> store = co_await sharedPreferences();
    auto init = initStorage(std::move(store));
    co_await init;
}

QCoro::Task<void> ApiService::initStorage(std::shared_ptr<PreferencesStore> store)
{
    QPointer<ApiService> self(this);
    if (!store)
        store = PreferencesStore::openInMemory();
    m_store = store;
    m_client.networkManager().setPreferences(store);
    try {
        co_await m_client.loadPersistedEndpoint();
    } catch (...) {
        devLog(lcSession(),
               QStringLiteral("[ApiService] Remembered endpoint could not be loaded: ") + errorText(std::current_exception()));
    }
    if (!self)
        co_return;
    m_client.applyRoomId();
    m_client.onUnauthorized = [self] {
        if (self)
            self->unauthorizedCallback();
    };

    // An account wipe of an earlier run never reached the file: nothing of that account is
    // restored, and the wipe is written again.
    if (store->claimDueWipe(QStringLiteral("session")))
        wipeOwnState(false);
    // Restored first: a read that answers at once may find the stored account signed out.
    restoreBonusStatus();
    // Not awaited: a secret store that asks to be unlocked holds no screen. Whatever needs the
    // token meanwhile joins the same read.
    fireAndForget(restoreCachedSignIn(), QStringLiteral("[ApiService] "));
}

QCoro::Task<void> ApiService::restoreCachedSignIn()
{
    if (!m_store || m_user)
        co_return;
    QPointer<ApiService> self(this);
    // A session that came or went while the store answered wins over the stored one.
    const Epoch::Ticket world = m_userWorlds.ticket();
    try {
        auto secrets = m_secrets;
        auto read = secrets->readToken();
        // An answer after the first screen is news to the screens; one at once is not.
        const bool late = !read.isReady();
        const std::optional<QString> storedToken = co_await read;
        if (!self || !world.isCurrent() || m_user)
            co_return;
        const std::optional<QString> userText = prefString(prefkeys::currentUser);
        if ((!storedToken || storedToken->isEmpty()) && storedMemberSignedOut()) {
            dropSignedOutAccount();
            co_return;
        }
        if (!storedToken || storedToken->isEmpty() || !userText)
            co_return;
        Json map = parseJson(*userText);
        if (!map.is_object())
            co_return;
        if (!m_token)
            m_token = storedToken;
        if (m_token != storedToken)
            co_return; // another session already in memory wins
        if (!m_deviceId)
            m_deviceId = prefString(prefkeys::currentDeviceId);
        setUser(map);
        m_restoredUser = std::move(map);
        m_restoredTicket = m_userWorlds.ticket();
        m_restoredFromCache = true;
        syncClientToken();
        if (late)
            announceUser();
    } catch (...) {
        // A damaged cache or an unread store never stops the start-up, and signs no one out.
    }
}

void ApiService::restoreBonusStatus()
{
    try {
        if (const auto text = prefString(prefkeys::userBonusStatus)) {
            Json status = parseJson(*text);
            if (status.is_object())
                m_bonusStatus = storedBonusStatus(status);
        }
    } catch (...) {
    }
}

QCoro::Task<void> ApiService::ensureStarted(bool force)
{
    if (!m_startupRun.isRunning() && !force && m_lastStartupEnd) {
        const auto since = monotonicNow() - *m_lastStartupEnd;
        if (since >= std::chrono::nanoseconds::zero() && since < m_timings.startupQuiet && !m_client.needsDiscovery())
            return finished();
    }
    return m_startupRun.run([this] { return runStartupSequence(); });
}

QCoro::Task<void> ApiService::runStartupSequence()
{
    StartupTrace::mark(QStringLiteral("start-up sequence begin"));
    QPointer<ApiService> self(this);
    ApiClient &client = m_client;
    try {
        co_await reloadSession();
        if (!self)
            co_return;
        syncClientToken();
        client.beginStartup();

        auto answered = std::make_shared<bool>(false);
        ApiClient *clientPtr = &client;
        std::function<QCoro::Task<bool>(QString)> probe = [clientPtr, answered](QString) {
            return probeThroughBatch(clientPtr, answered);
        };
        auto discovery = client.discoverEndpoint(probe);
        co_await discovery;
        if (!self)
            co_return;

        NetworkManager &network = client.networkManager();
        if (!network.isOffline() && network.hasBaseUrl()) {
            if (!*answered) {
                co_await client.bootstrap(false);
                if (!self)
                    co_return;
            }
            StartupTrace::mark(QStringLiteral("endpoint settled"));
            client.openStartupGate();
            co_await checkAuthOnce(true);
            if (!self)
                co_return;
            StartupTrace::mark(QStringLiteral("session refreshed"));
            if (!network.isOffline() && network.hasBaseUrl())
                m_lastStartupEnd = monotonicNow();
        }
    } catch (...) {
        devLog(lcSession(), QStringLiteral("[ApiService] Start-up sequence error: ") + errorText(std::current_exception()));
    }
    if (self)
        client.endStartup();
}

} // namespace tv
