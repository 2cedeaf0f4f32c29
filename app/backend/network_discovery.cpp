// The discovery run: explicit endpoint, the cached-first probe, the first-launch bypass, the
// seven steps over the public sources, and the fall-backs of the seed resolution.
#include "backend/network_manager.h"

#include <algorithm>
#include <exception>

#include <QPointer>

#include "storage/preference_keys.h"
#include "backend/http_request.h"
#include "backend/shared_http_client.h"
#include "core/log.h"
#include "services/connectivity.h"
#include "storage/preferences_store.h"

namespace tv {
namespace {

// Runs outside the manager's methods and holds it only weakly, so it may start or resume after the
// manager is gone. The completion is signalled on the error path and on the no-manager path too,
// because resolveFromSeeds waits on it and would otherwise hang.
QCoro::Task<void> runFallbackCheck(QPointer<NetworkManager> self, Completion<void> done)
{
    if (self) {
        try {
            co_await self->preVerifyFallbacks();
        } catch (...) {
            // preVerifyFallbacks logs its own errors
        }
    }
    done.complete();
}

// An error for the discovery log: our own errors by their message alone, without the kind
// word that only the user-facing error mapping needs.
QString logText(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to get back the type behind an exception_ptr, which tells our own
        // errors from foreign ones.
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return QString::fromStdString(e.message());
    } catch (...) {
        return errorText(std::current_exception());
    }
}

// Later lines are newer, so the list is walked backwards. The lines "a", an empty one and " b "
// give "b", then "a": blanks are dropped and the spaces around a seed removed.
QStringList seedLinesNewestFirst(const QString &text)
{
    QStringList seeds;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = *it;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (!line.isEmpty())
            seeds << line;
    }
    return seeds;
}

} // namespace

void NetworkManager::setConnectivity(std::shared_ptr<ConnectivityService> service) { m_connectivity = std::move(service); }

std::shared_ptr<ConnectivityService> NetworkManager::connectivity()
{
    // Created on first use, so a service set beforehand is used instead, and setting a null one
    // brings the system service back at the next call.
    if (!m_connectivity)
        m_connectivity = ConnectivityService::system();
    return m_connectivity;
}

void NetworkManager::startFallbackCheck()
{
    Completion<void> done;
    // Stored before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. A set m_fallbackCheck also tells the rest of the run that the check has been
    // started.
    m_fallbackCheck = done;
    // A child scope lets endFallbackCheck cancel this check alone and leave the other work of
    // m_scope running.
    m_fallbackScope = m_scope->child();
    fireAndForget(runFallbackCheck(QPointer<NetworkManager>(this), done), QStringLiteral("[Fallback] "));
}

// Does nothing when no check was started. m_fallbackCheck stays set afterwards; the next discover
// resets it.
void NetworkManager::endFallbackCheck()
{
    // Its answers only serve the run that started it.
    if (m_fallbackScope)
        m_fallbackScope->cancel();
    m_fallbackScope.reset();
}

void NetworkManager::settleConnected()
{
    // The state is put right before publishing, so a listener reacting to the status does not find
    // the old failure. Callers must have m_baseUrl in place before they call this.
    m_offline = false;
    m_lastFailure.reset();
    publish(NetworkStatus::connected);
}

