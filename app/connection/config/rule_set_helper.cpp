/*
 * Switches remote rule-set entries to local files where a valid file is on disk. rewriteRuleSets()
 * finds the entries, asks for the rules directory, seeds absent or invalid files from the bundled
 * ones, and then changes just the entries whose file passes the header check; the others keep
 * their link. ruleSetFileName() supplies the name used for seeding, checking and the rewritten
 * path, so the three agree. The directory and the bundled bytes come through functions given at
 * construction, by default the host channel and the application's resources.
 */
#include "connection/config/rule_set_helper.h"

#include <QFile>
#include <QUrl>

#include "connection/channel/qev_channel.h"
#include "connection/config/rule_set_files.h"
#include "connection/config/tunnel_config_codec.h"
#include "core/log.h"

namespace tv {

namespace {

std::unique_ptr<RuleSetHelper> &ruleSetHelperSlot()
{
    static std::unique_ptr<RuleSetHelper> helper;
    return helper;
}

// Remote entries of `route.rule_set` with a file name, in order; none when there is no list.
std::vector<std::pair<Json *, QString>> remoteEntries(Json &config)
{
    // Holds pointers into the configuration's own array so that the caller can edit entries in
    // place; they last only as long as that array is not changed or replaced.
    std::vector<std::pair<Json *, QString>> out;
    const auto route = config.find("route");
    if (route == config.end() || !route->is_object())
        return out;
    const auto list = route->find("rule_set");
    if (list == route->end() || !list->is_array())
        return out;
    for (Json &entry : *list) {
        if (!entry.is_object())
            continue;
        const auto type = entry.find("type");
        if (type == entry.end() || *type != "remote")
            continue;
        if (auto name = RuleSetHelper::ruleSetFileName(entry))
            out.emplace_back(&entry, *name);
    }
    return out;
}

} // namespace

RuleSetHelper &RuleSetHelper::instance()
{
    auto &helper = ruleSetHelperSlot();
    // The slot is also empty after setInstance(nullptr), so the next call builds the default
    // helper.
    if (!helper)
        helper = std::make_unique<RuleSetHelper>();
    return *helper;
}

void RuleSetHelper::setInstance(std::unique_ptr<RuleSetHelper> helper) { ruleSetHelperSlot() = std::move(helper); }

RuleSetHelper::RuleSetHelper()
    : RuleSetHelper([] { return QevChannel::instance().ruleSetDirectory(); }, &RuleSetHelper::bundledRuleSet)
{
}

RuleSetHelper::RuleSetHelper(DirectorySource directory, AssetLoader assets)
    : m_directory(std::move(directory)), m_assets(std::move(assets))
{
}

QCoro::Task<std::optional<QString>> RuleSetHelper::ruleSetDirectory()
{
    auto ask = m_directory();
    const std::optional<QString> directory = co_await ask;
    co_return directory;
}

QCoro::Task<void> RuleSetHelper::rewriteRuleSets(Json &config)
{
    try {
        // Without remote entries the host is not asked for its directory at all.
        if (remoteEntries(config).empty())
            co_return;
        auto ask = ruleSetDirectory();
        const std::optional<QString> directory = co_await ask;
        // With no directory to look in, the entries stay remote.
        if (!directory)
            co_return;
        // Looked up again: the list is this caller's own, but pointers should not cross a wait.
        auto entries = remoteEntries(config);
        QStringList names;
        for (const auto &entry : entries)
            names.push_back(entry.second);
        auto seeding = seedRuleSetAssetsOnce(*directory, names);
        co_await seeding;
        entries = remoteEntries(config);
        for (auto &[entry, name] : entries) {
            // The file on disk decides, not the outcome of the seeding: a name that could not be
            // seeded stays remote, while a valid file from an earlier run is used.
            if (!isLocalRuleSetFile(*directory + u'/' + name))
                continue;
            (*entry)["type"] = "local";
            (*entry)["path"] = fromQString(configPath(name));
            // These fields describe a download, which a local entry does not have. Its path is
            // relative, such as "rules/ads.srs", not the absolute directory used for the check.
            // Erasing an absent key does nothing.
            entry->erase("url");
            entry->erase("download_detour");
            entry->erase("update_interval");
        }
    } catch (...) {
        devLog(lcConnection(),
               QStringLiteral("RuleSetHelper.rewriteRuleSets failed: ") + safeErrorText(std::current_exception()));
    }
}

QCoro::Task<void> RuleSetHelper::seedRuleSetAssetsOnce(QString directory, QStringList names)
{
    // The lambda captures copies, so the run does not depend on this call's parameters staying
    // alive.
    return m_seeding.run([this, directory, names] { return seedRuleSetAssets(directory, names); });
}

QCoro::Task<void> RuleSetHelper::seedRuleSetAssets(QString directory, QStringList names)
{
    for (const QString &name : names) {
        try {
            const QString path = directory + u'/' + name;
            // A valid file is kept even when it differs from the bundled one; seeding fills gaps
            // and does not update.
            if (isLocalRuleSetFile(path))
                continue;
            const QByteArray bytes = m_assets(name);
            if (bytes.isEmpty())
                continue;
            // The result can be ignored because rewriteRuleSets() checks the file again afterwards
            // and leaves the entry remote if it is not valid.
            replaceFileThroughTemp(path, QStringLiteral(".seed"), bytes);
        } catch (...) {
            // one name's failure does not stop the others
        }
    }
    // Nothing above waits, so this statement is what makes the function a coroutine.
    co_return;
}

std::optional<QString> RuleSetHelper::ruleSetFileName(const Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string() || url->get_ref<const std::string &>().empty())
        return std::nullopt;
    // Strict parsing refuses a malformed link instead of repairing it into a different one.
    const QUrl parsed(toQString(url->get_ref<const std::string &>()), QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    // Split while still encoded, so an encoded "/" stays inside its segment and is refused.
    const QString path = parsed.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        return std::nullopt;
    // The path "/sets/ads.srs" gives "ads.srs". From "/sets/a%2Fb.srs" the segment is "a%2Fb.srs",
    // which decodes to "a/b.srs" and is refused for its slash. A path ending in "/" gives an empty
    // name, which fails the suffix check.
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    const QString name = QUrl::fromPercentEncoding(last.toLatin1());
    if (!isValidRuleSetName(name))
        return std::nullopt;
    return name;
}

bool RuleSetHelper::isValidRuleSetName(const QString &name)
{
    // Two adjacent dots are refused anywhere, so "a..srs" fails although it ends in ".srs".
    if (!name.endsWith(QStringLiteral(".srs")) || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QStringLiteral("..")))
        return false;
    // Control characters (line breaks, escapes, NUL) would end up in file names and log lines.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QByteArray RuleSetHelper::bundledRuleSet(const QString &name)
{
    QFile file(QStringLiteral(":/assets/rules/") + name);
    // A resource that is absent and one that is empty look alike to seedRuleSetAssets(), which
    // skips the name in both cases.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace tv
