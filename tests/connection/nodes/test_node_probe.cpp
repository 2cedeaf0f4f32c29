// Node probes against local listeners: TCP reachability, TLS handshakes that pass, fail or
// hang, aborts, and steps bounded by time and abort.
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "connection/nodes/node_probe.h"
#include "connection/nodes/probe_step.h"
#include "core/clock.h"
#include "testkit/test_async.h"
#include "testkit/refusing_port.h"
#include "testkit/test_certificates.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::awaitTask;

// Accepts connections; with a certificate it answers TLS handshakes, without it stays silent.
class LocalListener : public QTcpServer {
public:
    // The certificate is borrowed and must outlive the listener. Port 0 lets the system pick a
    // free port, which port() then reports.
    explicit LocalListener(const test::TestCertificate *certificate = nullptr) : m_certificate(certificate)
    {
        listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return serverPort(); }
    // The sockets are children of the listener and are deleted with it, so these pointers must not
    // be used after that.
    std::vector<QTcpSocket *> accepted;

protected:
    // Taking the descriptor here lets the listener choose the socket type. The sockets are not
    // added to the server's pending connections, so tests have to look at `accepted` instead.
    void incomingConnection(qintptr descriptor) override
    {
        // The TCP connection succeeds, but nobody reads or answers the client's hello, so a
        // handshake hangs until its time limit or an abort.
        if (!m_certificate) {
            auto *plain = new QTcpSocket(this);
            plain->setSocketDescriptor(descriptor);
            accepted.push_back(plain);
            return;
        }
        auto *tls = new QSslSocket(this);
        tls->setSocketDescriptor(descriptor);
        // All of this must be set before the encryption starts, as the handshake uses the
        // configuration it finds then. VerifyNone means that no certificate is asked of the
        // client.
        QSslConfiguration config = tls->sslConfiguration();
        config.setLocalCertificate(m_certificate->certificate);
        config.setPrivateKey(m_certificate->key);
        config.setAllowedNextProtocols({"h2", "http/1.1"});
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->setSslConfiguration(config);
        tls->startServerEncryption();
        accepted.push_back(tls);
    }

private:
    const test::TestCertificate *m_certificate;
};

// Gives each test its own virtual clock and abort signal, so an abort in one test cannot reach
// another.
class NodeProbeTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override
    {
        // The extra certificates outlast a test, so they are cleared here. The event loop then
        // gets a turn while the virtual clock is still installed, and only after that is the clock
        // taken away.
        setNodeProbeExtraCertificates({});
        test::waitUntil([] { return false; }, 0);
        Clock::setInstance(nullptr);
    }
    ProbeOutcome probe(quint16 port, std::optional<QString> serverName, std::vector<std::string> alpn = {})
    {
        return awaitTask(probeNodeEndpoint("127.0.0.1", port, signal, std::move(alpn), std::move(serverName)));
    }

    VirtualClock clock;
    std::shared_ptr<ProbeAbortSignal> signal = ProbeAbortSignal::create();
};

TEST_F(NodeProbeTest, TargetsThatCannotBeDialledFailWithoutAnAttempt)
{
    // The port is 64 bits wide so that values out of range arrive unchanged. Cut to 16 bits, 70000
    // would become 4464, a port that could be dialled.
    struct Case {
        QString host;
        std::int64_t port;
    };
    for (const Case &c :
         {Case{"127.0.0.1", 0}, Case{"127.0.0.1", -1}, Case{"127.0.0.1", 65536}, Case{"127.0.0.1", 70000}, Case{"", 443}}) {
        // Settled before the event loop runs: no connection was begun.
        auto task = probeNodeEndpoint(c.host, c.port, signal, {}, std::nullopt);
        EXPECT_EQ(awaitTask(std::move(task), 0).error, QStringLiteral("tcp_error")) << c.host.toStdString() << c.port;
    }
}

TEST_F(NodeProbeTest, ReachableTcpWithoutServerNameGivesItsConnectTime)
{
    // Without a server name there is no handshake, so the TLS field stays empty rather than false,
    // and a silent listener is enough.
    LocalListener listener;
    const ProbeOutcome outcome = probe(listener.port(), std::nullopt);
    EXPECT_EQ(outcome, (ProbeOutcome{0, std::nullopt, std::nullopt})); // virtual time stood still
    // The probe may finish before the listener's side has handled the connection, so this is
    // waited for.
    EXPECT_TRUE(test::waitUntil([&] { return listener.accepted.size() == 1; }));
}

TEST_F(NodeProbeTest, ClosedPortIsATcpError)
{
    test::RefusingPort gone;
    EXPECT_EQ(probe(gone.port(), std::nullopt), (ProbeOutcome{std::nullopt, std::nullopt, "tcp_error"}));
}

TEST_F(NodeProbeTest, HandshakeCheckedAgainstTrustWithServerNameAndAlpn)
{
    auto &shared = test::TestCertificateAuthority::shared();
    // The same server is probed three times. First the trust changes, then the name, so each
    // failure has a single cause. The connect time is kept even when the handshake fails.
    LocalListener trustedServer(&shared.localhostCertificate());
    // Without the test authority only the system's trust store applies: a TLS error.
    EXPECT_EQ(probe(trustedServer.port(), "localhost"), (ProbeOutcome{0, false, "tls_error"}));

    setNodeProbeExtraCertificates({shared.caCertificate()});
    EXPECT_EQ(probe(trustedServer.port(), "localhost", {"h2"}), (ProbeOutcome{0, true, std::nullopt}));
    // The name is verified, not just the chain.
    EXPECT_EQ(probe(trustedServer.port(), "other.example"), (ProbeOutcome{0, false, "tls_error"}));
}

