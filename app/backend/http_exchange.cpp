#include "backend/http_exchange.h"

#include "backend/shared_http_client.h"
#include "foundation/app_ending.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace tv::detail {
namespace {

// Test servers listen here; a test authority is trusted for nothing else.
bool onThisMachine(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

int defaultPort(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80; }

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString hostAndPort(const QUrl &url) { return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(defaultPort(url))); }

// Qt reports HTTP error statuses as reply errors too; those are answers, not failures.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::UnknownNetworkError && error != QNetworkReply::ProtocolFailure
        && error != QNetworkReply::ContentReSendError;
}

// The body of a write. Qt re-sends a request on its own when the connection closes before any
// answer, rewinding the body first; refusing that rewind makes the request fail instead, so a
// write never reaches the server twice behind the caller's back. Qt also rewinds on a 307/308
// answer (without sending again under the manual redirect policy): that rewind is allowed.
// The rewind request is delivered after the answer's head, both queued from Qt's HTTP thread.
class WriteBody : public QIODevice {
public:
    WriteBody(const QByteArray &data, std::function<bool()> answered) : m_data(data), m_answered(std::move(answered))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override
    {
        if (!m_answered())
            return false;
        m_read = 0;
        return true;
    }
    qint64 bytesAvailable() const override { return m_data.size() - m_read; }
    bool atEnd() const override { return m_read >= m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_data.size() - m_read);
        if (n <= 0)
            return m_read >= m_data.size() ? -1 : 0;
        std::memcpy(data, m_data.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    std::function<bool()> m_answered;
    qint64 m_read = 0;
};

bool neverLeavesMachine(HttpFailureKind kind)
{
    return kind == HttpFailureKind::ConnectionRefused || kind == HttpFailureKind::HostNotFound
        || kind == HttpFailureKind::ConnectTimeout || kind == HttpFailureKind::TlsFailure;
}

int &liveCount()
{
    static int count = 0;
    return count;
}

// Pools of the event-loop thread that still exist.
std::unordered_set<HttpPool *> &livePools()
{
    static std::unordered_set<HttpPool *> pools;
    return pools;
}

} // namespace

int HttpExchange::liveCount() { return tv::detail::liveCount(); }

HttpPool::HttpPool(QNetworkAccessManager *manager, HttpTrust trust) : m_manager(manager), m_trust(std::move(trust))
{
    livePools().insert(this);
}

HttpPool::~HttpPool()
{
    livePools().erase(this);
    // Replies were handed to deleteLater before this, so they go first.
    if (m_manager)
        m_manager->deleteLater();
}

void HttpPool::abortAll()
{
    const auto live = m_live;
    for (auto *exchange : live)
        exchange->abort();
}

void HttpPool::abortEveryPool()
{
    const auto pools = livePools();
    for (HttpPool *pool : pools) {
        if (livePools().count(pool))
            pool->abortAll();
    }
}

HttpExchange::HttpExchange(std::shared_ptr<HttpPool> pool, HttpRequest request, HttpClientSettings settings)
    : m_pool(std::move(pool)), m_request(std::move(request)), m_settings(settings)
{
    m_origin = m_request.url;
    m_url = m_request.url;
    m_method = m_request.method;
    m_body = m_request.body;
    m_pool->m_live.insert(this);
    ++detail::liveCount();
}

HttpExchange::~HttpExchange()
{
    releaseReply();
    m_pool->m_live.erase(this);
    --detail::liveCount();
}

void HttpExchange::start()
{
    if (m_request.abortHandle) {
        m_request.abortHandle->m_exchange = this;
        if (m_request.abortHandle->isAborted()) {
            m_aborted = true;
            fail(HttpClientException(HttpFailureKind::Aborted,
                                     QStringLiteral("Request aborted (%1)").arg(m_url.toDisplayString()), false));
            return;
        }
    }
    startHop();
}

void HttpExchange::abort()
{
    if (m_finished)
        return;
    m_aborted = true;
    releaseReply();
    if (!m_finished)
        fail(failureFor(QNetworkReply::OperationCanceledError));
}

