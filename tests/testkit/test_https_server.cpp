/*
 * Runs a scripted HTTP/1.1 server on the test's own event loop, and lets tests move a virtual
 * clock while connections stay real. Incoming bytes go into the connection's reader; processNext()
 * takes parsed requests from it, records them, asks the matching route for a reply and has it sent
 * at once, after a timer or on release. A connection has one request in progress at a time, and
 * later ones wait in its reader. Timers and held replies carry the connection's id, not a pointer,
 * so a connection that has gone meanwhile is simply not found.
 */
#include "testkit/test_https_server.h"

#include <stdexcept>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QCoreApplication>
#include <QTimer>

#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "testkit/http_request_reader.h"

namespace tv::test {

// Present only when the server has a certificate: accept() takes a null m_tls to mean plain TCP.
struct TestHttpsServer::TlsSetup {
    QSslConfiguration configuration;
};

// Passes on the raw descriptor in place of QTcpServer's own handling, which would make a plain
// QTcpSocket before accept() could choose an encrypted one.
class TestHttpsServer::Listener : public QTcpServer {
public:
    explicit Listener(TestHttpsServer *owner) : m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    TestHttpsServer *m_owner;
};

struct TestHttpsServer::Connection {
    int id = 0;
    // A child of the server, not owned by this struct; forget() schedules its deletion.
    QTcpSocket *socket = nullptr;
    HttpRequestReader reader;
    bool busy = false; // a request is being answered; later ones wait in the reader
    // Set once the connection is being shut down; requests still in the reader are then ignored.
    bool closing = false;
};

namespace {

// A status without an entry still gets a valid status line: 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

bool hasHeader(const TestHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// HTTP allows no body with these statuses. On a kept connection, the client would take extra bytes
// for the start of the next response.
bool bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

} // namespace

QByteArray TestRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

Json TestRequest::json() const { return parseJson(body); }

// Like the modifiers below, this changes a copy, so one base reply can serve several routes and
// calls can be chained. The header is added, not replaced: a second Content-Type would go out next
// to the first.
TestReply TestReply::withHeader(const QByteArray &name, const QByteArray &value) const
{
    TestReply copy = *this;
    copy.headers.append({name, value});
    return copy;
}

TestReply TestReply::delayed(int ms) const
{
    TestReply copy = *this;
    copy.delayMs = ms;
    return copy;
}

// Together with delayed(), the delay starts at the release, not when the request arrives.
TestReply TestReply::held() const
{
    TestReply copy = *this;
    copy.hold = true;
    return copy;
}

// Takes precedence over a hold or a delay, because processNext() checks it first.
TestReply TestReply::hanging() const
{
    TestReply copy = *this;
    copy.hang = true;
    return copy;
}

TestReply TestReply::closedMidReply() const
{
    TestReply copy = *this;
    copy.closeMidReply = true;
    return copy;
}

TestReply TestReply::stalledMidReply() const
{
    TestReply copy = *this;
    copy.stallMidReply = true;
    return copy;
}

// The connection closes when the answer would have been due, so a delay or a hold still applies
// before it.
TestReply TestReply::dropped() const
{
    TestReply copy = *this;
    copy.drop = true;
    return copy;
}

TestReply TestReply::closingConnection() const
{
    TestReply copy = *this;
    copy.closeAfter = true;
    return copy;
}

TestReply reply(int status, const Json &body)
{
    return rawReply(status, QByteArray::fromStdString(body.dump()), "application/json");
}

TestReply rawReply(int status, const QByteArray &body, const QByteArray &contentType)
{
    TestReply r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

TestReply redirectReply(int status, const QString &location)
{
    TestReply r = rawReply(status, QByteArray());
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

TestHttpsServer::TestHttpsServer(Mode mode) : m_mode(mode)
{
    // Http and Silent pass no certificate, so they do not set up the shared authority.
    start(mode == Mode::Https ? &TestCertificateAuthority::shared().localhostCertificate() : nullptr);
}

TestHttpsServer::TestHttpsServer(const TestCertificate &certificate) : m_mode(Mode::Https) { start(&certificate); }

void TestHttpsServer::start(const TestCertificate *certificate)
{
    if (certificate) {
        m_tls = std::make_unique<TlsSetup>();
        m_tls->configuration = QSslConfiguration::defaultConfiguration();
        m_tls->configuration.setLocalCertificate(certificate->certificate);
        m_tls->configuration.setPrivateKey(certificate->key);
        m_tls->configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls->configuration.setProtocol(QSsl::TlsV1_2OrLater);
    }
    m_listener = std::make_unique<Listener>(this);
    // Port 0 lets the system choose a free one. It is copied to m_port because the listener
    // reports 0 once closed, while url() must still work after goAway().
    if (!m_listener->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test server cannot listen: " + m_listener->errorString().toStdString());
    m_port = m_listener->serverPort();
}

TestHttpsServer::~TestHttpsServer()
{
    m_listener->close();
    for (auto &[id, connection] : m_connections) {
        // abort() can emit disconnected, and forget() would then erase from the map this loop is
        // walking through.
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
    m_connections.clear();
}

void TestHttpsServer::route(const QByteArray &method, const QString &path, const TestReply &reply)
{
    route(method, path, [reply](const TestRequest &) { return reply; });
}

void TestHttpsServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes[method + ' ' + path.toUtf8()] = std::move(handler);
}

quint16 TestHttpsServer::port() const { return m_port; }

QString TestHttpsServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_mode == Mode::Http ? "http" : "https").arg(port());
}

QUrl TestHttpsServer::url(const QString &pathAndQuery) const { return QUrl(origin() + pathAndQuery); }

std::vector<TestRequest> TestHttpsServer::requestsTo(const QString &path) const
{
    std::vector<TestRequest> matching;
    for (const auto &request : m_requests) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

// Ids count up and are not reused, so an old id held by a timer cannot reach a newer connection.
// The connection is in the map before its signals are connected, so the handlers can find it.
void TestHttpsServer::accept(qintptr descriptor)
{
    const int id = ++m_connectionsAccepted;
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        ssl->setSslConfiguration(m_tls->configuration);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = id;
    connection->socket = socket;
    m_connections.emplace(id, std::move(connection));

    connect(socket, &QTcpSocket::disconnected, this, [this, id] { forget(id); });
    // The connection is counted and its end is noticed, but nothing is read and no handshake
    // starts, so a client waits in vain.
    if (m_mode == Mode::Silent)
        return;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadable(id); });
    if (m_tls)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

TestHttpsServer::Connection *TestHttpsServer::connection(int id)
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.get();
}

// Calling it again for the same id does nothing. Deletion is deferred because this can run inside
// the socket's own disconnected signal.
void TestHttpsServer::forget(int id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    it->second->socket->disconnect(this);
    it->second->socket->deleteLater();
    m_connections.erase(it);
}

void TestHttpsServer::onReadable(int id)
{
    if (auto *c = connection(id)) {
        c->reader.append(c->socket->readAll());
        processNext(id);
    }
}

// Loops because a single read can bring several requests. The connection is looked up again each
// round, since answering may have closed and removed it.
void TestHttpsServer::processNext(int id)
{
    for (;;) {
        Connection *c = connection(id);
        if (!c || c->busy || c->closing)
            return;
        ParsedRequest parsed;
        const auto result = c->reader.next(&parsed);
        if (result == HttpRequestReader::Result::NeedMore)
            return;
        if (result == HttpRequestReader::Result::Bad) {
            // A malformed request is not recorded in requests(), and its error answer closes the
            // connection.
            TestReply error = reply(c->reader.errorStatus(), {{"code", c->reader.errorStatus()}, {"message", "bad request"}});
            answer(id, error, false, false);
            return;
        }

        TestRequest request;
        request.connectionId = id;
        request.method = parsed.method;
        // Splits at the first question mark: "/a?x=1?y" gives path "/a" and query "x=1?y".
        const qsizetype question = parsed.target.indexOf('?');
        request.path = QString::fromUtf8(question < 0 ? parsed.target : parsed.target.left(question));
        request.query = question < 0 ? QString() : QString::fromUtf8(parsed.target.mid(question + 1));
        request.version = parsed.version;
        request.headers = parsed.headers;
        request.body = parsed.body;
        // Recorded before the route runs, so a handler finds its own request in requests(), and
        // requests that are dropped or left hanging count as well.
        m_requests.push_back(request);

        const TestReply answerWith = dispatch(request);
        const bool keepAlive = parsed.keepAlive && !answerWith.closeAfter;
        const bool head = parsed.method == "HEAD";
        // Stays set while a reply is hanging, held or delayed; answer() clears it when the
        // connection can take the next request.
        c->busy = true;
        if (answerWith.hang)
            return;
        if (answerWith.hold) {
            m_held.push_back({id, answerWith, keepAlive, head});
            return;
        }
        if (answerWith.delayMs > 0) {
            QTimer::singleShot(answerWith.delayMs, this,
                               [this, id, answerWith, keepAlive, head] { answerLater(id, answerWith, keepAlive, head); });
            return;
        }
        answer(id, answerWith, keepAlive, head);
    }
}

TestReply TestHttpsServer::dispatch(const TestRequest &request) const
{
    // An exact method wins over "*", whichever route was added first.
    for (const QByteArray &key : {request.method + ' ' + request.path.toUtf8(), "* " + request.path.toUtf8()}) {
        if (const auto it = m_routes.find(key); it != m_routes.end()) {
            // A handler that throws must not take the event loop down with it.
            try {
                return it->second(request);
            } catch (const std::exception &e) {
                return reply(500, {{"code", 500}, {"message", std::string("handler failed: ") + e.what()}});
            }
        }
    }
    return reply(404, {{"code", 404}, {"message", "Not found"}});
}

void TestHttpsServer::answerLater(int id, const TestReply &reply, bool keepAlive, bool head)
{
    answer(id, reply, keepAlive, head);
    // Requests that arrived during the wait are in the reader already. Without this call they
    // would sit there until more bytes came.
    processNext(id);
}

void TestHttpsServer::answer(int id, const TestReply &reply, bool keepAlive, bool head)
{
    Connection *c = connection(id);
    if (!c)
        return;
    if (reply.drop) {
        c->closing = true;
        c->socket->disconnectFromHost();
        return;
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    QByteArray body = reply.body;
    const bool partial = reply.closeMidReply || reply.stallMidReply;
    // Half of a body of 0 or 1 bytes is nothing, so a filler takes its place: 64 bytes are
    // announced and 32 sent.
    if (partial && body.size() < 2)
        body = QByteArray(64, 'x');
    // Gives the full size even when half the body is sent or, for HEAD, none, so the client can
    // tell that a partial reply was cut short. A length or transfer encoding set by the route is
    // left as it is.
    if (!bodyless(reply.status) && !hasHeader(reply.headers, "Content-Length") && !hasHeader(reply.headers, "Transfer-Encoding"))
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const bool close = !keepAlive || reply.closeMidReply;
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head && !bodyless(reply.status))
        out += partial ? body.left(body.size() / 2) : body;
    c->socket->write(out);
    if (reply.stallMidReply)
        return; // the connection stays busy and open

    if (close) {
        // Set before disconnectFromHost(), which can emit disconnected at once and have forget()
        // destroy this connection; it must not be touched afterwards.
        c->closing = true;
        c->socket->disconnectFromHost(); // after what was written has gone out
        return;
    }
    c->busy = false;
}

// Returns true even if the client has left meanwhile; the reply is then discarded in answer().
bool TestHttpsServer::releaseOne()
{
    if (m_held.empty())
        return false;
    const Held held = m_held.front();
    // Removed before it is answered, because answering can process the next waiting request and
    // add that to the queue.
    m_held.pop_front();
    if (held.reply.delayMs > 0) {
        QTimer::singleShot(held.reply.delayMs, this,
                           [this, held] { answerLater(held.connectionId, held.reply, held.keepAlive, held.head); });
    } else {
        answerLater(held.connectionId, held.reply, held.keepAlive, held.head);
    }
    return true;
}

// Also releases requests that become held during the loop, such as one waiting behind a held
// request on the same connection, and counts them.
int TestHttpsServer::releaseAll()
{
    int released = 0;
    while (releaseOne())
        ++released;
    return released;
}

void TestHttpsServer::goAway()
{
    // Stops listening first, so a client that reconnects as its connection drops is not accepted.
    m_listener->close();
    closeAllConnections();
}

void TestHttpsServer::closeAllConnections()
{
    // The ids are copied first because abort() can lead to forget(), which changes the map. The
    // later forget() then finds nothing and returns.
    std::vector<int> ids;
    for (const auto &[id, connection] : m_connections)
        ids.push_back(id);
    for (int id : ids) {
        if (auto *c = connection(id))
            c->socket->abort();
        forget(id);
    }
}

// Counts from the server's start, not from this call: after one earlier request, a count of 2
// waits for one more.
bool TestHttpsServer::waitForRequests(int count, int timeoutMs)
{
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

bool TestHttpsServer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

// Looks at the replies held right now, so the number falls with each release.
bool TestHttpsServer::waitForHeld(int count, int timeoutMs)
{
    return waitUntil([&] { return heldCount() >= count; }, timeoutMs);
}

void trustSharedTestCa() { SharedHttpClient::setExtraCaCertificates({TestCertificateAuthority::shared().caCertificate()}); }

void useVirtualTimeWithRealConnections(VirtualClock &clock)
{
    // Passed by address, so the clock has to stay alive until endVirtualTime().
    Clock::setInstance(&clock);
    HttpClientSettings settings;
    // Well beyond a default runOnVirtualTime() run, which covers at most 400 steps of 2 seconds,
    // or 800 seconds.
    settings.connectTimeout = std::chrono::hours(1);
    SharedHttpClient::setDefaultSettings(settings);
    retireSharedHttpClient();
}

bool runOnVirtualTime(VirtualClock &clock, const std::function<bool()> &done, std::chrono::milliseconds step, int maxSteps,
                      int realLimitMs)
{
    const auto idle = [] {
        // Whatever the last exchange set going (a resumed coroutine, a deletion) runs first.
        QCoreApplication::sendPostedEvents();
        // Deferred deletions need their own call, as the plain one can leave them queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return liveHttpRequests() == 0;
    };
    for (int steps = 0;; ++steps) {
        // The real time limit applies to each step's wait, not to the whole run.
        if (!waitUntil([&] { return done() || idle(); }, realLimitMs))
            return false; // a request that never ends: the test must name the time it waits
        if (done())
            return true;
        // With no timer pending, moving the clock would wake nothing. As done() is tested first,
        // maxSteps of 0 checks the condition without moving time.
        if (steps >= maxSteps || clock.pendingTimers() == 0)
            return false;
        clock.advance(step);
    }
}

void endVirtualTime()
{
    // Retires the client while the clock and settings it worked under are still in place.
    retireSharedHttpClient();
    SharedHttpClient::setDefaultSettings(HttpClientSettings{});
    Clock::setInstance(nullptr);
}

} // namespace tv::test