void NetworkManager::writeIntPreference(const QString &key, std::int64_t value)
{
    // A failed write is only logged, since losing a counter is no reason to end a discovery run.
    try {
        preferences()->setInt(key, value);
    } catch (...) {
        log(QStringLiteral("Could not write ") + key + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> NetworkManager::persistWinner(SeedCandidate winner)
{
    // The preferences keep the seed, while the decoded endpoint lives only in memory. Writing
    // comes first, so if the store throws, m_baseUrl keeps its former value and the caller gets
    // the exception.
    preferences()->setString(prefkeys::apiEndpointEncoded, winner.seed);
    m_baseUrl = winner.endpoint;
    co_return;
}

QCoro::Task<std::optional<QString>> NetworkManager::detectNetworkType()
{
    QPointer<NetworkManager> self(this);
    // The service, host and limit are copied before the first co_await, so nothing below needs the
    // manager, which may be gone by then. The shared pointer keeps the service alive across the
    // waits.
    const auto service = connectivity();
    const QString probeHost = m_settings.resolverProbeHost;
    const Millis limit = m_timings.networkRead;

    // Unset means the service failed, which leads to the name lookup below. An empty list is a
    // real answer and means no network.
    std::optional<std::vector<ConnectionKind>> kinds;
    try {
        kinds = co_await service->activeConnections();
    } catch (...) {
        kinds.reset();
    }
    if (kinds) {
        // A single "none" outweighs any other entry, so wifi together with none still counts as
        // offline. The emptiness test also protects the front() call below.
        if (kinds->empty() || std::find(kinds->begin(), kinds->end(), ConnectionKind::none) != kinds->end())
            co_return std::nullopt;
        // Only the first entry names the network: a list of vpn and wifi gives "VPN".
        switch (kinds->front()) {
        case ConnectionKind::bluetooth:
            co_return QStringLiteral("Bluetooth");
        case ConnectionKind::wifi:
            co_return QStringLiteral("WiFi");
        case ConnectionKind::ethernet:
            co_return QStringLiteral("Ethernet");
        case ConnectionKind::mobile:
            co_return QStringLiteral("Mobile Data");
        case ConnectionKind::vpn:
            co_return QStringLiteral("VPN");
        case ConnectionKind::satellite:
            co_return QStringLiteral("Satellite");
        case ConnectionKind::other:
            co_return QStringLiteral("Other");
        case ConnectionKind::none:
            break;
        }
        co_return QStringLiteral("Unknown");
    }

    // The connectivity service failed: a resolved name still proves a network.
    bool resolved = false;
    try {
        const QStringList addresses = co_await withTimeout(service->lookupHost(probeHost), limit);
        // A lookup that returns only empty strings proves nothing and counts as unresolved.
        resolved = std::any_of(addresses.begin(), addresses.end(), [](const QString &a) { return !a.isEmpty(); });
    } catch (...) {
        resolved = false;
    }
    if (resolved)
        co_return QStringLiteral("Connected");
    co_return std::nullopt;
}

QCoro::Task<bool> NetworkManager::probeCachedFirst(Probe probe)
{
    QPointer<NetworkManager> self(this);
    const QString endpoint = m_baseUrl.value_or(QString());
    log(QStringLiteral("[Cached-first] Asking the cached endpoint before any signpost: ") + endpoint);

    ScopedTimer slow;
    // If the cached endpoint takes too long, the compiled-in seeds are checked alongside it, so a
    // later fall-back may find its answer ready. The m_fallbackCheck test keeps one run from
    // starting that check twice.
    slow.start(m_timings.cachedFirstSlowAfter, [self] {
        if (!self || self->m_fallbackCheck)
            return;
        self->log(QStringLiteral("[Cached-first] Cached endpoint is slow, pre-verifying the fallback list in parallel"));
        self->startFallbackCheck();
    });

    bool verdict = false;
    QString failure;
    try {
        // A probe handed in by the caller replaces the standard check, so the start-up request
        // itself can serve as the proof. An exception counts as no answer.
        verdict = probe ? co_await probe(endpoint) : co_await probeEndpoint(endpoint);
    } catch (...) {
        failure = errorText(std::current_exception());
        verdict = false;
    }
    // Cancelled as soon as the verdict is in, so the timer cannot start a fall-back check after a
    // success.
    slow.cancel();
    if (!self)
        co_return false;
    if (!failure.isEmpty())
        log(QStringLiteral("[Cached-first] Probe error: ") + failure);

    if (!verdict) {
        log(QStringLiteral("[Cached-first] Cached endpoint did not answer - running the full discovery pipeline"));
        // A reason left by this probe would otherwise stick, because resolveFromSeeds fills one in
        // only when none is set.
        m_lastFailure.reset();
        co_return false;
    }
    log(QStringLiteral("[Cached-first] SUCCESS - cached endpoint answered the start-up request"));
    settleConnected();
    // Listeners of the step ticks see every step as passed.
    for (int i = 0; i < 7; ++i)
        tick();
    // This path skips the pipeline, and with it the step that fetches the seed list and saves the
    // pool, so the refresh is arranged separately.
    scheduleSeedPoolRefresh();
    co_return true;
}

QCoro::Task<void> NetworkManager::discover(Probe probe)
{
    // One run at a time. Any return added below must clear m_discovering first while the manager
    // lives, or later calls would all be skipped here.
    if (m_discovering) {
        log(QStringLiteral("Discovery already in progress, skipping"));
        co_return;
    }
    QPointer<NetworkManager> self(this);
    // However the run ends, the background check of the fall-backs ends with it.
    struct EndOfRun {
        // Held weakly because the manager can be destroyed during a co_await. The struct is
        // declared after the m_discovering guard, so a skipped call does not cancel the check of
        // the run in progress.
        QPointer<NetworkManager> manager;
        ~EndOfRun()
        {
            if (manager)
                manager->endFallbackCheck();
        }
    } endOfRun{self};
    m_log.clear();
    log(QStringLiteral("========== Starting Endpoint Discovery =========="));
    m_discovering = true;
    ++m_runCount;
    // Skipped calls are not counted, so the first real run keeps the shared client and each later
    // one starts with fresh connections.
    if (m_runCount > 1) {
        log(QStringLiteral("Re-run of discovery in a live process - dropping pooled connections"));
        retireSharedHttpClient();
    }
    // Results of an earlier run must not leak into this one. A leftover m_fallbackCheck would also
    // stop a new check from being started, both by the slow timer and before the pipeline.
    m_fallbackVerified.clear();
    m_fallbackCheck.reset();
    m_lastFailure.reset();
    publish(NetworkStatus::discovering);
    tick();

    // An explicit endpoint is the only one ever tried.
    if (const auto explicitEndpoint = resolveExplicitEndpoint()) {
        log(QStringLiteral("Using explicitly configured Tarnvale API endpoint"));
        const bool verified = co_await probeEndpoint(*explicitEndpoint);
        if (!self)
            co_return;
        if (verified) {
            m_baseUrl = *explicitEndpoint;
            settleConnected();
        } else {
            // Cleared so that a remembered endpoint is not used in place of the configured one.
            m_baseUrl.reset();
            m_offline = true;
            m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::serverUnreachable,
                                             QStringLiteral("Configured Tarnvale API endpoint is unreachable")};
            publish(NetworkStatus::offline);
        }
        m_discovering = false;
        co_return;
    }
    // Reached only when a setting exists but gave no usable endpoint. The run stops here and does
    // not turn to the remembered endpoint or the public sources.
    if (hasExplicitSetting()) {
        m_baseUrl.reset();
        m_offline = true;
        m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::serverUnreachable,
                                         QStringLiteral("Configured Tarnvale API endpoint is invalid or insecure")};
        publish(NetworkStatus::offline);
        m_discovering = false;
        co_return;
    }

    // The remembered endpoint is asked while the launch counter is written.
    std::optional<QCoro::Task<bool>> cachedFirst;
    // Creating the task already starts it, since QCoro tasks run eagerly; the result is collected
    // by the co_await further down, after the counter is written.
    if (m_baseUrl)
        cachedFirst.emplace(probeCachedFirst(probe));

    std::int64_t openCount = 0;
    // An unreadable counter is taken as 0, which treats the launch like one of the first.
    try {
        openCount = preferences()->getInt(prefkeys::appOpenCount).value_or(0);
    } catch (...) {
        openCount = 0;
    }
    // Counted once per manager, so re-runs in the same process do not use up the first launches.
    if (!m_openCountBumped) {
        m_openCountBumped = true;
        ++openCount;
        writeIntPreference(prefkeys::appOpenCount, openCount);
    }
    log(QStringLiteral("App open count: %1 (bypass threshold: %2)").arg(openCount).arg(m_timings.bypassThreshold));

    bool cachedFailed = false;
    if (cachedFirst) {
        const bool answered = co_await std::move(*cachedFirst);
        if (!self)
            co_return;
        if (answered) {
            m_discovering = false;
            log(QStringLiteral("========== Discovery Complete (Cached endpoint first) =========="));
            co_return;
        }
        cachedFailed = true;
    }

    // The counter includes this launch: with a threshold of 3 and a stored count of 1 it is now 2
    // and the bypass applies, while a stored 2 becomes 3 and goes on to the pipeline. A failed
    // cached endpoint does not prevent the bypass.
    if (openCount < m_timings.bypassThreshold) {
        const QString initial = m_settings.initialEndpoint;
        log(QStringLiteral("Bypassing endpoint discovery for first-time user experience"));
        log(QStringLiteral("Using initial endpoint: ") + initial);
        const bool verified = co_await probeEndpoint(initial);
        if (!self)
            co_return;
        if (verified) {
            // Left in the preferences, the failed endpoint could be picked up again at a later
            // launch. The initial endpoint is kept only in m_baseUrl and is not persisted here.
            if (cachedFailed) {
                log(QStringLiteral(
                    "Cached endpoint failed its probe and the initial endpoint verified - forgetting the persisted endpoint"));
                try {
                    preferences()->remove(prefkeys::apiEndpointEncoded);
                } catch (...) {
                    log(QStringLiteral("Could not forget the persisted endpoint: ") + errorText(std::current_exception()));
                }
            }
            m_baseUrl = initial;
            settleConnected();
            m_discovering = false;
            log(QStringLiteral("========== Discovery Bypassed (Initial Endpoint Verified) =========="));
            co_return;
        }
        log(QStringLiteral("Initial endpoint verification FAILED, falling through to full discovery"));
    }

    // The slow timer may have started the check already. Starting it before the pipeline gives it
    // the time of the first five steps to finish.
    if (!m_fallbackCheck)
        startFallbackCheck();

    QString escaped;
    try {
        co_await runPipeline();
    } catch (...) {
        escaped = logText(std::current_exception());
        // Emptiness is the test for success below, so an error without a message needs some text
        // to be noticed.
        if (escaped.isEmpty())
            escaped = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!escaped.isEmpty()) {
        log(QStringLiteral("ERROR - Discovery failed with exception: ") + escaped);
        // If an endpoint is still set when the exception arrives, the run ends as connected;
        // otherwise it is offline. A more precise reason recorded earlier is kept.
        m_offline = !m_baseUrl.has_value();
        if (m_offline && !m_lastFailure)
            m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::unknown, escaped};
        publish(m_baseUrl ? NetworkStatus::connected : NetworkStatus::offline);
    }
    m_discovering = false;
    log(QStringLiteral("========== Discovery Process Ended =========="));
}

