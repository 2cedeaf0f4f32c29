#pragma once
// A small HTTP/1.1 request reader for the test server: request line, headers, and a body sized
// by Content-Length or sent chunked. Requests arrive back to back on a keep-alive connection.
#include <QByteArray>
#include <QList>
#include <QPair>

namespace tv::test {

struct ParsedRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool keepAlive = true;
};

class HttpRequestReader {
public:
    enum class Result { NeedMore, Complete, Bad };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;

    void append(const QByteArray &bytes) { m_buffer += bytes; }
    // Takes the first complete request out of the buffer.
    Result next(ParsedRequest *request);
    // For Result::Bad: the status to answer with (400, 413, 431, 501, 505).
    int errorStatus() const { return m_errorStatus; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    Result bad(int status);
    // Decodes a chunked body starting at `from`; NeedMore until the last chunk and trailers.
    Result readChunked(qsizetype from, QByteArray *body, qsizetype *end);

    QByteArray m_buffer;
    int m_errorStatus = 400;
};

} // namespace tv::test
