/*
 * Cuts one HTTP/1.x request at a time from the front of a byte buffer. Each call to next parses
 * from the start of the buffer: head, headers, then a body framed by Content-Length or by chunks.
 * Bytes are removed only when a request is complete, so after NeedMore the same call can be
 * repeated once more data is in the buffer. Bytes behind a complete request stay for the next
 * call. A refused request stores its HTTP status through bad and leaves the buffer as it is.
 */
#include "testkit/http_request_reader.h"

#include <optional>

namespace tv::test {
namespace {

// Accepts visible ASCII without the listed delimiters. As a space fails, "Host : a" is refused for
// the blank before its colon.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    }
    return true;
}

bool parseDecimal(const QByteArray &text, qint64 *value)
{
    // At most 15 digits keeps the value below 10^15, so the sum in the loop cannot overflow.
    // Signs, blanks and lists such as "5, 5" fail on the digit test.
    if (text.isEmpty() || text.size() > 15)
        return false;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

} // namespace

HttpRequestReader::Result HttpRequestReader::bad(int status)
{
    m_errorStatus = status;
    return Result::Bad;
}

HttpRequestReader::Result HttpRequestReader::next(ParsedRequest *request)
{
    // Empty lines before a request line are allowed.
    qsizetype start = 0;
    // Must run before the search for the head's end, or two leading empty lines would be taken for
    // an empty head.
    while (m_buffer.mid(start, 2) == "\r\n")
        start += 2;
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n", start);
    if (headEnd < 0) {
        // Without this limit, a head that never ends would be waited for forever while the buffer
        // grows.
        if (m_buffer.size() - start > kMaxHeadBytes)
            return bad(431);
        return Result::NeedMore;
    }
    if (headEnd - start > kMaxHeadBytes)
        return bad(431);

    // Splitting at LF alone lets the loop spot lines without CR. The last line has none because
    // the cut is made before the closing CRLF pair: "GET / HTTP/1.1\r\nHost: a" gives "GET /
    // HTTP/1.1\r" and "Host: a".
    const QList<QByteArray> lines = m_buffer.mid(start, headEnd - start).split('\n');
    QList<QByteArray> trimmed;
    for (const auto &line : lines) {
        if (!line.endsWith('\r') && &line != &lines.last())
            return bad(400); // bare LF
        trimmed << (line.endsWith('\r') ? line.chopped(1) : line);
    }

    ParsedRequest parsed;
    const QList<QByteArray> requestLine = trimmed.first().split(' ');
    // Exactly three parts: a doubled space yields an empty fourth one and is refused.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty())
        return bad(400);
    parsed.method = requestLine[0];
    parsed.target = requestLine[1];
    parsed.version = requestLine[2];
    if (parsed.version != "HTTP/1.1" && parsed.version != "HTTP/1.0")
        return bad(505);

    std::optional<qint64> contentLength;
    bool chunked = false;
    bool connectionClose = false;
    bool connectionKeepAlive = false;
    for (qsizetype i = 1; i < trimmed.size(); ++i) {
        const QByteArray &line = trimmed[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return bad(400); // folded header lines are obsolete
        const qsizetype colon = line.indexOf(':');
        // Covers a line with no colon (-1) and one with an empty name (0).
        if (colon <= 0 || !isToken(line.left(colon)))
            return bad(400);
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        parsed.headers.append({name, value});

        const QByteArray lower = name.toLower();
        if (lower == "content-length") {
            qint64 length = 0;
            // A repeated length is accepted only if it is the same number, since two different
            // ones leave the body's end undecided.
            if (!parseDecimal(value, &length) || (contentLength && *contentLength != length))
                return bad(400);
            contentLength = length;
        } else if (lower == "transfer-encoding") {
            const QByteArray codings = value.toLower();
            // Only plain "chunked" can be decoded here, so "gzip, chunked" is answered with 501.
            if (codings != "chunked")
                return bad(501);
            chunked = true;
        } else if (lower == "connection") {
            // The header is a list and may be repeated, so the flags add up over all options.
            for (const auto &option : value.toLower().split(',')) {
                connectionClose |= option.trimmed() == "close";
                connectionKeepAlive |= option.trimmed() == "keep-alive";
            }
        }
    }
    if (chunked && contentLength)
        return bad(400); // both framings at once is how requests get smuggled
    // HTTP/1.1 connections persist unless closed; HTTP/1.0 ones persist only on request.
    parsed.keepAlive = parsed.version == "HTTP/1.1" ? !connectionClose : connectionKeepAlive;

    const qsizetype bodyStart = headEnd + 4;
    qsizetype end = bodyStart;
    if (chunked) {
        const Result result = readChunked(bodyStart, &parsed.body, &end);
        if (result != Result::Complete)
            return result;
    } else if (contentLength) {
        // Tested before waiting for the body, so an oversized request is refused from its head
        // alone.
        if (*contentLength > kMaxBodyBytes)
            return bad(413);
        if (m_buffer.size() - bodyStart < *contentLength)
            return Result::NeedMore;
        parsed.body = m_buffer.mid(bodyStart, *contentLength);
        end = bodyStart + *contentLength;
    }
    // Drops the skipped empty lines, head and body together. With neither framing, end is still
    // bodyStart and the body is empty.
    m_buffer.remove(0, end);
    *request = std::move(parsed);
    return Result::Complete;
}

// Decodes from the first chunk on every call and writes body and end only on Complete. For
// "4\r\nWiki\r\n0\r\n\r\n" from 0, the data starts at 3, the next size line at 9, the closing
// empty line at 12, and end is 14.
HttpRequestReader::Result HttpRequestReader::readChunked(qsizetype from, QByteArray *body, qsizetype *end)
{
    QByteArray decoded;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = m_buffer.indexOf("\r\n", pos);
        // A size line is short, so over 1024 bytes without a line end is an error rather than a
        // reason to wait.
        if (lineEnd < 0)
            return m_buffer.size() - pos > 1024 ? bad(400) : Result::NeedMore;
        QByteArray sizeText = m_buffer.mid(pos, lineEnd - pos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon); // chunk extensions are ignored
        sizeText = sizeText.trimmed();
        bool ok = false;
        // Sizes are hexadecimal: "1A" means 26 bytes. An empty size fails the conversion.
        const qint64 size = sizeText.toLongLong(&ok, 16);
        if (!ok || size < 0 || sizeText.size() > 8)
            return bad(400);
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers up to an empty line.
            for (;;) {
                const qsizetype trailerEnd = m_buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Result::NeedMore;
                // An empty line ends the trailers; the others are skipped and do not reach the
                // request's headers.
                const bool last = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (last)
                    break;
            }
            *body = std::move(decoded);
            *end = pos;
            return Result::Complete;
        }
        // Limits the sum of all chunks, and does so before waiting for this chunk's data.
        if (decoded.size() + size > kMaxBodyBytes)
            return bad(413);
        // The 2 is the CRLF that closes the data; it must have arrived before it can be checked
        // below.
        if (m_buffer.size() < pos + size + 2)
            return Result::NeedMore;
        if (m_buffer.mid(pos + size, 2) != "\r\n")
            return bad(400);
        decoded += m_buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace tv::test
