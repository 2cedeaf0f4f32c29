#pragma once
// Points the configuration's remote rule sets at local files in the rules directory, seeding
// missing or broken files from the rule sets bundled with the app first.
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "core/async.h"
#include "core/json.h"

namespace tv {

class RuleSetHelper {
public:
    // Where the rules directory comes from (the host, asked once per process), and how a bundled
    // rule set is read (empty bytes: none bundled). Tests give their own.
    using DirectorySource = std::function<QCoro::Task<std::optional<QString>>()>;
    using AssetLoader = std::function<QByteArray(const QString &name)>;

    static RuleSetHelper &instance();
    // Installs `helper` as the process-wide one (tests); nullptr goes back to the default.
    static void setInstance(std::unique_ptr<RuleSetHelper> helper);

    RuleSetHelper();
    RuleSetHelper(DirectorySource directory, AssetLoader assets);

    // Rewrites in place the remote entries of `route.rule_set` whose file is valid locally; the
    // reference must stay alive until the task ends. Never throws.
    QCoro::Task<void> rewriteRuleSets(Json &config);

    // Shares a seeding run in flight among callers; otherwise starts one.
    QCoro::Task<void> seedRuleSetAssetsOnce(QString directory, QStringList names);
    // Copies each bundled rule set whose local file is missing or invalid.
    QCoro::Task<void> seedRuleSetAssets(QString directory, QStringList names);

    QCoro::Task<std::optional<QString>> ruleSetDirectory();

    // The last path segment of the entry's `url`, split before decoding, when it is a valid name.
    static std::optional<QString> ruleSetFileName(const Json &entry);
    // Whether a rule-set name may become a file name in the rules directory: it ends ".srs" and
    // holds no "/", "\", ".." or control character.
    static bool isValidRuleSetName(const QString &name);
    // A rule set bundled with the app: "assets/rules/<name>" among the app's resources.
    static QByteArray bundledRuleSet(const QString &name);
    static QString configPath(const QString &name) { return QStringLiteral("rules/") + name; }

private:
    DirectorySource m_directory;
    AssetLoader m_assets;
    SingleFlight<void> m_seeding;
};

} // namespace tv
