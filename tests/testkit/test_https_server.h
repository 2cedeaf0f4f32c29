#pragma once
// A scripted HTTPS (or plain HTTP) server on 127.0.0.1 for tests, on a random port:
//
//   TestHttpsServer server;
//   server.route("GET", "/ping", reply(200, {{"code", 0}}));
//   server.route("POST", "/slow", reply(200, {{"code", 0}}).delayed(50));
//   ... sharedHttpClient()->send(HttpRequest::get(server.url("/ping"))) ...
//   server.requests().back().connectionId
//
// Clients trust it after trustSharedTestCa(). It records every request with the id of the TCP
// connection it came on.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/json.h"
#include "testkit/test_async.h"
#include "testkit/test_certificates.h"

class QTcpSocket;
namespace tv {
class VirtualClock;
}

namespace tv::test {

using TestHeaders = QList<QPair<QByteArray, QByteArray>>;

struct TestRequest {
    int connectionId = 0; // one per accepted TCP connection, from 1
    QByteArray method;
    QString path;  // as sent (still percent-encoded), without the query
    QString query; // as sent, without "?"; empty when none
    QByteArray version;
    TestHeaders headers; // in the order received
    QByteArray body;

    // First value of a header (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The body as JSON; throws when it is not.
    tv::Json json() const;
};

struct TestReply {
    int status = 200;
    TestHeaders headers;
    QByteArray body;
    int delayMs = 0;            // answer after this many real milliseconds
    bool hold = false;          // wait for releaseOne() / releaseAll()
    bool hang = false;          // never answer (the connection stays open)
    bool closeMidReply = false; // send the head and half the body, then close
    bool stallMidReply = false; // send the head and half the body, then nothing more
    bool drop = false;          // close the connection without answering
    bool closeAfter = false;    // answer with "Connection: close" and close

    TestReply withHeader(const QByteArray &name, const QByteArray &value) const;
    TestReply delayed(int ms) const;
    TestReply held() const;
    TestReply hanging() const;
    TestReply closedMidReply() const;
    TestReply stalledMidReply() const;
    TestReply dropped() const;
    TestReply closingConnection() const;
};

// A JSON answer ("Content-Type: application/json").
TestReply reply(int status, const tv::Json &body);
// Any body with its content type.
TestReply rawReply(int status, const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8");
// A redirect to `location` (absolute or relative).
TestReply redirectReply(int status, const QString &location);

class TestHttpsServer : public QObject {
public:
    enum class Mode {
        Https,
        Http,
        Silent, // accepts TCP connections and never says anything, not even a TLS handshake
    };
    using Handler = std::function<TestReply(const TestRequest &)>;

    // Https uses the shared test CA's certificate for localhost and 127.0.0.1.
    explicit TestHttpsServer(Mode mode = Mode::Https);
    // HTTPS with the given certificate (e.g. one of an authority that nobody trusts).
    explicit TestHttpsServer(const TestCertificate &certificate);
    ~TestHttpsServer() override;

    // Answers method + path (no query; method "*" for any) with a fixed reply or a computed one.
    // A later route for the same key replaces the earlier. Unrouted requests get a JSON 404.
    void route(const QByteArray &method, const QString &path, const TestReply &reply);
    void route(const QByteArray &method, const QString &path, Handler handler);

    quint16 port() const;
    // "https://127.0.0.1:<port>" (or http) followed by `pathAndQuery`.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString origin() const;

    const std::vector<TestRequest> &requests() const { return m_requests; }
    std::vector<TestRequest> requestsTo(const QString &path) const;
    int requestCount() const { return int(m_requests.size()); }
    int connectionCount() const { return m_connectionsAccepted; }
    int openConnectionCount() const { return int(m_connections.size()); }

    int heldCount() const { return int(m_held.size()); }
    // Answers the oldest held request; false when none is held.
    bool releaseOne();
    int releaseAll();
    // Drops every open connection, as a network change would.
    void closeAllConnections();
    // The server is gone: open connections drop and new ones are refused (the port stays).
    void goAway();

    // Run the event loop until the condition holds (false after the time limit).
    bool waitForRequests(int count, int timeoutMs = 5000);
    bool waitForConnections(int count, int timeoutMs = 5000);
    bool waitForHeld(int count, int timeoutMs = 5000);

private:
    class Listener;
    struct Connection;
    quint16 m_port = 0;
    struct TlsSetup;
    struct Held {
        int connectionId;
        TestReply reply;
        bool keepAlive;
        bool head;
    };

    void start(const TestCertificate *certificate);
    void accept(qintptr descriptor);
    void onReadable(int id);
    void processNext(int id);
    TestReply dispatch(const TestRequest &request) const;
    void answer(int id, const TestReply &reply, bool keepAlive, bool head);
    void answerLater(int id, const TestReply &reply, bool keepAlive, bool head);
    Connection *connection(int id);
    void forget(int id);

    Mode m_mode;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<TlsSetup> m_tls;
    std::map<QByteArray, Handler> m_routes; // "METHOD path"
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::vector<TestRequest> m_requests;
    std::deque<Held> m_held;
    int m_connectionsAccepted = 0;
};

// Makes clients created from now on trust the shared test CA.
void trustSharedTestCa();

// Puts `clock` in charge of time while connections stay real: no handshake may meet a virtual
// connect time-out, and the next request opens a fresh client with these settings.
void useVirtualTimeWithRealConnections(tv::VirtualClock &clock);
// Runs the event loop until `done` holds. Virtual time moves on by `step` only while no HTTP
// request is under way, so the program waits for nothing but its own timers: never because real
// time passed. A request that hangs stops it (false after `realLimitMs`): a test of a time-out
// advances the clock itself once the server has the request. False also when no timer is left
// or after `maxSteps` steps.
bool runOnVirtualTime(tv::VirtualClock &clock, const std::function<bool()> &done,
                      std::chrono::milliseconds step = std::chrono::seconds(2), int maxSteps = 400, int realLimitMs = 10000);
// Undoes it: real time, default client settings, and a fresh client for the next request.
void endVirtualTime();

} // namespace tv::test
