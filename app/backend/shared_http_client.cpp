/*
 * Keeps the process-wide HTTP client together with the settings, extra CA certificates and host
 * rewrites held for the process. send() refuses once the application is ending; otherwise it
 * counts the request as in flight and runs an exchange on the client's pool until the response
 * head arrives. Retiring a client takes it out of the shared slot, so the next caller gets a new
 * one, while the old one drops its pool when nothing is in flight. At the end, endHttpClients()
 * aborts all pools before it deletes the access managers.
 */
#include "backend/shared_http_client.h"

#include <exception>
#include <utility>
#include <vector>

#include <QNetworkAccessManager>
#include <QHash>
#include <QSet>
#include <QSslSocket>

#include "backend/http_exchange.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"

namespace tv {
namespace {

struct ProcessConfig {
    QList<QSslCertificate> extraCa;
    HttpClientSettings settings;
    QHash<QString, HostRewrite> rewrites; // by lower-case host name
};

// Built on first use, so it can be called at any point of start-up regardless of the order in
// which static objects are initialised.
ProcessConfig &config()
{
    static ProcessConfig c;
    return c;
}

// Never destroyed: a client freed during static destruction would post to a dead application.
std::shared_ptr<SharedHttpClient> &slot()
{
    static auto *s = new std::shared_ptr<SharedHttpClient>();
    return *s;
}

// Every access manager made, until it is deleted: none may outlive the application object.
std::vector<QPointer<QNetworkAccessManager>> &managers()
{
    static std::vector<QPointer<QNetworkAccessManager>> list;
    return list;
}

// Once the application is ending nothing is sent; the first refusal says so.
void refuseWhileEnding(const HttpRequest &request)
{
    static bool told = false;
    if (!told) {
        told = true;
        devLog(lcBackend(),
               QStringLiteral("[HTTP] The application is ending: no new request or host look-up starts (%1 %2%3 "
                              "is not sent)")
                   .arg(QString::fromLatin1(request.method), request.url.host(), request.url.path()));
    }
    throw HttpClientException(HttpFailureKind::Aborted,
                              QStringLiteral("Request not sent: the application is ending (%1)").arg(request.url.host()), false);
}

QList<QSslCertificate> caFromEnvironment()
{
    const QString path = qEnvironmentVariable("TARNVALE_EXTRA_CA_FILE");
    if (path.isEmpty())
        return {};
    const auto certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        // The variable is read again for every client created, so each unreadable path is reported
        // just once.
        static QSet<QString> reported;
        if (!reported.contains(path)) {
            reported.insert(path);
            devLog(lcBackend(),
                   QStringLiteral("[HTTP] No CA certificate could be read from TARNVALE_EXTRA_CA_FILE (%1)").arg(path));
        }
    }
    return certificates;
}

} // namespace

int liveHttpRequests() { return detail::HttpExchange::liveCount(); }

HttpTrust httpTrust()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    HttpTrust trust{tls, tls};
    const auto extra = config().extraCa + caFromEnvironment();
    // setCaCertificates replaces the list instead of adding to it: testHosts then accepts only the
    // extra certificates and no system roots, while the other configuration keeps the default
    // list.
    if (!extra.isEmpty())
        trust.testHosts.setCaCertificates(extra);
    return trust;
}

// Keys are lower-cased here and in the look-up, because host names ignore case. A second rewrite
// for the same host replaces the first.
void setHostRewrite(const QString &host, const QHostAddress &address, quint16 port)
{
    config().rewrites.insert(host.toLower(), HostRewrite{address, port});
}

void clearHostRewrite(const QString &host) { config().rewrites.remove(host.toLower()); }

void clearHostRewrites() { config().rewrites.clear(); }

std::optional<HostRewrite> hostRewriteFor(const QString &host)
{
    const auto &rewrites = config().rewrites;
    if (rewrites.isEmpty())
        return std::nullopt;
    const auto it = rewrites.constFind(host.toLower());
    if (it == rewrites.constEnd())
        return std::nullopt;
    return *it;
}

void SharedHttpClient::setExtraCaCertificates(const QList<QSslCertificate> &certificates) { config().extraCa = certificates; }

QList<QSslCertificate> SharedHttpClient::extraCaCertificates() { return config().extraCa; }

void SharedHttpClient::setDefaultSettings(const HttpClientSettings &settings) { config().settings = settings; }

HttpClientSettings SharedHttpClient::defaultSettings() { return config().settings; }