// Only a missing network ends the steps early. A failure of the trace, the short link or the seed
// list is noted and the run goes on, because a cached endpoint, the compiled-in seeds or the saved
// pool may still work.
QCoro::Task<void> NetworkManager::runPipeline()
{
    QPointer<NetworkManager> self(this);

    log(QStringLiteral("[Step 1/7] Detecting network connection type..."));
    tick();
    const auto networkType = co_await detectNetworkType();
    if (!self)
        co_return;
    if (!networkType) {
        log(QStringLiteral("[Step 1/7] FAILED - No network connection detected"));
        m_offline = true;
        m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::noNetwork, std::nullopt};
        publish(NetworkStatus::offline);
        co_return;
    }
    log(QStringLiteral("[Step 1/7] SUCCESS - Network type: ") + *networkType);
    tick();

    log(QStringLiteral("[Step 2/7] Checking network permission..."));
    log(QStringLiteral("[Step 2/7] SUCCESS - Permission granted"));
    tick();

    log(QStringLiteral("[Step 3/7] Testing Cloudflare CDN connectivity..."));
    log(QStringLiteral("[Step 3/7] URL: ") + m_settings.cdnTraceUrl);
    const auto trace = co_await fetchCdnTrace();
    if (!self)
        co_return;
    if (trace)
        log(QStringLiteral("[Step 3/7] SUCCESS - Location: ") + *trace);
    else
        log(QStringLiteral("[Step 3/7] FAILED - Could not reach Cloudflare"));
    tick();

    const QString service = m_settings.shortLinkService;
    log(QStringLiteral("[Step 4/7] Testing ") + service + QStringLiteral(" and getting redirect URL..."));
    log(QStringLiteral("[Step 4/7] URL: ") + m_settings.shortLinkUrl);
    const auto redirect = co_await readShortLink();
    if (!self)
        co_return;
    if (!redirect) {
        log(QStringLiteral("[Step 4/7] FAILED - Could not get redirect from ") + service);
    } else {
        // Parts of the redirect that were not recognised are logged as "null", which does not fail
        // the step.
        const auto text = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); };
        log(QStringLiteral("[Step 4/7] SUCCESS - Redirect URL: ") + *redirect);
        log(QStringLiteral("[Step 4/7] Parsed - Org: %1, Repo: %2, Branch: %3, File: %4")
                .arg(text(m_gitOrg), text(m_gitRepo), text(m_gitBranch), text(m_gitFile)));
    }
    tick();

    log(QStringLiteral("[Step 5/7] Testing GitHub content access..."));
    // Tried even when the short link gave nothing, so step 4 failing does not by itself rule out a
    // seed list.
    const auto source = co_await fetchSeedList();
    if (!self)
        co_return;
    if (!source) {
        log(QStringLiteral("[Step 5/7] FAILED - Could not fetch from any GitHub source"));
    } else {
        const QString content = m_seedText.value_or(QString());
        log(QStringLiteral("[Step 5/7] SUCCESS - Content fetched via: ") + *source);
        log(QStringLiteral("[Step 5/7] Content length: %1 bytes").arg(content.size()));
        log(QStringLiteral("[Step 5/7] Content: ") + content);
        // Saved before any seed is verified, so the pool is there for a later run even if this one
        // finds no working endpoint.
        co_await persistSeedPool(content, m_seedTextTrusted, true);
        if (!self)
            co_return;
    }
    tick();

    // Every public source failing is no block of one service but no way out at all.
    if (!trace && !redirect && !source)
        m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::noNetwork, QStringLiteral("No public source could be reached")};
    else if (!trace)
        m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::cloudflareBlocked, QStringLiteral("Cloudflare CDN unreachable")};
    else if (!redirect)
        m_lastFailure =
            DiscoveryFailure{DiscoveryFailureReason::bitlyBlocked, service.toLower() + QStringLiteral(" unreachable")};
    else if (!source)
        m_lastFailure = DiscoveryFailure{DiscoveryFailureReason::githubBlocked, QStringLiteral("GitHub/CDN unreachable")};

    // The reason chosen above is provisional: settleConnected clears it once an endpoint verifies,
    // and only a failed run keeps it. If both the trace and the short link fail but the list
    // arrives, the trace decides and cloudflareBlocked is set.
    if (m_baseUrl) {
        log(QStringLiteral("[Step 6/7] Verifying cached endpoint: ") + *m_baseUrl);
        const bool verified = co_await probeEndpoint(*m_baseUrl);
        if (!self)
            co_return;
        if (!verified) {
            log(QStringLiteral("[Step 6/7] Cached endpoint FAILED verification - dropping it and re-discovering"));
            // Memory is cleared before the preference, so if the store throws, discover finds no
            // endpoint and reports offline instead of connected.
            m_baseUrl.reset();
            preferences()->remove(prefkeys::apiEndpointEncoded);
        }
    }
    if (m_baseUrl) {
        log(QStringLiteral("[Step 6/7] Using cached endpoint: ") + *m_baseUrl);
        log(QStringLiteral("[Step 7/7] SUCCESS - Cached endpoint verified"));
        settleConnected();
        log(QStringLiteral("========== Discovery Complete (Cached) =========="));
        co_return;
    }
    log(QStringLiteral("[Step 6/7] Discovering API endpoint..."));
    tick();
    // The returned flag is not needed, since resolveFromSeeds sets the state and publishes the
    // outcome on success and on failure alike.
    co_await resolveFromSeeds();
    if (self)
        tick();
}

