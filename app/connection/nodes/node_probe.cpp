/*
 * Opens a direct TCP connection to a host, times it and, when a server name is given, runs a TLS
 * handshake on it. probeNodeEndpoint waits in turn on the two completions of a ProbeConnection,
 * which socket signals or clean-up settle. The callbacks share ownership of that object, so it is
 * still there if one of them runs late. Once the abort hook is registered, each return goes
 * through finish, which removes the hook and closes the socket.
 */
#include "connection/nodes/node_probe.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

#include "backend/shared_http_client.h"
#include "connection/nodes/probe_step.h"
#include "core/async.h"
#include "foundation/app_ending.h"

namespace tv {

namespace {

QList<QSslCertificate> &extraCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// The sockets of one probe and the two steps waited on. Clean-up closes everything and ends
// pending steps, so no waiting frame is left behind.
struct ProbeConnection {
    QSslSocket *socket = nullptr;
    Completion<bool> connected;
    Completion<bool> encrypted;

    void cleanup()
    {
        // Clean-up can run several times, from the abort hook, a step and finish; the null pointer
        // makes later runs skip the socket. Disconnecting comes first so that abort() raises no
        // handler, and it also frees the lambdas that keep this object alive. deleteLater avoids
        // destroying the socket inside one of its own signals.
        if (socket) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            socket->deleteLater();
            socket = nullptr;
        }
        // These also run after a successful step, so a completion has to tolerate a fail that
        // comes after its result.
        connected.fail(Exception("probe connection closed"));
        encrypted.fail(Exception("probe connection closed"));
    }
};

ProbeOutcome errorOutcome(const char *error) { return ProbeOutcome{std::nullopt, std::nullopt, QString::fromLatin1(error)}; }

} // namespace

void setNodeProbeExtraCertificates(const QList<QSslCertificate> &certificates) { extraCertificates() = certificates; }

QCoro::Task<ProbeOutcome> probeNodeEndpoint(QString host, std::int64_t port, std::shared_ptr<ProbeAbortSignal> signal,
                                            std::vector<std::string> alpn, std::optional<QString> serverName, Millis connectLimit)
{
    // The port is checked while still 64 bits wide, before the cast to quint16 could wrap it into
    // a valid number.
    if (host.isEmpty() || port < 1 || port > 65535)
        co_return errorOutcome("tcp_error");
    if (!signal)
        signal = ProbeAbortSignal::create();
    // A queued probe that comes up as the application ends connects nowhere.
    if (signal->aborted() || AppEnding::ending())
        co_return errorOutcome("aborted");

    Clock &clock = Clock::instance();
    const auto began = clock.monotonic();
    auto conn = std::make_shared<ProbeConnection>();
    const auto abortHook = signal->onAbort([conn] { conn->cleanup(); });
    const auto finish = [&](ProbeOutcome outcome) {
        signal->removeAbortCallback(abortHook);
        conn->cleanup();
        return outcome;
    };

    conn->socket = new QSslSocket();
    // An application-wide proxy would otherwise be what gets timed, not the path to the host.
    conn->socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(conn->socket, &QAbstractSocket::connected, [conn] { conn->connected.complete(true); });
    QObject::connect(conn->socket, &QSslSocket::encrypted, [conn] { conn->encrypted.complete(true); });
    QObject::connect(conn->socket, &QAbstractSocket::errorOccurred, [conn](QAbstractSocket::SocketError) {
        conn->connected.fail(Exception("connection failed"));
        conn->encrypted.fail(Exception("handshake failed"));
    });
    if (const auto rewrite = hostRewriteFor(host))
        conn->socket->connectToHost(rewrite->address, rewrite->port);
    else
        conn->socket->connectToHost(host, static_cast<quint16>(port));

    auto tcpStep = awaitProbeStep<bool>(conn->connected.wait(), connectLimit, signal, [conn](bool) { conn->cleanup(); });
    const ProbeStepResult<bool> tcp = co_await tcpStep;
    // The abort is tested first because clean-up fails the pending step, which would otherwise be
    // reported as "tcp_error".
    if (signal->aborted() || tcp.status == QStringLiteral("aborted"))
        co_return finish(errorOutcome("aborted"));
    if (tcp.status == QStringLiteral("timeout"))
        co_return finish(errorOutcome("tcp_timeout"));
    if (tcp.status || !conn->socket)
        co_return finish(errorOutcome("tcp_error"));

    // Taken before TLS starts, so the handshake does not count towards the latency.
    const int latencyMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - began).count());
    // The middle field stays empty when no handshake was attempted; false is kept for one that
    // failed.
    if (!serverName || serverName->isEmpty())
        co_return finish(ProbeOutcome{latencyMs, std::nullopt, std::nullopt});

    QSslConfiguration tls = conn->socket->sslConfiguration();
    QList<QByteArray> protocols;
    for (const auto &protocol : alpn)
        protocols.append(QByteArray::fromStdString(protocol));
    tls.setAllowedNextProtocols(protocols);
    if (!extraCertificates().isEmpty())
        tls.addCaCertificates(extraCertificates());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conn->socket->setSslConfiguration(tls);
    // The certificate is checked against the server name, not the host connected to, which may be
    // a bare address or a rewritten one. Both this and the configuration must be set before
    // encryption starts.
    conn->socket->setPeerVerifyName(*serverName);
    conn->socket->startClientEncryption();

    auto tlsStep =
        awaitProbeStep<bool>(conn->encrypted.wait(), NodeProbeLimits::handshake, signal, [conn](bool) { conn->cleanup(); });
    const ProbeStepResult<bool> handshake = co_await tlsStep;
    if (signal->aborted() || handshake.status == QStringLiteral("aborted"))
        co_return finish(errorOutcome("aborted"));
    // The TCP connect did succeed, so its time is kept beside the handshake error.
    if (handshake.status == QStringLiteral("timeout"))
        co_return finish(ProbeOutcome{latencyMs, false, QStringLiteral("tls_timeout")});
    if (handshake.status)
        co_return finish(ProbeOutcome{latencyMs, false, QStringLiteral("tls_error")});
    co_return finish(ProbeOutcome{latencyMs, true, std::nullopt});
}

} // namespace tv
