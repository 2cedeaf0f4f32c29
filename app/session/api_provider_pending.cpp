// Operations not written yet: each answers as a refused call would.
#include "session/api_provider.h"

namespace tv {

// Gives the provider's operations fixed answers without sending a request or changing a member.
// Actions answer false, loads finish at once, and queries return an empty or negative value of
// their type. Parameters are left unnamed because none is read. The asynchronous ones are still
// coroutines, so a caller awaits them in the usual way and gets its answer without any real wait.
QCoro::Task<bool> ApiProvider::login(QString, QString, std::optional<QString>, std::optional<QString>, LoginErrorTexts) { co_return false; }
QCoro::Task<bool> ApiProvider::sendRegistrationCode(QString, QString) { co_return false; }
QCoro::Task<bool> ApiProvider::registerAccount(std::optional<QString>, QString, std::optional<QString>, std::optional<QString>, std::optional<QString>) { co_return false; }
QCoro::Task<bool> ApiProvider::createGuestAccountSilently() { co_return false; }
// Callers receive an object with both keys present; the null message says that there is no text to
// show.
QCoro::Task<Json> ApiProvider::sendPasswordResetCode(QString, QString) { co_return Json{{"success", false}, {"message", nullptr}}; }
QCoro::Task<bool> ApiProvider::resetPassword(QString, QString, QString) { co_return false; }
QCoro::Task<Json> ApiProvider::sendAccountDeletionCode(QString) { co_return Json{{"success", false}, {"message", nullptr}}; }
QCoro::Task<bool> ApiProvider::deleteAccount(QString, QString) { co_return false; }
QCoro::Task<bool> ApiProvider::deleteUsernameAccount(QString) { co_return false; }
QCoro::Task<bool> ApiProvider::checkAuth(bool) { co_return false; }
// The co_return is needed even with nothing to return: without it the body would be an ordinary
// function that ends without giving back its Task.
QCoro::Task<void> ApiProvider::refreshSession() { co_return; }
QCoro::Task<void> ApiProvider::loadAuthData(bool) { co_return; }
QCoro::Task<void> ApiProvider::refreshMembership() { co_return; }
// A plain void function, not a coroutine, so an empty body is enough.
void ApiProvider::restoreCachedMembership() {}
QCoro::Task<void> ApiProvider::applyMembership(Json) { co_return; }
// Returns the current flag unchanged, so a caller comparing it with m_overQuota afterwards sees no
// crossing of the quota.
bool ApiProvider::applyUsage(const std::optional<Json> &) { return m_overQuota; }
bool ApiProvider::isCountryRestricted(const QString &) const { return false; }
bool ApiProvider::isMember() const { return false; }
std::optional<QString> ApiProvider::membershipExpiresAt() const { return std::nullopt; }
// Agrees with membershipExpiresAt, which has no date to give: no known expiry counts as expired.
bool ApiProvider::isMembershipExpired() const { return true; }
bool ApiProvider::isCachedMembershipExpired() const { return true; }
// An absent value, not an empty text, marks that there is no configuration.
QCoro::Task<std::optional<QString>> ApiProvider::getConnectionConfig() { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> ApiProvider::fetchConnectionConfig(bool, bool) { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> ApiProvider::refreshConnectionConfig() { co_return std::nullopt; }
QCoro::Task<void> ApiProvider::saveConnectionConfig(QString) { co_return; }
QCoro::Task<void> ApiProvider::loadProducts(bool) { co_return; }
QCoro::Task<void> ApiProvider::loadShopData() { co_return; }
QCoro::Task<bool> ApiProvider::claimBonus(QString) { co_return false; }
QCoro::Task<void> ApiProvider::loadBonuses(bool) { co_return; }
QCoro::Task<void> ApiProvider::loadServers() { co_return; }
void ApiProvider::selectZone(const QString &) {}
void ApiProvider::setSelectedZoneLabel(const QString &) {}
QCoro::Task<void> ApiProvider::loadReferralRule() { co_return; }
QCoro::Task<void> ApiProvider::loadReferralRules() { co_return; }
QCoro::Task<void> ApiProvider::prefetchRule() { co_return; }
QCoro::Task<void> ApiProvider::loadDevices() { co_return; }
QCoro::Task<bool> ApiProvider::removeDevice(QString) { co_return false; }
QCoro::Task<void> ApiProvider::loadOrders() { co_return; }
QCoro::Task<bool> ApiProvider::cancelOrder(QString) { co_return false; }
QCoro::Task<void> ApiProvider::loadWallet() { co_return; }
QCoro::Task<void> ApiProvider::loadReferralCode() { co_return; }
QCoro::Task<void> ApiProvider::loadReferralStats() { co_return; }
QCoro::Task<void> ApiProvider::loadCommissions(bool) { co_return; }
QCoro::Task<void> ApiProvider::loadDownline() { co_return; }
QCoro::Task<bool> ApiProvider::loadNotices() { co_return false; }
QCoro::Task<bool> ApiProvider::markNoticeRead(QString) { co_return false; }
QCoro::Task<bool> ApiProvider::markAllNoticesRead() { co_return false; }
QCoro::Task<bool> ApiProvider::refreshUnreadNoticeCount() { co_return false; }
QCoro::Task<bool> ApiProvider::publishNotice(QString, QString) { co_return false; }
// An empty array lets a caller loop over the tickets without a special case.
QCoro::Task<Json> ApiProvider::loadSupportTickets() { co_return Json::array(); }
// A null value, unlike the objects with a "success" key that some other operations return; a
// caller must check the type before looking up keys.
QCoro::Task<Json> ApiProvider::submitSupportTicket(QString, QString) { co_return Json(); }
// Only "success" is present here, with no "message" key, so reading a message needs a default.
QCoro::Task<Json> ApiProvider::replyToTicket(std::int64_t, QString) { co_return Json{{"success", false}}; }
// No value means no rating is known, which stays distinct from a rating of 0.
QCoro::Task<std::optional<std::int64_t>> ApiProvider::loadRating() { co_return std::nullopt; }
QCoro::Task<bool> ApiProvider::submitRating(std::int64_t) { co_return false; }
// Like loadSupportTickets, answers with an empty array and not with null.
QCoro::Task<Json> ApiProvider::syncLegalDocuments() { co_return Json::array(); }

} // namespace tv