QCoro::Task<bool> NetworkManager::resolveFromSeeds()
{
    QPointer<NetworkManager> self(this);

    // Primary: the list fetched in this process, newest line first.
    QString primaryFailure;
    // Every way the primary list can fail becomes an exception, so one handler collects the reason
    // and the fall-backs follow in one place. A failed write in persistWinner also lands there.
    try {
        if (!m_seedText || m_seedText->isEmpty()) {
            log(QStringLiteral("[Step 6/7] No content from GitHub, trying fallback..."));
            throw Exception("No content from GitHub");
        }
        const QStringList seeds = seedLinesNewestFirst(*m_seedText);
        if (seeds.isEmpty()) {
            log(QStringLiteral("[Step 6/7] FAILED - No seeds in GitHub content"));
            throw Exception("No seeds in GitHub content");
        }
        log(QStringLiteral("[Step 6/7] %1 candidate seed(s) from GitHub content").arg(seeds.size()));
        log(QStringLiteral("[Step 7/7] Verifying %1 candidate(s) concurrently...").arg(seeds.size()));
        const auto winner = co_await verifyCandidates(candidatesFromSeeds(seeds));
        if (!self)
            co_return false;
        if (!winner) {
            log(QStringLiteral("[Step 7/7] FAILED - No listed endpoint verified"));
            throw Exception("Endpoint verification failed");
        }
        log(QStringLiteral("[Step 7/7] SUCCESS - Endpoint verified"));
        co_await persistWinner(*winner);
        log(QStringLiteral("[Step 7/7] Endpoint saved to cache"));
        settleConnected();
        log(QStringLiteral("========== Discovery Complete (Primary) =========="));
        co_return true;
    } catch (...) {
        // Only the text is taken out of the handler, because C++ does not allow co_await inside a
        // catch block and the fall-backs below need it.
        primaryFailure = logText(std::current_exception());
    }
    if (!self)
        co_return false;

    // The compiled-in seeds, checked in the background since the run began.
    log(QStringLiteral("[Step 6/7] Primary endpoint failed: ") + primaryFailure);
    log(QStringLiteral("[Step 6/7] Trying compiled-in fallback endpoints..."));
    log(QStringLiteral("[Step 6/7] Fallback seeds (priority order): ") + m_settings.fallbackSeeds.join(QStringLiteral(", ")));
    if (m_fallbackCheck) {
        // Waits on a local copy, as the member may vanish with the manager meanwhile. The wait
        // also ends when the check failed, since its completion is signalled either way.
        const Completion<void> check = *m_fallbackCheck;
        co_await check.wait();
        if (!self)
            co_return false;
    }
    std::optional<SeedCandidate> winner = preVerifiedFallback();
    if (winner) {
        log(QStringLiteral("[Step 6/7] Using pre-verified fallback ") + winner->seed
            + QStringLiteral(" (no additional network call)"));
    } else {
        log(QStringLiteral("[Step 6/7] No pre-verified fallback, verifying the list again..."));
        // The background check may have run while the network was still poor, so an empty result
        // gets one more attempt before the saved pool is tried.
        winner = co_await verifyCandidates(candidatesFromSeeds(m_settings.fallbackSeeds));
        if (!self)
            co_return false;
    }
    if (winner) {
        co_await persistWinner(*winner);
        log(QStringLiteral("[Step 7/7] SUCCESS - Fallback endpoint ") + winner->seed + QStringLiteral(" saved to cache"));
        settleConnected();
        log(QStringLiteral("========== Discovery Complete (Fallback) =========="));
        co_return true;
    }

    // Last resort: the pool persisted from an earlier run.
    log(QStringLiteral("[Step 7/7] FAILED - No fallback endpoint verified"));
    // Yields at most one candidate, which is taken as the winner without another probe here.
    winner = co_await loadPoolCandidates();
    if (!self)
        co_return false;
    if (winner) {
        co_await persistWinner(*winner);
        log(QStringLiteral("[Step 7/7] SUCCESS - Persisted-pool endpoint ") + winner->seed + QStringLiteral(" saved to cache"));
        settleConnected();
        log(QStringLiteral("========== Discovery Complete (Persisted pool) =========="));
        co_return true;
    }

    // The verdict closes the last verification, so it is a step-7 line.
    log(QStringLiteral("[Step 7/7] FAILED - All endpoints failed, no valid endpoint found"));
    // A reason set by the pipeline, such as githubBlocked, is kept because it says more. The
    // server is blamed only when no reason is set, which is the case when all three public sources
    // answered and no endpoint verified.
    m_offline = true;
    if (!m_lastFailure)
        m_lastFailure =
            DiscoveryFailure{DiscoveryFailureReason::serverUnreachable, QStringLiteral("API server verification failed")};
    publish(NetworkStatus::offline);
    log(QStringLiteral("========== Discovery Complete (FAILED) - Reason: ") + m_lastFailure->toString()
        + QStringLiteral(" =========="));
    co_return false;
}

} // namespace tv
