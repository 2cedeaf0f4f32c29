#pragma once
// Whether a node can be reached: a TCP connect (timed), then, with a server name, a TLS
// handshake checked against the system's trust store. No data is sent.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QList>
#include <QString>

#include "connection/nodes/probe_signals.h"
#include "core/clock.h"

class QSslCertificate;

namespace tv {

struct ProbeOutcome {
    std::optional<int> latencyMs; // TCP connect time
    std::optional<bool> tlsOk;    // none: no handshake attempted
    std::optional<QString> error; // "tcp_error", "tcp_timeout", "tls_error", "tls_timeout", "aborted"

    bool operator==(const ProbeOutcome &) const = default;
};

struct NodeProbeLimits {
    static constexpr Millis connect = std::chrono::seconds(3);
    static constexpr Millis handshake = std::chrono::seconds(4);
};

// Never throws; every failure is in `error`. A test host rewrite (shared_http_client.h) sends
// the connection to its local address and port; the server name stays the host's.
QCoro::Task<ProbeOutcome> probeNodeEndpoint(QString host, std::int64_t port, std::shared_ptr<ProbeAbortSignal> signal,
                                            std::vector<std::string> alpn, std::optional<QString> serverName,
                                            Millis connectLimit = NodeProbeLimits::connect);

// Certificates trusted in addition to the system's (tests trust their own authority).
void setNodeProbeExtraCertificates(const QList<QSslCertificate> &certificates);

} // namespace tv
