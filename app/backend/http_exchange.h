#pragma once
// Internals of the shared HTTP client: the pool (one QNetworkAccessManager) and one request's
// exchange with it, hop by hop through the redirects that are followed.
#include <coroutine>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include "backend/http_request.h"
#include "backend/shared_http_client.h"
#include "core/clock.h"

namespace tv::detail {

// Owns the access manager. Each live exchange holds the pool, so the manager is deleted only
// once the client has let go of it and no reply of it is left.
class HttpPool {
public:
    HttpPool(QNetworkAccessManager *manager, HttpTrust trust);
    ~HttpPool();
    HttpPool(const HttpPool &) = delete;
    HttpPool &operator=(const HttpPool &) = delete;

    QNetworkAccessManager *manager() const { return m_manager.data(); }
    // For this machine and the rewritten test hosts, or for any other host.
    const QSslConfiguration &tls(bool testHost) const { return testHost ? m_trust.testHosts : m_trust.anyHost; }
    // Aborts every live exchange (a forced close).
    void abortAll();
    // Aborts the live exchanges of every pool in the process.
    static void abortEveryPool();

private:
    friend class HttpExchange;
    QPointer<QNetworkAccessManager> m_manager; // deleted at the latest as the application ends
    HttpTrust m_trust;
    std::unordered_set<HttpExchange *> m_live;
};

class HttpExchange : public QObject {
public:
    HttpExchange(std::shared_ptr<HttpPool> pool, HttpRequest request, HttpClientSettings settings);
    ~HttpExchange() override;

    // Exchanges that exist in the process (sent, or holding a response whose body may still come).
    static int liveCount();

    // Sends the first hop; a request whose handle is already aborted fails at once.
    void start();
    void abort();

    bool headReady() const { return m_headReady; }
    bool finished() const { return m_finished; }
    const std::optional<HttpClientException> &failure() const { return m_failure; }
    // The head of the answer, kept from the moment it arrived.
    struct Head {
        int status = 0;
        QByteArray reason;
        QUrl url;
        HttpHeaders headers;
    };
    const Head &head() const { return m_head; }

    // Waits for the head; throws the failure when none came.
    static QCoro::Task<void> waitForHead(std::shared_ptr<HttpExchange> exchange);
    static QCoro::Task<std::optional<QByteArray>> readChunk(std::shared_ptr<HttpExchange> exchange);
    static QCoro::Task<QByteArray> readAll(std::shared_ptr<HttpExchange> exchange);

private:
    struct ChangeAwaiter {
        HttpExchange *exchange;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { exchange->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    // Suspends until something changed: head, data, end or failure.
    ChangeAwaiter changed() { return ChangeAwaiter{this}; }
    void wake();

    void startHop();
    void onConnected();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onConnectTimeout();
    void fail(HttpClientException failure);
    HttpClientException failureFor(QNetworkReply::NetworkError error) const;
    bool mayHaveReached(HttpFailureKind kind) const;
    void captureHead();
    // Keeps what is left of the body and lets go of a finished reply at once, so Qt cannot
    // reuse it behind our back.
    void finishReply();
    void releaseReply();

    std::shared_ptr<HttpPool> m_pool;
    HttpRequest m_request;
    HttpClientSettings m_settings;
    QUrl m_origin;
    QByteArray m_method;
    QUrl m_url;
    QByteArray m_body;
    int m_hops = 0;
    QPointer<QNetworkReply> m_reply;
    ScopedTimer m_connectTimer;
    std::optional<QUrl> m_redirectTo;
    QStringList m_sslErrors;
    bool m_connected = false;     // this hop's connection is established (encrypted for HTTPS)
    bool m_hopAnswered = false;   // this hop's answer head has arrived
    bool m_anyHopReached = false; // an earlier or this hop may have reached the server
    bool m_rewritten = false;     // this hop connects through a test host rewrite
    bool m_timedOut = false;
    bool m_aborted = false;
    bool m_headReady = false;
    bool m_finished = false;
    std::optional<HttpClientException> m_failure;
    Head m_head;
    QByteArray m_pending; // body bytes taken from a finished reply
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace tv::detail