void HttpExchange::startHop()
{
    m_connected = false;
    m_hopAnswered = false;
    m_redirectTo.reset();
    m_sslErrors.clear();

    QNetworkRequest request(m_url);
    m_rewritten = false;
    if (const auto rewrite = hostRewriteFor(m_url.host())) {
        // Connect elsewhere, but speak to the server as the original host.
        QUrl connectTo = m_url;
        connectTo.setHost(rewrite->address.toString());
        connectTo.setPort(rewrite->port);
        request.setUrl(connectTo);
        const int port = m_url.port(-1);
        request.setRawHeader("Host", (port == -1 ? m_url.host() : QStringLiteral("%1:%2").arg(m_url.host()).arg(port)).toUtf8());
        request.setPeerVerifyName(m_url.host());
        m_rewritten = true;
    }
    for (const auto &header : m_request.headers)
        request.setRawHeader(header.first, header.second);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int(m_settings.idleTimeout.count()));
    // Cookies are not ours to keep: every call says who it is through its headers.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(m_pool->tls(m_rewritten || onThisMachine(m_url.host())));

    auto *manager = m_pool->manager();
    // A redirect's next hop is a new request too: none once the application is ending.
    if (!manager || AppEnding::ending()) {
        m_aborted = true;
        fail(failureFor(QNetworkReply::OperationCanceledError));
        return;
    }
    AppEnding::noteStart(AppEnding::Start::request);
    QNetworkReply *reply = nullptr;
    if (m_method == "GET" && m_body.isEmpty()) {
        reply = manager->get(request);
    } else if (m_method == "HEAD") {
        reply = manager->head(request);
    } else {
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *body = new WriteBody(m_body, [self = QPointer<HttpExchange>(this)] { return self && self->m_hopAnswered; });
        reply = manager->sendCustomRequest(request, m_method, body);
        body->setParent(reply);
    }
    m_reply = reply;

    // The connect time-out runs from the moment a socket starts connecting for this request:
    // a request that waits in the pool's queue for a free connection has not started yet.
    connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
        if (!m_connected && !m_finished)
            m_connectTimer.start(m_settings.connectTimeout, [this] { onConnectTimeout(); });
    });
    connect(reply, &QNetworkReply::encrypted, this, &HttpExchange::onConnected);
    connect(reply, &QNetworkReply::requestSent, this, &HttpExchange::onConnected);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const auto &error : errors)
            m_sslErrors << error.errorString();
    });
}

void HttpExchange::onConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    m_anyHopReached = true;
    m_connectTimer.cancel();
}

void HttpExchange::onMetaData()
{
    if (!m_reply || m_headReady || m_redirectTo || m_finished)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_hopAnswered = true;
    onConnected();

    const int code = status.toInt();
    if (m_request.followRedirects && isRedirectStatus(code)) {
        const QByteArray location = m_reply->rawHeader("Location");
        const QUrl target = location.isEmpty() ? QUrl() : m_url.resolved(QUrl::fromEncoded(location));
        // Only within the origin, so headers such as the bearer token never go elsewhere; a
        // write is carried over only where the status says so (307/308 keep it, 303 asks GET).
        const bool safeMethod = m_method == "GET" || m_method == "HEAD";
        if (target.isValid() && sameOrigin(target, m_origin) && (safeMethod || code == 303 || code == 307 || code == 308)) {
            m_redirectTo = target;
            return;
        }
    }
    captureHead();
    m_headReady = true;
    wake();
}

void HttpExchange::captureHead()
{
    m_head.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_head.reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    m_head.url = m_rewritten ? m_url : m_reply->url();
    m_head.headers.clear();
    for (const auto &pair : m_reply->rawHeaderPairs())
        m_head.headers.append({pair.first, pair.second});
}

void HttpExchange::onReadyRead()
{
    if (!m_reply)
        return;
    if (m_redirectTo) {
        m_reply->readAll(); // the body of a redirect that is followed is not anyone's
        return;
    }
    if (m_headReady)
        wake();
}

void HttpExchange::onFinished()
{
    m_connectTimer.cancel();
    if (!m_reply || m_finished)
        return;
    const auto error = m_reply->error();
    const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool transportFailure =
        m_aborted || m_timedOut || (error != QNetworkReply::NoError && !(hasStatus && isHttpStatusError(error)));
    if (transportFailure || !hasStatus) {
        fail(failureFor(error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : error));
        return;
    }
    if (!m_headReady && !m_redirectTo)
        onMetaData();

    if (m_redirectTo) {
        if (++m_hops > m_settings.maxRedirects) {
            fail(HttpClientException(HttpFailureKind::Other, QStringLiteral("Redirect limit exceeded (%1)").arg(m_url.toString()),
                                     true));
            return;
        }
        const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code == 303 && m_method != "HEAD") {
            m_method = "GET";
            m_body.clear();
            m_request.headers.removeIf([](const HttpHeader &h) {
                return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0
                    || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
            });
        }
        m_url = *m_redirectTo;
        releaseReply();
        startHop();
        return;
    }
    m_finished = true;
    finishReply();
    wake();
}

