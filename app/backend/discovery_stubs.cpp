// Placeholder bodies until discovery, seeds and the start-up batch are in place.
#include "backend/api_client.h"
#include "backend/network_manager.h"

namespace tv {

// The co_return is what makes the body a coroutine; without it the function would have to build
// and return a task itself. No member is changed.
QCoro::Task<void> NetworkManager::discover(Probe) { co_return; }
// False reports that no cached endpoint answered, and no probe is sent.
QCoro::Task<bool> NetworkManager::probeCachedFirst(Probe) { co_return false; }
QCoro::Task<std::optional<QString>> NetworkManager::detectNetworkType() { co_return std::nullopt; }
std::optional<QString> NetworkManager::endpointFromSeed(const QString &) const { return std::nullopt; }
bool NetworkManager::isValidSeed(const QString &) { return false; }
bool NetworkManager::hasValidSeed(const QString &) { return false; }
std::vector<SeedCandidate> NetworkManager::candidatesFromSeeds(const QStringList &) { return {}; }
// The candidates are taken by value and released with the coroutine frame; the empty result means
// that none was verified.
QCoro::Task<std::optional<SeedCandidate>> NetworkManager::verifyCandidates(std::vector<SeedCandidate>) { co_return std::nullopt; }
QCoro::Task<void> NetworkManager::preVerifyFallbacks() { co_return; }
std::optional<SeedCandidate> NetworkManager::preVerifiedFallback() const { return std::nullopt; }
QCoro::Task<std::optional<QString>> NetworkManager::fetchCdnTrace() { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> NetworkManager::readShortLink() { co_return std::nullopt; }
// The argument is ignored and nothing is recorded from it.
void NetworkManager::parseSeedFileUrl(const QString &) {}
QCoro::Task<std::optional<QString>> NetworkManager::fetchSeedList() { co_return std::nullopt; }
std::optional<QString> NetworkManager::sanitizeSeedPool(const QString &) { return std::nullopt; }
// False tells the caller that nothing was stored.
QCoro::Task<bool> NetworkManager::persistSeedPool(QString, bool, bool) { co_return false; }
QCoro::Task<std::optional<SeedCandidate>> NetworkManager::loadPoolCandidates() { co_return std::nullopt; }
void NetworkManager::scheduleSeedPoolRefresh() {}
QCoro::Task<void> NetworkManager::refreshSeedPool() { co_return; }
// The text comes back unchanged.
QString NetworkManager::maskAddress(const QString &text) { return text; }
std::map<QString, std::int64_t> NetworkManager::loadBootstrapMemory() { return {}; }
// Agrees with the empty map above: no endpoint is ever reported as lacking the batch route.
bool NetworkManager::isBootstrapUnsupported(const QString &) { return false; }
QCoro::Task<void> NetworkManager::rememberBootstrapUnsupported(QString) { co_return; }
QCoro::Task<void> NetworkManager::forgetBootstrapUnsupported(QString) { co_return; }
// A default BootstrapResult has endpointVerified false, so the endpoint counts as unproven, also
// when no proof was asked for.
QCoro::Task<BootstrapResult> ApiClient::bootstrap(bool) { co_return BootstrapResult{}; }

} // namespace tv
