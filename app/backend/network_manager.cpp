// The base of NetworkManager: state, preferences, the explicit and remembered endpoints, the
// failure record, the discovery log and the key-record probe.
#include "backend/network_manager.h"

#include "backend/http_request.h"

#include <QCoreApplication>

#include <exception>
#include <memory>

#include <QPointer>
#include <QUrl>

#include "backend/discovery_fetch.h"
#include "core/instant.h"
#include "core/log.h"
#include "foundation/bundle.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

namespace tv {

namespace {

// Holds the part of NetworkManager that decides which API base URL is in use without running
// discovery. Settings come once from the bundle in the constructor. restoreEndpoint() then turns
// either the explicit setting or the seed kept in the preferences into m_baseUrl, and listeners
// hear of it through publish(). probeEndpoint() checks a given endpoint but changes no endpoint
// state itself, leaving that to its caller. Requests are tied to a cancel scope, so that
// stopWork() and the destructor can end them, and noteworthy outcomes go through log() into a
// bounded list.
QString textMember(const Json &settings, const char *key)
{
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Shared between preferences() and the coroutine it starts. Both sides hold the shared_ptr, so the
// result outlives whichever finishes first.
struct OpenResult {
    std::unique_ptr<PreferencesStore> store;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<void> openInto(std::shared_ptr<OpenResult> out)
{
    try {
        out->store = co_await PreferencesStore::open();
    } catch (...) {
        // The exception is kept rather than rethrown, because preferences() drops the task and
        // nobody would receive it there.
        out->error = std::current_exception();
    }
    out->done = true;
}

} // namespace

// Strict on purpose: a captive portal or a proxy may answer 200 with some other page or JSON, and
// that must not pass for the API. The message, id and key may be of any type but not null. For
// example, {"code": 0, "message": "", "data": {"id": 1, "key": "k"}} passes, while a code of "0"
// as a string fails.
bool isValidKeyRecordResponse(int status, const Json &body)
{
    if (status != 200 || !body.is_object())
        return false;
    const auto code = body.find("code");
    if (code == body.end() || !isJsonInt64(*code) || code->get<std::int64_t>() != 0)
        return false;
    const auto message = body.find("message");
    if (message == body.end() || message->is_null())
        return false;
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object())
        return false;
    const auto id = data->find("id");
    const auto key = data->find("key");
    return id != data->end() && !id->is_null() && key != data->end() && !key->is_null();
}

// A member that is missing or not a string becomes an empty string, so a faulty bundle leaves
// single settings empty instead of failing the constructor.
DiscoverySettings DiscoverySettings::fromBundle()
{
    const Json settings = Bundle::main().buildSettings();
    DiscoverySettings out;
    out.explicitEndpoint = textMember(settings, "api_endpoint");
    out.initialEndpoint = textMember(settings, "initial_endpoint");
    out.cdnTraceUrl = textMember(settings, "cdn_trace_url");
    out.shortLinkUrl = textMember(settings, "short_link_url");
    out.shortLinkService = textMember(settings, "short_link_service");
    out.resolverProbeHost = textMember(settings, "resolver_probe_host");
    out.rawContentHost = textMember(settings, "raw_content_host");
    out.seedOwner = textMember(settings, "seed_owner");
    out.cdnMirrorBase = textMember(settings, "cdn_mirror_base");
    out.seedHostPrefix = textMember(settings, "seed_host_prefix");
    out.seedHostParent = textMember(settings, "seed_host_parent");
    if (const auto mirrors = settings.find("proxy_mirrors"); mirrors != settings.end() && mirrors->is_array()) {
        for (const auto &mirror : *mirrors) {
            if (!mirror.is_object())
                continue;
            // A mirror needs a base to be usable; the name may stay empty. Entries that are no
            // object, or have no base, are skipped without dropping the rest.
            Mirror m{textMember(mirror, "base"), textMember(mirror, "name")};
            if (!m.base.isEmpty())
                out.proxyMirrors.push_back(std::move(m));
        }
    }
    if (const auto seeds = settings.find("fallback_seeds"); seeds != settings.end() && seeds->is_array()) {
        for (const auto &seed : *seeds) {
            // The order of the list is kept, since it is the order of priority. The text is not
            // checked as a seed here.
            if (seed.is_string())
                out.fallbackSeeds << toQString(seed.get<std::string>());
        }
    }
    return out;
}

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent), m_scope(HttpCancelScope::create()), m_settings(DiscoverySettings::fromBundle())
{
}

NetworkManager::~NetworkManager()
{
    // At process exit (a static client) the event loop is gone: there is nothing left to end.
    if (QCoreApplication::instance())
        m_scope->cancel();
}

// The cancelled scope is replaced at once, because probes started later take m_scope as their
// default and must not begin already cancelled. Work under way keeps its own pointer to the old
// scope.
void NetworkManager::stopWork()
{
    m_scope->cancel();
    m_scope = HttpCancelScope::create();
}

void NetworkManager::setPreferences(std::shared_ptr<PreferencesStore> prefs) { m_prefs = std::move(prefs); }

// Never asks twice: whichever store is obtained, on file or in memory, stays in m_prefs for later
// calls. With the in-memory one, endpoint state lasts only as long as the process.
std::shared_ptr<PreferencesStore> NetworkManager::preferences()
{
    if (m_prefs)
        return m_prefs;
    // Opening the file does not wait on anything, so the task has ended when the call returns.
    auto result = std::make_shared<OpenResult>();
    openInto(result);
    if (result->done && result->store) {
        m_prefs = std::move(result->store);
    } else {
        log(QStringLiteral("Preferences unavailable, keeping endpoint state in memory: ")
            + (result->error ? errorText(result->error) : QStringLiteral("not opened")));
        m_prefs = PreferencesStore::openInMemory();
    }
    return m_prefs;
}

void NetworkManager::setBaseUrlForTesting(std::optional<QString> url) { m_baseUrl = std::move(url); }

QCoro::Task<void> NetworkManager::loadPersistedEndpoint()
{
    // The process's one store: a second store on the same file would overwrite its writes.
    if (!m_prefs) {
        // The manager may be destroyed while this coroutine is suspended, so no member may be
        // touched after the co_await before self has been checked.
        QPointer<NetworkManager> self(this);
        auto open = sharedPreferences();
        std::shared_ptr<PreferencesStore> prefs = co_await open;
        if (!self)
            co_return;
        // Another caller may have set a store during the wait; that one is kept, so that state
        // already read from or written to it stays in use.
        if (!m_prefs)
            m_prefs = std::move(prefs);
    }
    restoreEndpoint();
}

bool NetworkManager::hasExplicitSetting() const { return !m_settings.explicitEndpoint.trimmed().isEmpty(); }

// Gives the endpoint in the one form the rest of the code expects, ending in "/v1" without a
// slash. "host/v1/" loses its slash and is then left alone, while "host/" becomes "host/v1".
// Queries, fragments and user info are refused because paths such as "/ed25519.pub" are appended
// to the result as plain text.
std::optional<QString> NetworkManager::resolveExplicitEndpoint()
{
    const QString text = m_settings.explicitEndpoint.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()) {
        log(QStringLiteral("Rejected malformed Tarnvale API endpoint"));
        return std::nullopt;
    }
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        log(QStringLiteral("Rejected insecure Tarnvale API endpoint; HTTPS is required outside local debug development"));
        return std::nullopt;
    }
    QString endpoint = text;
    if (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    if (!endpoint.endsWith(QLatin1String("/v1")))
        endpoint += QStringLiteral("/v1");
    return endpoint;
}

