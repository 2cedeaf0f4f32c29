#pragma once
// Brings the local rule-set files up to date from their URLs, at most once a day: conditional
// GETs with the stored ETag, a header check of each body, and one rename per file. It never
// touches the running tunnel.
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "connection/config/rule_set_urls.h"
#include "core/clock.h"

namespace tv {

class PreferencesStore;

class RuleSetUpdater {
public:
    struct Limits {
        Millis connectTimeout{15000};
        Millis headTimeout{30000};
        // Unlike the head, a body could otherwise trickle for ever or grow without bound.
        Millis bodyTimeout{60000};
        qint64 maxBodyBytes = 16 * 1024 * 1024;
        qint64 refreshIntervalMs = 86'400'000;
    };
    using DirectorySource = std::function<QCoro::Task<std::optional<QString>>()>;
    using PreferencesSource = std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()>;

    // Defaults: the rule-set helper's directory, the shared preferences.
    RuleSetUpdater();
    RuleSetUpdater(Limits limits, DirectorySource directory, PreferencesSource preferences);

    // An update with the current URL map of the configuration helper; every error swallowed.
    static QCoro::Task<void> runRuleSetRefresh();

    // The number of files written; 0 when nothing could run (no map, or a run under way).
    QCoro::Task<int> updateRuleSets(RuleSetUrls urls);
    // "ruleset_urls_json" as a map; empty on any problem.
    QCoro::Task<RuleSetUrls> loadRuleSetUrls();
    QCoro::Task<int> downloadRuleSets(RuleSetUrls urls);

    // The process-wide running mark.
    static bool isRunning();

    static inline const QString lastRefreshKey = QStringLiteral("ruleset_last_refresh_ms");
    static inline const QString etagKeyPrefix = QStringLiteral("ruleset_etag_");

private:
    Limits m_limits;
    DirectorySource m_directory;
    PreferencesSource m_preferences;
};

} // namespace tv
