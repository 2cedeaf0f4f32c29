#pragma once
// What the shared HTTP client sends, how it fails, and the handle that aborts a request.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include "core/errors.h"

namespace tv {

namespace detail {
class HttpExchange;
}

using HttpHeader = QPair<QByteArray, QByteArray>;
using HttpHeaders = QList<HttpHeader>;

// Which way a request failed. The first three happen before the request is written, so a
// caller may repeat even a write after them.
enum class HttpFailureKind {
    ConnectionRefused,
    HostNotFound,
    ConnectTimeout,   // the connection (for HTTPS: the encrypted channel) was not up in time
    TlsFailure,       // handshake or certificate verification failed
    ConnectionClosed, // reset, or closed before the reply was complete
    Aborted,          // HttpAbortHandle::abort, a forced close of the client
    Other,
};

const char *httpFailureKindName(HttpFailureKind kind);

// Every failure of the shared HTTP client: text form "ClientException: <message>".
class HttpClientException : public AppError {
public:
    HttpClientException(HttpFailureKind kind, const std::string &message, bool mayHaveReachedServer)
        : AppError("ClientException", message), m_kind(kind), m_mayHaveReachedServer(mayHaveReachedServer)
    {
    }
    HttpClientException(HttpFailureKind kind, const QString &message, bool mayHaveReachedServer)
        : HttpClientException(kind, message.toStdString(), mayHaveReachedServer)
    {
    }

    HttpFailureKind kind() const noexcept { return m_kind; }
    // False only when the request provably never left this machine.
    bool mayHaveReachedServer() const noexcept { return m_mayHaveReachedServer; }

private:
    HttpFailureKind m_kind;
    bool m_mayHaveReachedServer;
};

// Lets a caller abort a request before or after its head arrived (its own per-attempt time-out).
// Create one per attempt, put it in HttpRequest::abortHandle, call abort() from the event loop;
// a send with a handle that is already aborted fails at once and sends nothing.
class HttpAbortHandle {
public:
    void abort();
    bool isAborted() const { return m_aborted; }

private:
    friend class detail::HttpExchange;
    bool m_aborted = false;
    QPointer<detail::HttpExchange> m_exchange;
};

// Requests that end together: the ones that lost a race once the winner is known, or all of a
// component's work when it shuts down. A request added after the cancel is aborted at once;
// child scopes end with their parent.
class HttpCancelScope : public std::enable_shared_from_this<HttpCancelScope> {
public:
    static std::shared_ptr<HttpCancelScope> create();
    std::shared_ptr<HttpCancelScope> child();
    void add(const std::shared_ptr<HttpAbortHandle> &handle);
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    HttpCancelScope() = default;
    std::vector<std::weak_ptr<HttpAbortHandle>> m_handles;
    std::vector<std::weak_ptr<HttpCancelScope>> m_children;
    bool m_cancelled = false;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers; // sent in this order
    QByteArray body;
    // Redirects are only ever followed within the same scheme, host and port; false = never.
    bool followRedirects = true;
    std::shared_ptr<HttpAbortHandle> abortHandle;

    static HttpRequest get(const QUrl &url);
    static HttpRequest post(const QUrl &url, const QByteArray &body);
    static HttpRequest put(const QUrl &url, const QByteArray &body);
    static HttpRequest deleteRequest(const QUrl &url, const QByteArray &body = {});

    // Replaces the first header of that name (case-insensitive) in place, or appends it.
    HttpRequest &setHeader(const QByteArray &name, const QByteArray &value);
};

// Durations and limits of a client; tests may shrink them.
struct HttpClientSettings {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::seconds idleTimeout{45}; // pooled keep-alive connections
    int maxRedirects = 5;
};

} // namespace tv