void HttpExchange::onConnectTimeout()
{
    if (m_connected || m_finished)
        return;
    m_timedOut = true;
    releaseReply();
    if (!m_finished)
        fail(failureFor(QNetworkReply::OperationCanceledError));
}

bool HttpExchange::mayHaveReached(HttpFailureKind kind) const { return m_anyHopReached || !neverLeavesMachine(kind); }

HttpClientException HttpExchange::failureFor(QNetworkReply::NetworkError error) const
{
    auto make = [this](HttpFailureKind kind, const QString &message) {
        return HttpClientException(kind, message, mayHaveReached(kind));
    };
    const QString where = hostAndPort(m_url);
    if (m_timedOut)
        return make(
            HttpFailureKind::ConnectTimeout,
            QStringLiteral("HTTP connection timed out after %1 ms (%2)").arg(m_settings.connectTimeout.count()).arg(where));
    if (m_aborted)
        return make(HttpFailureKind::Aborted, QStringLiteral("Request aborted (%1)").arg(where));

    const QString qtText = m_reply ? m_reply->errorString() : QString();
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return make(HttpFailureKind::ConnectionRefused, QStringLiteral("Connection refused (%1)").arg(where));
    case QNetworkReply::HostNotFoundError:
        return make(HttpFailureKind::HostNotFound, QStringLiteral("Host not found: %1").arg(m_url.host()));
    case QNetworkReply::SslHandshakeFailedError:
        return make(HttpFailureKind::TlsFailure,
                    QStringLiteral("TLS handshake failed (%1): %2")
                        .arg(where, m_sslErrors.isEmpty() ? qtText : m_sslErrors.join(QStringLiteral("; "))));
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return make(HttpFailureKind::ConnectionClosed,
                    QStringLiteral("Connection closed before the full response was received (%1)").arg(where));
    case QNetworkReply::OperationCanceledError:
        return make(HttpFailureKind::Aborted, QStringLiteral("Request aborted (%1)").arg(where));
    default:
        return make(HttpFailureKind::Other,
                    QStringLiteral("%1 (%2)").arg(qtText.isEmpty() ? QStringLiteral("HTTP request failed") : qtText, where));
    }
}

void HttpExchange::fail(HttpClientException failure)
{
    if (m_finished)
        return;
    m_connectTimer.cancel();
    m_failure = std::move(failure);
    m_finished = true;
    finishReply();
    wake();
}

void HttpExchange::wake()
{
    // Resume from the event loop, never from inside the reply's own signal.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto handle : waiters)
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void HttpExchange::finishReply()
{
    if (m_reply && m_headReady)
        m_pending += m_reply->readAll();
    releaseReply();
}

void HttpExchange::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // A running reply is deleted at once rather than aborted: an error the HTTP thread has
    // already posted to it would arrive after the abort's own, which Qt refuses with a warning.
    // Deleting stops the request just the same and drops what was posted. None of its signals
    // is on the stack here: our slots only wake waiters later.
    if (reply->isRunning())
        delete reply;
    else
        reply->deleteLater();
}

QCoro::Task<void> HttpExchange::waitForHead(std::shared_ptr<HttpExchange> exchange)
{
    while (!exchange->m_headReady && !exchange->m_failure)
        co_await exchange->changed();
    if (!exchange->m_headReady)
        throw *exchange->m_failure;
}

QCoro::Task<std::optional<QByteArray>> HttpExchange::readChunk(std::shared_ptr<HttpExchange> exchange)
{
    for (;;) {
        if (!exchange->m_pending.isEmpty())
            co_return std::exchange(exchange->m_pending, QByteArray());
        if (exchange->m_reply && exchange->m_reply->bytesAvailable() > 0)
            co_return exchange->m_reply->readAll();
        if (exchange->m_finished) {
            if (exchange->m_failure)
                throw *exchange->m_failure;
            co_return std::nullopt;
        }
        co_await exchange->changed();
    }
}

QCoro::Task<QByteArray> HttpExchange::readAll(std::shared_ptr<HttpExchange> exchange)
{
    QByteArray all;
    while (auto chunk = co_await readChunk(exchange))
        all += *chunk;
    co_return all;
}

} // namespace tv::detail
