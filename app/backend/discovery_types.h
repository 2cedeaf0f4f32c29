#pragma once
// Outcomes of endpoint discovery that the request core and the sign-in screens read.
#include <optional>
#include <QString>

namespace tv {

enum class NetworkStatus { discovering, connected, offline };

enum class DiscoveryStepType { detectingNetwork, checkingPermission, testingCloudflare, testingBitly, testingGithub };

enum class DiscoveryFailureReason { serverUnreachable, noNetwork, cloudflareBlocked, bitlyBlocked, githubBlocked, unknown };

// "NetworkStatus.connected" and so on.
QString toString(NetworkStatus status);
QString toString(DiscoveryStepType step);
QString toString(DiscoveryFailureReason reason);

// Why the backend is unreachable.
struct DiscoveryFailure {
    DiscoveryFailureReason reason = DiscoveryFailureReason::unknown;
    std::optional<QString> detail;

    // "DiscoveryFailure(reason: DiscoveryFailureReason.noNetwork, detail: null)"
    QString toString() const;
    friend bool operator==(const DiscoveryFailure &, const DiscoveryFailure &) = default;
};

// One candidate endpoint derived from a seed.
struct SeedCandidate {
    QString seed;
    QString endpoint;
    friend bool operator==(const SeedCandidate &, const SeedCandidate &) = default;
};

struct BootstrapResult {
    bool endpointVerified = false;
};

} // namespace tv
