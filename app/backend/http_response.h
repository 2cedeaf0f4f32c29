#pragma once
// A response whose head has arrived; its body streams afterwards.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include "backend/http_request.h"

namespace tv {

class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(HttpResponse &&) noexcept = default;
    HttpResponse &operator=(HttpResponse &&) noexcept = default;
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;
    // Dropping a response whose body is still coming aborts it.
    ~HttpResponse();

    bool isValid() const { return m_exchange != nullptr; }
    int statusCode() const { return m_status; }
    QByteArray reasonPhrase() const { return m_reason; }
    // The URL that answered (after redirects that were followed).
    QUrl url() const { return m_url; }
    // The headers as received, in order.
    const HttpHeaders &headers() const { return m_headers; }
    // First value of a header (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;

    // The rest of the body. Throws HttpClientException when the body breaks off.
    QCoro::Task<QByteArray> readAll();
    // The next bytes of the body as they arrive; nullopt once the body is complete.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // Stops the body; pending and later reads fail with kind Aborted.
    void abort();
    // The body has arrived completely (or failed).
    bool isFinished() const;

private:
    friend class SharedHttpClient;
    explicit HttpResponse(std::shared_ptr<detail::HttpExchange> exchange);

    std::shared_ptr<detail::HttpExchange> m_exchange;
    int m_status = 0;
    QByteArray m_reason;
    QUrl m_url;
    HttpHeaders m_headers;
};

} // namespace tv
