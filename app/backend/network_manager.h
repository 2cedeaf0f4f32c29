#pragma once
// Finds a working API endpoint (a base URL ending in "/v1") and keeps it for the process: the
// explicit endpoint of the build, the remembered one, the initial one, or one derived from seed
// lists. Reached through ApiClient::networkManager().
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <QObject>
#include <QString>
#include <QStringList>
#include "backend/discovery_types.h"
#include "core/clock.h"
#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

class PreferencesStore;
class ConnectivityService;
class HttpCancelScope;

// A well-formed key record: status 200 and {"code": 0, "message": ..., "data": {"id", "key"}}.
bool isValidKeyRecordResponse(int status, const Json &body);

// Addresses and seeds of discovery; by default from the bundle's build settings.
struct DiscoverySettings {
    QString explicitEndpoint;  // "api_endpoint"; empty: none
    QString initialEndpoint;   // "initial_endpoint"
    QString cdnTraceUrl;       // "cdn_trace_url"
    QString shortLinkUrl;      // "short_link_url"
    QString shortLinkService;  // "short_link_service", capitalised ("Bitly")
    QString resolverProbeHost; // "resolver_probe_host"
    QString rawContentHost;    // "raw_content_host" ("https://raw.githubusercontent.com")
    QString seedOwner;         // "seed_owner"
    QString cdnMirrorBase;     // "cdn_mirror_base" ("https://cdn.jsdelivr.net")
    struct Mirror {
        QString base;
        QString name; // empty: shown by its host
    };
    std::vector<Mirror> proxyMirrors; // "proxy_mirrors": [{"base", "name"}] x 5
    QString seedHostPrefix;           // "seed_host_prefix": first label before the seed's
    QString seedHostParent;           // "seed_host_parent": parent domain after it
    QStringList fallbackSeeds;        // "fallback_seeds": three, in priority order

    static DiscoverySettings fromBundle();
};

// Durations and limits of discovery; tests may shrink them.
struct DiscoveryTimings {
    Millis probeTimeout{10000};
    Millis cachedFirstSlowAfter{1500};
    Millis sourceGrace{2000};
    Millis networkRead{10000};
    Millis poolRefreshDelay{10000};
    std::int64_t poolRefreshIntervalMs = 86'400'000;
    std::int64_t bootstrapMemoryMs = 86'400'000;
    int bypassThreshold = 20;
    int logLimit = 500;
};

class NetworkManager : public QObject {
    Q_OBJECT
public:
    explicit NetworkManager(QObject *parent = nullptr);
    ~NetworkManager() override;

