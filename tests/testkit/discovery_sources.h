#pragma once
// Every public source of endpoint discovery, and every API host made from a seed, served by one
// HTTPS test server on 127.0.0.1. The shared HTTP client's host rewrite sends the real host
// names there, so requests keep their Host header, server name and certificate check:
//
//   DiscoverySources sources;
//   manager.setSettings(sources.settings());
//   sources.serveSeedFile({DiscoverySources::seedFor("seed-1")});
//   sources.serveKeyRecord("seed-1");
//   ... sources.requestsTo(DiscoverySources::traceHost) ...
//
// Anything not configured answers a JSON 404.
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "backend/network_manager.h"
#include "services/connectivity.h"
#include "testkit/test_https_server.h"

namespace tv::test {

class DiscoverySources {
public:
    static inline const QString traceHost = QStringLiteral("www.cloudflare.com");
    static inline const QString shortLinkHost = QStringLiteral("bit.ly");
    static inline const QString rawHost = QStringLiteral("raw.githubusercontent.com");
    static inline const QString cdnHost = QStringLiteral("cdn.jsdelivr.net");
    static inline const QString initialHost = QStringLiteral("api.tarnvale.example");
    static inline const QString tracePath = QStringLiteral("/cdn-cgi/trace");
    static inline const QString shortLinkPath = QStringLiteral("/tarnvale-endpoints");
    // The seed file at the compiled-in coordinates.
    static inline const QString rawPath = QStringLiteral("/brenmoor/assets/master/api/endpoint.txt");
    static inline const QString cdnPath = QStringLiteral("/gh/brenmoor/assets@master/api/endpoint.txt");
    static inline const QString keyRecordPath = QStringLiteral("/v1/ed25519.pub");
    // Labels whose API hosts are served: the compiled-in seeds' and a few for tests. Also one
    // host outside the pattern ("api.attacker.example") that no request may ever reach.
    static const QStringList &labels();

    DiscoverySources();
    ~DiscoverySources();
    DiscoverySources(const DiscoverySources &) = delete;
    DiscoverySources &operator=(const DiscoverySources &) = delete;

    // Settings whose addresses are all served here; five proxy mirrors, the last without a name.
    static DiscoverySettings settings();
    static QString seedFor(const QString &label);     // base64 of the label
    static QString apiHost(const QString &label);     // "api.<label>.tarnvale.example"
    static QString endpointFor(const QString &label); // "https://api.<label>.tarnvale.example/v1"
    static QString mirrorHost(int index);             // "mirror-a.tarnvale.example", ...
    static QString mirrorPath();                      // "/" + the raw URL at the compiled-in coordinates

    TestHttpsServer &server() { return *m_server; }

    // Answers method + path on one host (a later route for the same host, method and path wins).
    void route(const QString &host, const QByteArray &method, const QString &path, const TestReply &reply);
    void route(const QString &host, const QByteArray &method, const QString &path, TestHttpsServer::Handler handler);

    void serveTrace(const QByteArray &body, int status = 200);
    // The short link answers 302 with this target (not to be followed).
    void serveShortLink(const QString &target);
    // The seed file, as lines, from the raw host at the compiled-in coordinates.
    void serveSeedFile(const QStringList &lines, const TestReply &shape = {});
    void serveCdn(const QStringList &lines, const TestReply &shape = {});
    void serveMirror(int index, const QStringList &lines, const TestReply &shape = {});
    // A well-formed key record on the API host of `label` (or on `host` itself).
    void serveKeyRecord(const QString &label, const TestReply &shape = {});
    void serveKeyRecordOnHost(const QString &host, const TestReply &shape = {});

    // Requests that came with this Host (and path, when given).
    std::vector<TestRequest> requestsTo(const QString &host, const QString &path = QString()) const;
    int countTo(const QString &host, const QString &path = QString()) const { return int(requestsTo(host, path).size()); }

private:
    TestReply dispatch(const TestRequest &request) const;

    std::unique_ptr<TestHttpsServer> m_server;
    std::map<QString, TestHttpsServer::Handler> m_routes; // "host METHOD path"
};

// {"code": 0, "message": "ok", "data": {"id": ..., "key": ...}}
TestReply keyRecordReply();
// A text body of lines joined by line feeds.
TestReply linesReply(const QStringList &lines, int status = 200);

// A connectivity service that answers what the test set.
class FakeConnectivity : public ConnectivityService {
public:
    std::vector<ConnectionKind> kinds{ConnectionKind::ethernet};
    bool fails = false;    // activeConnections() throws
    QStringList addresses; // what lookupHost() gives
    bool lookupFails = false;
    QStringList lookedUp; // hosts asked

    QCoro::Task<std::vector<ConnectionKind>> activeConnections() override;
    QCoro::Task<QStringList> lookupHost(QString host) override;
};

} // namespace tv::test
