#include "connection/config/rule_set_updater.h"

#include <QUrl>

#include "backend/http_request.h"
#include "backend/http_response.h"
#include "backend/shared_http_client.h"
#include "connection/channel/qev_provider.h"
#include "connection/config/config_helper.h"
#include "connection/config/rule_set_files.h"
#include "connection/config/rule_set_helper.h"
#include "core/async.h"
#include "core/log.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

namespace tv {

namespace {

bool g_running = false;

struct Download {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
};

// One GET: the head within `limits.headTimeout`, the body within `limits.bodyTimeout` after it
// and no larger than `limits.maxBodyBytes`. Throws on any failure.
QCoro::Task<Download> fetch(std::shared_ptr<SharedHttpClient> client, HttpRequest request, RuleSetUpdater::Limits limits)
{
    auto abort = std::make_shared<HttpAbortHandle>();
    request.abortHandle = abort;
    ScopedTimer deadline;
    deadline.start(limits.headTimeout, [abort] { abort->abort(); });
    auto send = client->send(std::move(request));
    HttpResponse response = co_await send;
    deadline.start(limits.bodyTimeout, [abort] { abort->abort(); });

    Download out;
    out.status = response.statusCode();
    out.headers = response.headers();
    if (out.status != 200) {
        response.abort();
        co_return out;
    }
    while (true) {
        auto read = response.readChunk();
        std::optional<QByteArray> chunk = co_await read;
        if (!chunk)
            break;
        out.body += *chunk;
        if (out.body.size() > limits.maxBodyBytes) {
            response.abort();
            throw FormatException("rule set larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
        }
    }
    co_return out;
}

// How many entity tags a value lists: the network layer joins repeated headers with ", ".
int entityTagCount(const QByteArray &value)
{
    int count = 0;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    while (true) {
        skipSpace();
        if (value.mid(i, 2) == "W/")
            i += 2;
        if (i >= value.size() || value[i] != '"')
            return count ? count : 1; // not a list of quoted tags: take it as one value
        const qsizetype close = value.indexOf('"', i + 1);
        if (close < 0)
            return count ? count : 1;
        ++count;
        i = close + 1;
        skipSpace();
        if (i >= value.size())
            return count;
        if (value[i] != ',')
            return count ? count : 1;
        ++i;
    }
}

std::optional<QByteArray> singleEtag(const HttpHeaders &headers, bool *several)
{
    std::optional<QByteArray> etag;
    int count = 0;
    for (const auto &[name, value] : headers) {
        if (name.compare("etag", Qt::CaseInsensitive) == 0) {
            count += entityTagCount(value);
            etag = value;
        }
    }
    *several = count > 1;
    return etag;
}

// Every connection holder refreshes the rule sets through the updater; it fills the holder's
// hook when the library loads.
const bool kRuleSetRefreshRegistered = [] {
    QevProvider::defaultRuleSetRefresh() = [] {
        fireAndForget(RuleSetUpdater::runRuleSetRefresh(), QStringLiteral("[QevProvider] "));
    };
    return true;
}();

} // namespace

RuleSetUpdater::RuleSetUpdater()
    : RuleSetUpdater(
        Limits{}, [] { return RuleSetHelper::instance().ruleSetDirectory(); }, [] { return sharedPreferences(); })
{
}

RuleSetUpdater::RuleSetUpdater(Limits limits, DirectorySource directory, PreferencesSource preferences)
    : m_limits(limits), m_directory(std::move(directory)), m_preferences(std::move(preferences))
{
}

bool RuleSetUpdater::isRunning() { return g_running; }

QCoro::Task<void> RuleSetUpdater::runRuleSetRefresh()
{
    try {
        RuleSetUpdater updater;
        auto run = updater.updateRuleSets(ConfigHelper::instance().currentRuleSetUrls());
        co_await run;
    } catch (...) {
        // a refresh is best effort; the next connected period tries again
    }
}

QCoro::Task<int> RuleSetUpdater::updateRuleSets(RuleSetUrls urls)
{
    if (urls.isEmpty()) {
        auto load = loadRuleSetUrls();
        urls = co_await load;
        if (urls.isEmpty())
            co_return 0;
    }
    if (g_running)
        co_return 0;
    g_running = true;
    int written = 0;
    try {
        auto download = downloadRuleSets(std::move(urls));
        written = co_await download;
    } catch (...) {
        g_running = false;
        throw;
    }
    g_running = false;
    co_return written;
}

QCoro::Task<RuleSetUrls> RuleSetUpdater::loadRuleSetUrls()
{
    RuleSetUrls urls;
    try {
        auto open = m_preferences();
        const std::shared_ptr<PreferencesStore> store = co_await open;
        const std::optional<QString> text = store ? store->getString(ConfigHelper::urlsKey) : std::nullopt;
        if (text && !text->isEmpty()) {
            // The stored names become file names: they pass the same check as a configuration's.
            const RuleSetUrls stored = RuleSetUrls::fromJson(parseJson(*text));
            for (const auto &[name, url] : stored.entries())
                if (RuleSetHelper::isValidRuleSetName(name))
                    urls.set(name, url);
        }
    } catch (...) {
        urls = RuleSetUrls();
    }
    co_return urls;
}

QCoro::Task<int> RuleSetUpdater::downloadRuleSets(RuleSetUrls urls)
{
    auto ask = m_directory();
    const std::optional<QString> directory = co_await ask;
    if (!directory)
        co_return 0;

    std::shared_ptr<PreferencesStore> store;
    try {
        auto open = m_preferences();
        store = co_await open;
    } catch (...) {
        store.reset(); // no daily limit, no ETags, nothing stored
    }
    const qint64 now = Clock::instance().now().millisSinceEpoch();
    if (store) {
        try {
            const qint64 last = store->getInt(lastRefreshKey).value_or(0);
            if (last > 0 && last <= now && now - last < m_limits.refreshIntervalMs)
                co_return 0;
        } catch (...) {
            store.reset();
        }
    }

    HttpClientSettings settings = SharedHttpClient::defaultSettings();
    settings.connectTimeout = m_limits.connectTimeout;
    const auto client = createSharedHttpClient(settings);
    int written = 0;
    for (const auto &[name, urlText] : urls.entries()) {
        try {
            const QUrl url(urlText, QUrl::StrictMode);
            if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
                continue;
            if (!RuleSetHelper::isValidRuleSetName(name))
                continue;
            const QString path = *directory + u'/' + name;
            HttpRequest request = HttpRequest::get(url);
            const QString etagKey = etagKeyPrefix + name;
            // A stored ETag describes the file as downloaded; without a valid file a 304 would
            // leave nothing usable, so ask for the whole body then.
            if (store && isLocalRuleSetFile(path)) {
                const QString etag = store->getString(etagKey).value_or(QString());
                if (!etag.isEmpty())
                    request.setHeader("if-none-match", etag.toUtf8());
            }
            auto get = fetch(client, std::move(request), m_limits);
            const Download download = co_await get;
            if (download.status != 200)
                continue;
            if (!hasRuleSetHeader(download.body))
                continue;
            if (!replaceFileThroughTemp(path, QStringLiteral(".new"), download.body))
                continue;
            ++written;
            if (store) {
                bool several = false;
                const auto etag = singleEtag(download.headers, &several);
                try {
                    // Several ETags are ambiguous: what is stored stays.
                    if (!several && etag && !etag->isEmpty())
                        store->setString(etagKey, QString::fromUtf8(*etag));
                    else if (!several)
                        store->remove(etagKey);
                } catch (...) {
                    // the file is written; a stale ETag only costs one full download
                }
            }
        } catch (...) {
            // this entry is skipped; the run goes on with the next
        }
    }
    client->close();

    if (store) {
        try {
            store->setInt(lastRefreshKey, Clock::instance().now().millisSinceEpoch());
        } catch (...) {
        }
    }
    co_return written;
}

} // namespace tv
