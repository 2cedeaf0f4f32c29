#pragma once
// Every preference key of the App's backend access and session code, in one place. All but the
// connection control's four carry the product prefix.
#include <QString>

namespace tv::prefkeys {

inline constexpr const char *prefix = "brenmoor.tarnvale.v1.";

// The full key for a name after the prefix.
inline QString key(const char *name) { return QString::fromLatin1(prefix) + QString::fromLatin1(name); }

// Settings.
inline const QString appLanguage = key("app_language");
inline const QString themeMode = key("theme_mode");
inline const QString hasThemePreference = key("has_theme_preference");
inline const QString showServiceLogs = key("show_service_logs");
inline const QString routeModeGlobal = key("route_mode_global");

// Connection and account caches.
inline const QString encodedConfig = key("encoded_config");
inline const QString encodedConfigSavedAt = key("encoded_config_saved_at");
inline const QString serverList = key("server_list");
inline const QString selectedZone = key("selected_zone");
inline const QString cachedMembership = key("cached_membership");
inline const QString membershipExpiredAt = key("membership_expired_at");
inline const QString cachedProducts = key("cached_products");
inline const QString cachedBonuses = key("cached_bonuses");
inline const QString cachedReferralRules = key("cached_referral_rules");
inline const QString cachedDownlineData = key("cached_downline_data");
inline const QString cachedCommissionHistory = key("cached_commission_history");
inline const QString cachedCommissionStats = key("cached_commission_stats");
inline const QString cachedReferralStats = key("cached_referral_stats");
inline const QString cachedSupportTickets = key("cached_support_tickets");
inline const QString legalDocuments = key("legal_documents");
inline const QString legalDocumentsHash = key("legal_documents_hash");
inline const QString legalDocumentsSyncedAt = key("legal_documents_synced_at");
inline const QString supportTicketLastSeen = key("support_ticket_last_seen");
inline const QString ticketLastSeenAt = key("ticket_last_seen_at");      // only ever removed
inline const QString hasPurchasedProduct = key("has_purchased_product"); // only ever removed

// Session. The token itself is kept by TokenStore, never in the preferences file; the key is
// named here so that an old file holding it can be cleaned up.
inline const QString authToken = key("auth_token");
inline const QString authTokenTimestamp = key("auth_token_timestamp");
inline const QString currentUser = key("current_user");
inline const QString currentDeviceId = key("current_device_id");
inline const QString userDevices = key("user_devices");
inline const QString userBonusStatus = key("user_bonus_status");

// Endpoint discovery, the start-up batch and the seed pool.
inline const QString apiEndpointEncoded = key("api_endpoint_encoded");
inline const QString bootstrapUnsupported = key("bootstrap_unsupported");
inline const QString seedPoolCache = key("seed_pool_cache");
inline const QString seedPoolRefreshedAt = key("seed_pool_refreshed_at");
inline const QString appOpenCount = key("app_open_count");

// Seen notice pop-ups; "." and the user's identifier follow when one is known.
inline const QString noticePopupSeenIds = key("notice_popup_seen_ids");
inline QString noticePopupSeenIdsFor(const QString &userId)
{
    return userId.isEmpty() ? noticePopupSeenIds : noticePopupSeenIds + QLatin1Char('.') + userId;
}

// The connection control's keys, without the prefix.
inline const QString nodeSelectionBreakerUntilMs = QStringLiteral("node_selection_breaker_until_ms");
inline const QString rulesetUrlsJson = QStringLiteral("ruleset_urls_json");
inline const QString rulesetLastRefreshMs = QStringLiteral("ruleset_last_refresh_ms");
inline QString rulesetEtag(const QString &name) { return QStringLiteral("ruleset_etag_") + name; }

} // namespace tv::prefkeys
