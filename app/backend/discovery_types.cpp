/*
 * Gives the discovery enums fixed "Type.value" texts and builds the text of a failure from them.
 * The switches have no default branch, so a compiler can warn when a new enumerator lacks its
 * case.
 */
#include "backend/discovery_types.h"

namespace tv {

QString toString(NetworkStatus status)
{
    switch (status) {
    case NetworkStatus::discovering:
        return QStringLiteral("NetworkStatus.discovering");
    case NetworkStatus::connected:
        return QStringLiteral("NetworkStatus.connected");
    case NetworkStatus::offline:
        return QStringLiteral("NetworkStatus.offline");
    }
    // Reached only by a number outside the enumerators: static_cast<NetworkStatus>(7) reads as
    // offline, not as connected.
    return QStringLiteral("NetworkStatus.offline");
}

QString toString(DiscoveryStepType step)
{
    switch (step) {
    case DiscoveryStepType::detectingNetwork:
        return QStringLiteral("DiscoveryStepType.detectingNetwork");
    case DiscoveryStepType::checkingPermission:
        return QStringLiteral("DiscoveryStepType.checkingPermission");
    case DiscoveryStepType::testingCloudflare:
        return QStringLiteral("DiscoveryStepType.testingCloudflare");
    case DiscoveryStepType::testingBitly:
        return QStringLiteral("DiscoveryStepType.testingBitly");
    case DiscoveryStepType::testingGithub:
        return QStringLiteral("DiscoveryStepType.testingGithub");
    }
    // An out-of-range step reads as the first one.
    return QStringLiteral("DiscoveryStepType.detectingNetwork");
}

QString toString(DiscoveryFailureReason reason)
{
    switch (reason) {
    case DiscoveryFailureReason::serverUnreachable:
        return QStringLiteral("DiscoveryFailureReason.serverUnreachable");
    case DiscoveryFailureReason::noNetwork:
        return QStringLiteral("DiscoveryFailureReason.noNetwork");
    case DiscoveryFailureReason::cloudflareBlocked:
        return QStringLiteral("DiscoveryFailureReason.cloudflareBlocked");
    case DiscoveryFailureReason::bitlyBlocked:
        return QStringLiteral("DiscoveryFailureReason.bitlyBlocked");
    case DiscoveryFailureReason::githubBlocked:
        return QStringLiteral("DiscoveryFailureReason.githubBlocked");
    case DiscoveryFailureReason::unknown:
        return QStringLiteral("DiscoveryFailureReason.unknown");
    }
    // An out-of-range reason gets the same text as the real enumerator `unknown`.
    return QStringLiteral("DiscoveryFailureReason.unknown");
}

QString DiscoveryFailure::toString() const
{
    // Both texts go into one arg call, which fills the places in a single pass; with two chained
    // calls a "%2" inside the first text would be replaced too. The tv:: prefix is needed because
    // the member toString hides the free functions.
    return QStringLiteral("DiscoveryFailure(reason: %1, detail: %2)")
        .arg(tv::toString(reason), detail ? *detail : QStringLiteral("null"));
}

} // namespace tv