// Precedence is explicit setting first, then remembered seed. When neither gives an endpoint,
// m_baseUrl and the status stay as they were.
void NetworkManager::restoreEndpoint()
{
    if (const auto explicitEndpoint = resolveExplicitEndpoint()) {
        m_baseUrl = *explicitEndpoint;
        m_offline = false;
        publish(NetworkStatus::connected);
        return;
    }
    // An explicit setting that was rejected does not fall through to the remembered seed: a build
    // pinned to one endpoint goes offline rather than talk to a different one.
    if (hasExplicitSetting()) {
        m_baseUrl.reset();
        m_offline = true;
        publish(NetworkStatus::offline);
        return;
    }
    const auto seed = preferences()->getString(prefkeys::apiEndpointEncoded);
    if (!seed || seed->isEmpty())
        return;
    // A stored seed is outside input like any other: only a host label becomes a host name.
    if (!isValidSeed(*seed))
        return;
    const auto endpoint = endpointFromSeed(*seed);
    if (!endpoint)
        return;
    m_baseUrl = *endpoint;
    publish(NetworkStatus::connected);
}

// Only the latest failure is kept in m_lastFailure; earlier ones can be read in the log.
void NetworkManager::recordFailure(DiscoveryFailureReason reason, std::optional<QString> detail)
{
    m_lastFailure = DiscoveryFailure{reason, detail};
    log(QStringLiteral("API call failure recorded: ") + toString(reason) + QStringLiteral(" - ")
        + (detail ? *detail : QStringLiteral("null")));
}

void NetworkManager::log(const QString &message)
{
    m_log.append(QLatin1Char('[') + Instant::nowLocal().toIso8601String() + QStringLiteral("] ") + message);
    // At least one line is kept even when the limit is set to zero or less. With a limit of 500,
    // the 501st line pushes out the oldest.
    const int limit = std::max(1, m_timings.logLimit);
    if (m_log.size() > limit)
        m_log.remove(0, m_log.size() - limit);
    devLog(lcBackend(), message, QStringLiteral("NetworkManager"));
}

// Each failure ends as false, exceptions included, so callers need no handler of their own. The
// arguments are taken by value because the coroutine may outlive the caller's variables.
QCoro::Task<bool> NetworkManager::probeEndpoint(QString endpoint, std::shared_ptr<HttpCancelScope> scope)
{
    try {
        const QUrl url(endpoint + QStringLiteral("/ed25519.pub"), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            co_return false;
        FetchOptions options;
        options.limit = m_timings.probeTimeout;
        // The scope is picked when the probe starts, so a later stopWork() ends this request even
        // though m_scope has been replaced since.
        options.scope = scope ? std::move(scope) : m_scope;
        auto fetch = fetchText(url, options);
        const FetchedText reply = co_await fetch;
        if (reply.status == 502 || reply.status == 504) {
            // A proxy's answer, not the server's: say why the endpoint is dropped (host and
            // port only, never the path).
            log(QStringLiteral("Endpoint given up: %1:%2 answered HTTP %3 from a proxy that could not reach the server")
                    .arg(url.host())
                    .arg(url.port(443))
                    .arg(reply.status));
        }
        if (reply.status != 200)
            co_return false;
        // A body that does not parse as JSON ends as false as well, either by the record check or
        // through the handler below.
        co_return isValidKeyRecordResponse(reply.status, parseJson(reply.body));
    } catch (const HttpClientException &e) {
        // A refused certificate or handshake would otherwise leave no trace; the message names
        // the host and port, never the path.
        if (e.kind() == HttpFailureKind::TlsFailure)
            log(QStringLiteral("Endpoint check refused: ") + QString::fromStdString(e.message()));
    } catch (...) {
    }
    co_return false;
}

void NetworkManager::publish(NetworkStatus status) { emit statusChanged(status); }

} // namespace tv
