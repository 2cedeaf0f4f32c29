// The test server is what every backend test stands on, so its HTTP reading is checked here
// with raw bytes, as no well-behaved client would send them.
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "testkit/http_request_reader.h"
#include "testkit/test_https_server.h"

using namespace tv::test;

namespace {

// Sends the bytes as they are over plain TCP and returns whatever has arrived. The result of the
// second wait is not checked, so a missing answer shows up in the caller's comparisons, with the
// received text at hand.
QByteArray exchangeRaw(TestHttpsServer &server, const QByteArray &bytes, int expectedResponses)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(bytes);
    QByteArray received;
    waitUntil([&] {
        received += socket.readAll();
        // Counting status lines alone would stop before the last body is in. The wait therefore
        // also needs a closed connection or a closing brace, which ends the JSON bodies used here.
        return received.count("HTTP/1.1 ") >= expectedResponses
            && (socket.state() != QAbstractSocket::ConnectedState || received.endsWith("}"));
    });
    return received;
}

TEST(HttpTestServer, PipelinedKeepAliveRequestsWithChunkedAndSizedBodies)
{
    // Plain HTTP, because the raw socket in exchangeRaw does no TLS handshake.
    TestHttpsServer server(TestHttpsServer::Mode::Http);
    // The first answer comes late; the ones behind it must still follow it, not overtake it.
    server.route("POST", "/echo", [](const TestRequest &r) {
        // Only the first request has a query, so only its answer is held back by 30; the third, on
        // the same route, is answered without delay.
        return reply(201, {{"got", r.body.toStdString()}}).delayed(r.query.isEmpty() ? 0 : 30);
    });
    server.route("GET", "/ping", reply(200, {{"code", 0}}));

    // The requests follow each other with nothing in between, so each body must end at exactly the
    // right byte. The chunks of 5 and 6 bytes make the 11 of "hello world"; the chunk extension
    // and the trailer must be skipped, or the rest would be read as part of the next request.
    const QByteArray bytes = "POST /echo?x=1&y=%20 HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Transfer-Encoding: chunked\r\n"
                             "\r\n"
                             "5;ext=1\r\nhello\r\n"
                             "6\r\n world\r\n"
                             "0\r\nX-Trailer: t\r\n\r\n"
                             "GET /ping HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Content-Length: 0\r\n"
                             "\r\n"
                             "POST /echo HTTP/1.1\r\n"
                             "Content-Length: 3\r\n"
                             "Connection: close\r\n"
                             "\r\n"
                             "abc";
    const QByteArray received = exchangeRaw(server, bytes, 3);

    // An ASSERT, since the lines below index into the list.
    ASSERT_EQ(server.requestCount(), 3);
    const auto &requests = server.requests();
    EXPECT_EQ(requests[0].path, "/echo");
    // The query is kept as sent, with its percent-encoding.
    EXPECT_EQ(requests[0].query, "x=1&y=%20");
    EXPECT_EQ(requests[0].body, "hello world");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[2].body, "abc");
    for (const auto &r : requests)
        EXPECT_EQ(r.connectionId, 1);
    EXPECT_EQ(server.connectionCount(), 1);

    // Answers come back in order, the last one closing as asked.
    const qsizetype first = received.indexOf("HTTP/1.1 201");
    const qsizetype second = received.indexOf("HTTP/1.1 200");
    // Searching from the end finds the third answer. Were there only one 201, first and third
    // would be equal and the order check below would fail.
    const qsizetype third = received.lastIndexOf("HTTP/1.1 201");
    EXPECT_TRUE(first >= 0 && first < second && second < third) << received.toStdString();
    EXPECT_TRUE(received.contains(R"({"got":"hello world"})"));
    EXPECT_TRUE(received.endsWith(R"({"got":"abc"})"));
    // Closing may lag behind the last byte, hence the wait instead of a direct comparison.
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST(HttpTestServer, ReaderRejectsMalformedRequests)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
    };
    // The status tells the kind of refusal: 400 for broken framing or headers, 501 for a transfer
    // coding the reader does not know, 505 for the version and 413 for the size. The last row
    // sends no body, so the announced length alone must be enough to refuse it.
    const Case cases[] = {
        {"both framings", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  more\r\n\r\n", 400},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", 505},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each row, so that bytes or an error left by one row cannot affect the
        // next.
        HttpRequestReader reader;
        reader.append(c.bytes);
        ParsedRequest request;
        EXPECT_EQ(reader.next(&request), HttpRequestReader::Result::Bad);
        EXPECT_EQ(reader.errorStatus(), c.status);
    }

    // Split anywhere, a request is only complete once its last byte is in.
    const QByteArray whole = "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    HttpRequestReader reader;
    ParsedRequest request;
    // Stops one byte short of the end. Each step must ask for more, even inside a chunk size or
    // between the two characters of a line end.
    for (qsizetype i = 0; i < whole.size() - 1; ++i) {
        reader.append(whole.mid(i, 1));
        ASSERT_EQ(reader.next(&request), HttpRequestReader::Result::NeedMore) << "after byte " << i;
    }
    reader.append(whole.right(1));
    ASSERT_EQ(reader.next(&request), HttpRequestReader::Result::Complete);
    EXPECT_EQ(request.body, "abc");
    // Nothing may remain in the buffer, because a leftover byte would be taken as the start of the
    // next request on the connection.
    EXPECT_EQ(reader.buffered(), 0);
}

} // namespace
