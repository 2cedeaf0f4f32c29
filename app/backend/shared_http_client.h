#pragma once
// The one process-wide HTTP client: a shared pool of keep-alive connections (HTTP/1.1) that is
// retired when the network path changes. Requests in flight finish on the old pool, which frees
// itself once idle; the next request builds a fresh client.
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "backend/http_request.h"
#include "backend/http_response.h"

class QNetworkAccessManager;

namespace tv {

namespace detail {
class HttpPool;
}

class SharedHttpClient : public std::enable_shared_from_this<SharedHttpClient> {
public:
    ~SharedHttpClient();
    SharedHttpClient(const SharedHttpClient &) = delete;
    SharedHttpClient &operator=(const SharedHttpClient &) = delete;

    // Sends `request` and completes once the response head has arrived (the body streams
    // afterwards). Failures throw HttpClientException. A request in flight keeps its client alive.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Closes at once: live requests fail with kind Aborted.
    void close();
    // Marks the client retiring and closes it as soon as no request waits for its head.
    void requestClose();
    void closeIfIdle();

    int inFlight() const { return m_inFlight; }
    bool isRetiring() const { return m_retiring; }
    bool isClosed() const { return m_shutDown; }
    const HttpClientSettings &settings() const { return m_settings; }
    // The pool's access manager; null once it has been freed (closed, and no reply of it left).
    QPointer<QNetworkAccessManager> accessManager() const { return m_manager; }

    // Extra trusted CA certificates for clients created afterwards, for this machine and the
    // rewritten test hosts (see httpTrust). The PEM file named by TARNVALE_EXTRA_CA_FILE is added
    // to these.
    static void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    static QList<QSslCertificate> extraCaCertificates();
    // Settings of clients that createSharedHttpClient() makes from now on.
    static void setDefaultSettings(const HttpClientSettings &settings);
    static HttpClientSettings defaultSettings();

private:
    friend std::shared_ptr<SharedHttpClient> createSharedHttpClient(const HttpClientSettings &settings);
    explicit SharedHttpClient(const HttpClientSettings &settings);
    // Lets open connections finish, then frees the pool.
    void closeGracefully();

    std::shared_ptr<detail::HttpPool> m_pool;
    QPointer<QNetworkAccessManager> m_manager;
    HttpClientSettings m_settings;
    int m_inFlight = 0;
    bool m_retiring = false;
    bool m_shutDown = false;
};

// Requests of any client that are under way: sent and not yet let go of by their caller.
int liveHttpRequests();

// The current instance; the first call after start or after a retire creates one.
std::shared_ptr<SharedHttpClient> sharedHttpClient();
// A new client with its own pool (not made current).
std::shared_ptr<SharedHttpClient> createSharedHttpClient(const HttpClientSettings &settings);
std::shared_ptr<SharedHttpClient> createSharedHttpClient();
// Empties the slot and closes the instance it held once idle. With `only`, does nothing unless
// `only` is still the current instance (someone else already retired it). Never fails.
void retireSharedHttpClient(const std::shared_ptr<SharedHttpClient> &only = nullptr);
// At exit: retires the current client and fails every request of every client at once (kind
// Aborted), so that no reply, and so no access manager, outlives the application object (Qt's
// network thread would close its sockets while the application goes).
void abortAllHttpRequests();
// Once the window and the App's objects are gone: aborts what is left and deletes every access
// manager, which ends its network thread, so none runs while the process's exit handlers do.
// Clients still held send nothing (the application is ending).
void endHttpClients();

// Test seam: connections to `host` (case-insensitive) go to address:port instead, while the
// Host header, the TLS server name and the certificate check keep `host`. Process-wide.
struct HostRewrite {
    QHostAddress address;
    quint16 port = 0;
};
void setHostRewrite(const QString &host, const QHostAddress &address, quint16 port);
void clearHostRewrite(const QString &host);
void clearHostRewrites();
std::optional<HostRewrite> hostRewriteFor(const QString &host);

// The TLS settings of a client: for every host the system's trust store, its roots loaded when a
// handshake needs them; for this machine and the rewritten test hosts the extra CAs alone when
// there are any (a test and demonstration setting, never mixed with the system's roots: setting
// a CA list turns off the on-demand roots, and holding all of them costs megabytes).
struct HttpTrust {
    QSslConfiguration anyHost;
    QSslConfiguration testHosts;
};

// The TLS settings of a new client.
HttpTrust httpTrust();

} // namespace tv
