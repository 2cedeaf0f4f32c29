/*
 * Presents an exchange whose head has arrived. Status, reason, URL and headers are copied out at
 * construction, while body reads and aborts go to the shared exchange. A response without an
 * exchange acts as one with an empty, finished body.
 */
#include "backend/http_response.h"

#include "backend/http_exchange.h"

namespace tv {

HttpResponse::HttpResponse(std::shared_ptr<detail::HttpExchange> exchange) : m_exchange(std::move(exchange))
{
    // Read through the member, since the parameter has been moved from; the exchange must not be
    // null.
    const auto &head = m_exchange->head();
    m_status = head.status;
    m_reason = head.reason;
    m_url = head.url;
    m_headers = head.headers;
}

HttpResponse::~HttpResponse() = default;

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : m_headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// The coroutines take the exchange by value, so a response moved or dropped mid-read is harmless.
QCoro::Task<QByteArray> HttpResponse::readAll()
{
    if (!m_exchange)
        return []() -> QCoro::Task<QByteArray> { co_return QByteArray(); }();
    return detail::HttpExchange::readAll(m_exchange);
}

QCoro::Task<std::optional<QByteArray>> HttpResponse::readChunk()
{
    // Ending at once lets a loop that reads until nullopt stop normally on a default-made or
    // moved-from response.
    if (!m_exchange)
        return []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; }();
    return detail::HttpExchange::readChunk(m_exchange);
}

void HttpResponse::abort()
{
    if (m_exchange)
        m_exchange->abort();
}

bool HttpResponse::isFinished() const { return !m_exchange || m_exchange->finished(); }

} // namespace tv