SharedHttpClient::SharedHttpClient(const HttpClientSettings &settings) : m_settings(settings)
{
    auto *manager = new QNetworkAccessManager();
    // Qt must not follow redirects itself: a redirect reply comes back as it is, with its Location
    // header.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Finished replies are not deleted by Qt, so whoever starts one has to release it.
    manager->setAutoDeleteReplies(false);
    m_manager = manager;
    // Drops entries whose manager is already deleted, so the list does not grow with every client
    // made.
    std::erase_if(managers(), [](const QPointer<QNetworkAccessManager> &m) { return m.isNull(); });
    managers().emplace_back(manager);
    // httpTrust() is evaluated once per client, so CA certificates set later reach only clients
    // created afterwards.
    m_pool = std::make_shared<detail::HttpPool>(manager, httpTrust());
}

SharedHttpClient::~SharedHttpClient() = default;

QCoro::Task<HttpResponse> SharedHttpClient::send(HttpRequest request)
{
    auto self = shared_from_this(); // the request keeps its client, and so its pool, alive
    // Tested before the count goes up, so a refusal has nothing to undo.
    if (AppEnding::ending())
        refuseWhileEnding(request);
    StartupTrace::mark(
        QStringLiteral("first request sent"),
        QStringLiteral("%1 %2%3").arg(QString::fromLatin1(request.method), request.url.host(), request.url.path()));
    ++m_inFlight;

    std::shared_ptr<detail::HttpExchange> exchange;
    std::exception_ptr failure;
    try {
        // The pool is gone once the client has closed; a caller still holding the client gets this
        // error instead of a null access.
        if (!m_pool)
            throw HttpClientException(HttpFailureKind::Other, std::string("HTTP request failed. Client is already closed."),
                                      false);
        exchange = std::make_shared<detail::HttpExchange>(m_pool, std::move(request), m_settings);
        exchange->start();
        co_await detail::HttpExchange::waitForHead(exchange);
    } catch (...) {
        failure = std::current_exception();
    }

    // The exception is kept until here so that the count goes down and a retiring client can close
    // before the caller sees the failure.
    if (failure) {
        --m_inFlight;
        closeIfIdle();
        std::rethrow_exception(failure);
    }
    HttpResponse response(exchange);
    StartupTrace::mark(QStringLiteral("first response"), QStringLiteral("HTTP %1").arg(response.statusCode()));
    // The count covers a request only up to its head. A body still being read does not delay the
    // closing of a retiring client, because the exchange held by the response keeps the pool.
    --m_inFlight;
    closeIfIdle();
    co_return response;
}

void SharedHttpClient::close()
{
    // Set before the abort: waiting sends that resume because of it call closeIfIdle(), which must
    // then return early.
    m_shutDown = true;
    if (auto pool = m_pool)
        pool->abortAll();
    closeGracefully();
}

// The gentle counterpart of close(): requests in flight run on, and the last one to finish closes
// the client through closeIfIdle().
void SharedHttpClient::requestClose()
{
    m_retiring = true;
    closeIfIdle();
}

void SharedHttpClient::closeIfIdle()
{
    if (!m_retiring || m_shutDown || m_inFlight >= 1)
        return;
    m_shutDown = true;
    try {
        closeGracefully();
    } catch (...) {
        // a failed close leaves nothing to undo
    }
}

void SharedHttpClient::closeGracefully()
{
    // Bodies still streaming hold the pool; the access manager goes when the last of them does.
    m_pool.reset();
}

std::shared_ptr<SharedHttpClient> createSharedHttpClient(const HttpClientSettings &settings)
{
    return std::shared_ptr<SharedHttpClient>(new SharedHttpClient(settings));
}

std::shared_ptr<SharedHttpClient> createSharedHttpClient() { return createSharedHttpClient(SharedHttpClient::defaultSettings()); }

std::shared_ptr<SharedHttpClient> sharedHttpClient()
{
    auto &current = slot();
    if (!current)
        current = createSharedHttpClient();
    return current;
}

// With an argument, the client is retired only while it is still the current one, so a caller
// holding an old client cannot retire its replacement. Without one, whatever is current goes.
void retireSharedHttpClient(const std::shared_ptr<SharedHttpClient> &only)
{
    auto &current = slot();
    if (only && only != current)
        return;
    auto retired = std::move(current);
    current.reset();
    if (retired)
        retired->requestClose();
}

void abortAllHttpRequests()
{
    // Emptying the slot first means that a request started during the abort gets a new client, not
    // one being aborted. The second call also reaches clients retired earlier that still have
    // work.
    retireSharedHttpClient();
    detail::HttpPool::abortEveryPool();
}

void endHttpClients()
{
    abortAllHttpRequests();
    // The list is emptied before the deletions, so a second call finds nothing to do. A manager
    // already deleted with its pool reads as null here, and deleting null has no effect.
    for (const QPointer<QNetworkAccessManager> &manager : std::exchange(managers(), {}))
        delete manager.data();
}

} // namespace tv
