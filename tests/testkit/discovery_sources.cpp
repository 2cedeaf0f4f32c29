/*
 * Serves the hosts of endpoint discovery from one local HTTPS server and fakes the connectivity
 * service. Construction gets a certificate for a fixed set of names and points those names at the
 * server, so a test only has to set replies. Replies are kept by host, method and path, while the
 * server's own routes know just method and path; dispatch closes the gap by reading the Host
 * header. requestsTo reads the host the same way, so routing and counting agree on where a request
 * went.
 */
#include "testkit/discovery_sources.h"

#include <stdexcept>

#include <QHostAddress>

#include "backend/shared_http_client.h"

namespace tv::test {
namespace {

// Lower-cases the Host header and drops a port, so API.tarnvale.example:8443 becomes
// api.tarnvale.example, the form routeKey uses. A value ending in ] is a bracketed IPv6 address
// without a port, whose last colon belongs to the address.
QString hostOf(const TestRequest &request)
{
    QString host = QString::fromUtf8(request.header("Host")).toLower();
    if (const int colon = host.lastIndexOf(QLatin1Char(':')); colon > 0 && !host.endsWith(QLatin1Char(']')))
        host.truncate(colon);
    return host;
}

QString routeKey(const QString &host, const QByteArray &method, const QString &path)
{
    return host.toLower() + QLatin1Char(' ') + QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Keeps the timing and headers of shape but replaces its status and body, so a test can pass a
// reply that only says how to behave. Content-Type is appended after the headers shape already
// has.
TestReply shaped(const TestReply &shape, int status, const QByteArray &body, const QByteArray &contentType)
{
    TestReply out = shape;
    out.status = status;
    out.body = body;
    out.headers = shape.headers;
    out.headers.append({"Content-Type", contentType});
    return out;
}

// Both the certificate and the host rewrites are made from these names, so a host that is to be
// served must be listed here: 6 fixed names, 5 mirrors and 9 API hosts, 20 in all.
QStringList allHosts()
{
    QStringList hosts{DiscoverySources::traceHost, DiscoverySources::shortLinkHost, DiscoverySources::rawHost,
                      DiscoverySources::cdnHost,   DiscoverySources::initialHost,   QStringLiteral("api.attacker.example")};
    for (int i = 0; i < 5; ++i)
        hosts << DiscoverySources::mirrorHost(i);
    for (const QString &label : DiscoverySources::labels())
        hosts << DiscoverySources::apiHost(label);
    return hosts;
}

} // namespace

const QStringList &DiscoverySources::labels()
{
    static const QStringList list{QStringLiteral("edge-a"), QStringLiteral("edge-b"), QStringLiteral("edge-c"),
                                  QStringLiteral("seed-1"), QStringLiteral("seed-2"), QStringLiteral("seed-3"),
                                  QStringLiteral("seed-4"), QStringLiteral("seed-5"), QStringLiteral("seed-6")};
    return list;
}

// The server has to exist before the rewrites are set, because they need its port.
DiscoverySources::DiscoverySources()
{
    const QStringList hosts = allHosts();
    const TestCertificate &certificate = TestCertificateAuthority::shared().certificateFor(hosts, {QStringLiteral("127.0.0.1")});
    m_server = std::make_unique<TestHttpsServer>(certificate);
    trustSharedTestCa();
    retireSharedHttpClient(); // the next client trusts the test authority
    for (const QString &host : hosts)
        setHostRewrite(host, QHostAddress::LocalHost, m_server->port());
}

// The body runs before m_server is destroyed, so the rewrites are gone by the time the server they
// point to goes away.
DiscoverySources::~DiscoverySources()
{
    clearHostRewrites();
    retireSharedHttpClient();
}

DiscoverySettings DiscoverySources::settings()
{
    DiscoverySettings s;
    s.initialEndpoint = QStringLiteral("https://api.tarnvale.example/v1");
    s.cdnTraceUrl = QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace");
    s.shortLinkUrl = QStringLiteral("https://bit.ly/tarnvale-endpoints");
    s.shortLinkService = QStringLiteral("Bitly");
    s.resolverProbeHost = QStringLiteral("dns.google");
    s.rawContentHost = QStringLiteral("https://raw.githubusercontent.com");
    s.seedOwner = QStringLiteral("brenmoor");
    s.cdnMirrorBase = QStringLiteral("https://cdn.jsdelivr.net");
    const char *names[] = {"Mirror A", "Mirror B", "Mirror C", "Mirror D", ""};
    for (int i = 0; i < 5; ++i)
        s.proxyMirrors.push_back({QStringLiteral("https://") + mirrorHost(i), QString::fromLatin1(names[i])});
    s.seedHostPrefix = QStringLiteral("api");
    s.seedHostParent = QStringLiteral("tarnvale.example");
    // Seeds are the encoded labels, not host names: edge-a goes in as ZWRnZS1h.
    s.fallbackSeeds =
        QStringList{seedFor(QStringLiteral("edge-a")), seedFor(QStringLiteral("edge-b")), seedFor(QStringLiteral("edge-c"))};
    return s;
}

QString DiscoverySources::seedFor(const QString &label) { return QString::fromLatin1(label.toUtf8().toBase64()); }

QString DiscoverySources::apiHost(const QString &label)
{
    return QStringLiteral("api.") + label + QStringLiteral(".tarnvale.example");
}

QString DiscoverySources::endpointFor(const QString &label)
{
    return QStringLiteral("https://") + apiHost(label) + QStringLiteral("/v1");
}

QString DiscoverySources::mirrorHost(int index)
{
    return QStringLiteral("mirror-%1.tarnvale.example").arg(QChar(char16_t(u'a' + index)));
}

// The five mirrors share this one path, so only the Host header tells them apart.
QString DiscoverySources::mirrorPath() { return QStringLiteral("/https://") + rawHost + rawPath; }

void DiscoverySources::route(const QString &host, const QByteArray &method, const QString &path, const TestReply &reply)
{
    route(host, method, path, [reply](const TestRequest &) { return reply; });
}

// m_routes tells hosts apart; the server route for a method and path is the same dispatch call
// whichever host it was set for. That lets many API hosts share /v1/ed25519.pub with different
// answers.
void DiscoverySources::route(const QString &host, const QByteArray &method, const QString &path, TestHttpsServer::Handler handler)
{
    m_routes[routeKey(host, method, path)] = std::move(handler);
    m_server->route(method, path, [this](const TestRequest &request) { return dispatch(request); });
}

TestReply DiscoverySources::dispatch(const TestRequest &request) const
{
    const auto it = m_routes.find(routeKey(hostOf(request), request.method, request.path));
    if (it == m_routes.end())
        return reply(404, {{"code", 404}, {"message", "not routed"}});
    return it->second(request);
}

void DiscoverySources::serveTrace(const QByteArray &body, int status)
{
    route(traceHost, "GET", tracePath, rawReply(status, body));
}

void DiscoverySources::serveShortLink(const QString &target)
{
    route(shortLinkHost, "GET", shortLinkPath, redirectReply(302, target));
}

void DiscoverySources::serveSeedFile(const QStringList &lines, const TestReply &shape)
{
    route(rawHost, "GET", rawPath,
          shaped(shape, shape.status, lines.join(QLatin1Char('\n')).toUtf8(), "text/plain; charset=utf-8"));
}

void DiscoverySources::serveCdn(const QStringList &lines, const TestReply &shape)
{
    route(cdnHost, "GET", cdnPath,
          shaped(shape, shape.status, lines.join(QLatin1Char('\n')).toUtf8(), "text/plain; charset=utf-8"));
}

void DiscoverySources::serveMirror(int index, const QStringList &lines, const TestReply &shape)
{
    route(mirrorHost(index), "GET", mirrorPath(),
          shaped(shape, shape.status, lines.join(QLatin1Char('\n')).toUtf8(), "text/plain; charset=utf-8"));
}

void DiscoverySources::serveKeyRecord(const QString &label, const TestReply &shape)
{
    serveKeyRecordOnHost(apiHost(label), shape);
}

// Takes only the delay, hold and hang of shape; status and body stay those of keyRecordReply, so a
// failing record needs route instead.
void DiscoverySources::serveKeyRecordOnHost(const QString &host, const TestReply &shape)
{
    TestReply out = keyRecordReply();
    out.delayMs = shape.delayMs;
    out.hold = shape.hold;
    out.hang = shape.hang;
    route(host, "GET", keyRecordPath, out);
}

std::vector<TestRequest> DiscoverySources::requestsTo(const QString &host, const QString &path) const
{
    std::vector<TestRequest> out;
    for (const auto &request : m_server->requests()) {
        // An empty path matches every path, and the result keeps the order of the server's list.
        if (hostOf(request) == host.toLower() && (path.isEmpty() || request.path == path))
            out.push_back(request);
    }
    return out;
}

TestReply keyRecordReply()
{
    return reply(200, {{"code", 0}, {"message", "ok"}, {"data", {{"id", "k1"}, {"key", "MCowBQYDK2VwAyEA"}}}});
}

TestReply linesReply(const QStringList &lines, int status) { return rawReply(status, lines.join(QLatin1Char('\n')).toUtf8()); }

// The exception is raised inside the coroutine, so the caller meets it when awaiting the task, not
// at the call.
QCoro::Task<std::vector<ConnectionKind>> FakeConnectivity::activeConnections()
{
    if (fails)
        throw std::runtime_error("connectivity service unavailable");
    const auto answer = kinds; // a copy: co_return would move from the member
    co_return answer;
}

QCoro::Task<QStringList> FakeConnectivity::lookupHost(QString host)
{
    // Noted before the failure check, so failed lookups are in lookedUp as well.
    lookedUp << host;
    if (lookupFails)
        throw std::runtime_error("lookup failed");
    const auto answer = addresses;
    co_return answer;
}

} // namespace tv::test