    // --- state ---
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }
    bool hasBaseUrl() const { return m_baseUrl.has_value(); }
    bool isDiscovering() const { return m_discovering; }
    bool isOffline() const { return m_offline; }
    const std::optional<DiscoveryFailure> &lastFailure() const { return m_lastFailure; }
    void clearLastFailure() { m_lastFailure.reset(); }
    // The discovery log, "[<local ISO time>] <message>" each, at most the last 500 lines.
    const QStringList &logLines() const { return m_log; }
    int runCount() const { return m_runCount; }

    const DiscoverySettings &settings() const { return m_settings; }
    void setSettings(DiscoverySettings settings) { m_settings = std::move(settings); }
    DiscoveryTimings &timings() { return m_timings; }
    // The connectivity service asked in step 1; the machine's own unless one was given (tests).
    void setConnectivity(std::shared_ptr<ConnectivityService> service);

    // The preferences; opened (default path) on first use unless one was given.
    void setPreferences(std::shared_ptr<PreferencesStore> prefs);
    std::shared_ptr<PreferencesStore> preferences();

    // For tests and for callers that settle the endpoint themselves.
    void setBaseUrlForTesting(std::optional<QString> url);

    // --- base ---
    // Opens the preferences when not yet open, then restoreEndpoint(). No network.
    QCoro::Task<void> loadPersistedEndpoint();
    void restoreEndpoint();
    // The build's explicit endpoint, trimmed and checked (https, host, no query/fragment/user),
    // with "/v1" appended; none when empty or rejected.
    std::optional<QString> resolveExplicitEndpoint();
    // True when the explicit setting is non-empty (valid or not).
    bool hasExplicitSetting() const;
    void recordFailure(DiscoveryFailureReason reason, std::optional<QString> detail);
    // Appends to the discovery log and writes the message to the developer log ("NetworkManager").
    void log(const QString &message);
    // GET endpoint + "/ed25519.pub", 10 s; true for a well-formed key record. Never fails.
    // Ends early (false) when `scope` (by default the manager's own) is cancelled.
    QCoro::Task<bool> probeEndpoint(QString endpoint, std::shared_ptr<HttpCancelScope> scope = {});
    // Ends every request of discovery that is still under way (a shutdown); the manager
    // stays usable. The destructor does the same.
    void stopWork();

    // --- discovery ---
    using Probe = std::function<QCoro::Task<bool>(QString endpoint)>;
    // Never fails; a second call while one runs returns at once.
    QCoro::Task<void> discover(Probe probe = {});
    QCoro::Task<bool> probeCachedFirst(Probe probe);
    // "WiFi", "Ethernet", ..., "Connected" (resolver fall-back), or none.
    QCoro::Task<std::optional<QString>> detectNetworkType();

    // --- seeds and pool ---
    std::optional<QString> endpointFromSeed(const QString &seed) const;
    static bool isValidSeed(const QString &text);
    static bool hasValidSeed(const QString &text);
    std::vector<SeedCandidate> candidatesFromSeeds(const QStringList &seeds);
    QCoro::Task<std::optional<SeedCandidate>> verifyCandidates(std::vector<SeedCandidate> candidates);
    QCoro::Task<void> preVerifyFallbacks();
    std::optional<SeedCandidate> preVerifiedFallback() const;
    QCoro::Task<std::optional<QString>> fetchCdnTrace();
    QCoro::Task<std::optional<QString>> readShortLink();
    void parseSeedFileUrl(const QString &url);
    QCoro::Task<std::optional<QString>> fetchSeedList();
    static std::optional<QString> sanitizeSeedPool(const QString &text);
    QCoro::Task<bool> persistSeedPool(QString text, bool trusted, bool markRefreshed = false);
    QCoro::Task<std::optional<SeedCandidate>> loadPoolCandidates();
    void scheduleSeedPoolRefresh();
    QCoro::Task<void> refreshSeedPool();
    static QString maskAddress(const QString &text);

    // --- start-up batch memory ---
    std::map<QString, std::int64_t> loadBootstrapMemory();
    bool isBootstrapUnsupported(const QString &baseUrl);
    QCoro::Task<void> rememberBootstrapUnsupported(QString baseUrl);
    QCoro::Task<void> forgetBootstrapUnsupported(QString baseUrl);

    const std::optional<QString> &gitOrg() const { return m_gitOrg; }
    const std::optional<QString> &gitRepo() const { return m_gitRepo; }
    const std::optional<QString> &gitBranch() const { return m_gitBranch; }
    const std::optional<QString> &gitFile() const { return m_gitFile; }
    const std::optional<QString> &redirectUrl() const { return m_redirectUrl; }
    const std::optional<QString> &seedText() const { return m_seedText; }
    bool isSeedTextTrusted() const { return m_seedTextTrusted; }
    const std::map<QString, bool> &fallbackVerified() const { return m_fallbackVerified; }

signals:
    void statusChanged(tv::NetworkStatus status);
    void progress();

private:
    void publish(NetworkStatus status);
    void tick() { emit progress(); }
    // Discovery internals.
    std::shared_ptr<ConnectivityService> connectivity();
    void startFallbackCheck();
    void endFallbackCheck();
    QCoro::Task<void> runPipeline();
    QCoro::Task<bool> resolveFromSeeds();
    QCoro::Task<void> persistWinner(SeedCandidate winner);
    void settleConnected();
    void writeIntPreference(const QString &key, std::int64_t value);

    std::shared_ptr<PreferencesStore> m_prefs;
    std::optional<QString> m_baseUrl;
    bool m_discovering = false;
    bool m_openCountBumped = false;
    int m_runCount = 0;
    bool m_seedTextTrusted = false;
    bool m_offline = false;
    std::optional<DiscoveryFailure> m_lastFailure;
    QStringList m_log;
    std::optional<QString> m_gitOrg, m_gitRepo, m_gitBranch, m_gitFile;
    std::optional<QString> m_redirectUrl;
    std::optional<QString> m_seedText;
    std::map<QString, bool> m_fallbackVerified;
    // The background check of the compiled-in seeds: done once completed.
    std::optional<Completion<void>> m_fallbackCheck;
    // All requests of this manager, and those of the background check (ended with its run).
    std::shared_ptr<HttpCancelScope> m_scope;
    std::shared_ptr<HttpCancelScope> m_fallbackScope;
    ScopedTimer m_poolRefreshTimer;
    bool m_poolRefreshPending = false;

    DiscoverySettings m_settings;
    DiscoveryTimings m_timings;
    std::shared_ptr<ConnectivityService> m_connectivity;
};

} // namespace tv