TEST_F(NodeProbeTest, SelfSignedServerGivesATlsError)
{
    // This certificate is for the right name but comes from an authority that is not among the
    // trusted ones. The failure is therefore due to the chain, not the name.
    test::TestCertificateAuthority untrusted("Nobody trusts this");
    LocalListener server(&untrusted.localhostCertificate());
    setNodeProbeExtraCertificates({test::TestCertificateAuthority::shared().caCertificate()});
    EXPECT_EQ(probe(server.port(), "localhost"), (ProbeOutcome{0, false, "tls_error"}));
}

TEST_F(NodeProbeTest, SilentListenerTimesOutTheHandshakeAfterFourSeconds)
{
    LocalListener silent;
    bool done = false;
    ProbeOutcome outcome;
    // The coroutine uses its captures through the lambda object, so `run` has to stay alive until
    // the task is done. The `done` flag lets the test look at the state without blocking on the
    // task.
    auto run = [&]() -> QCoro::Task<void> {
        auto task = probeNodeEndpoint("127.0.0.1", silent.port(), signal, {"h2", "http/1.1"}, QStringLiteral("node.example"));
        outcome = co_await task;
        done = true;
    };
    auto task = run();
    // The handshake has begun once the listener holds the client's hello.
    ASSERT_TRUE(test::waitUntil([&] { return !silent.accepted.empty() && silent.accepted[0]->bytesAvailable() > 0; }));
    // The hello names the server and offers the protocols in order.
    EXPECT_TRUE(test::waitUntil([&] {
        // peek() leaves the bytes in the socket, so the check can be repeated while the hello is
        // still arriving. In the protocol list each name follows its length: 2 for "h2", 8 for
        // "http/1.1".
        const QByteArray hello = silent.accepted[0]->peek(1 << 16);
        return hello.contains("node.example") && hello.contains(QByteArray("\x02h2\x08http/1.1"));
    }));
    // One millisecond short of the limit the event loop gets a turn, so that a timeout firing too
    // early would show. The next millisecond completes the 4000.
    clock.advance(3999ms);
    test::waitUntil([] { return false; }, 0);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(outcome, (ProbeOutcome{0, false, "tls_timeout"}));
}

TEST_F(NodeProbeTest, AbortDuringTheHandshakeGivesAbortedWithoutLatency)
{
    LocalListener silent;
    bool done = false;
    ProbeOutcome outcome;
    auto run = [&]() -> QCoro::Task<void> {
        auto task = probeNodeEndpoint("127.0.0.1", silent.port(), signal, {}, QStringLiteral("localhost"));
        outcome = co_await task;
        done = true;
    };
    auto task = run();
    // Waiting for the hello makes sure that TCP is up and the abort really hits the handshake.
    ASSERT_TRUE(test::waitUntil([&] { return !silent.accepted.empty() && silent.accepted[0]->bytesAvailable() > 0; }));
    signal->abort();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The connect had already succeeded, yet its time is dropped. A handshake timeout, by
    // contrast, keeps it.
    EXPECT_EQ(outcome, (ProbeOutcome{std::nullopt, std::nullopt, "aborted"}));
    // The probe closed its side.
    EXPECT_TRUE(test::waitUntil([&] { return silent.accepted[0]->state() != QAbstractSocket::ConnectedState; }));
}

TEST_F(NodeProbeTest, StepSettlesByValueTimeoutAbortOrErrorAndHandsOnLateValues)
{
    struct Case {
        const char *name;
        std::optional<QString> status;
    };
    for (const Case &c :
         {Case{"value", std::nullopt}, Case{"timeout", "timeout"}, Case{"aborted", "aborted"}, Case{"error", "error"}}) {
        Completion<int> step;
        auto abort = ProbeAbortSignal::create();
        std::optional<int> late;
        // The race begins before any of the four events, so each one has to end a step that is
        // already being waited for. The callback takes values that come after the step was given
        // up.
        auto race = awaitProbeStep<int>(step.wait(), 3000ms, abort, [&](int v) { late = v; });
        const std::string name = c.name;
        if (name == "value")
            step.complete(5);
        else if (name == "timeout")
            clock.advance(3000ms);
        else if (name == "aborted")
            abort->abort();
        else
            step.fail(Exception("refused"));
        const ProbeStepResult<int> result = awaitTask(std::move(race));
        EXPECT_EQ(result.status, c.status) << name;
        EXPECT_EQ(result.value, name == "value" ? std::optional<int>(5) : std::nullopt) << name;
        // After a timeout or an abort the step is still open, so the 9 goes to the callback. After
        // a value or an error it is already settled, and the 9 must have no effect.
        step.complete(9); // a late value
        EXPECT_EQ(late, name == "timeout" || name == "aborted" ? std::optional<int>(9) : std::nullopt) << name;
        // The timeout's timer must be gone whichever way the step ended.
        EXPECT_EQ(clock.pendingTimers(), 0u) << name;
    }
}

} // namespace
} // namespace tv
