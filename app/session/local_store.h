#pragma once
// The user's settings and the App's persisted caches: loaded once from the preferences at
// start-up, then changed only through the setters and the account wipe. Every change notifies
// (changed()) before it is written; a write that fails is logged and the new value stays for
// this run. The account wipe that fails stays due: it goes with the next write that succeeds,
// and a start that finds it still due wipes again before anything is shown.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// moc cannot parse the coroutine headers; it does not need them.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#include "core/clock.h"
#endif

#include "core/instant.h"
#include "core/json.h"
#include "l10n/locale_id.h"
#include "session/account_state.h"

namespace tv {

class PreferencesStore;

// "zh_SG" -> language "zh", country "SG"; "fil" -> language only; parts after the second are
// ignored.
LocaleId parseLanguageSetting(const QString &tag);
// A legal document lacks its "user_agreement" or "privacy_policy" (absent or blank).
bool isLegalDocumentIncomplete(const Json &document);

class LocalStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the local store")

    Q_PROPERTY(QString themeMode READ themeModeName NOTIFY changed)
    Q_PROPERTY(bool hasThemePreference READ hasThemePreference NOTIFY changed)
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY changed)
    Q_PROPERTY(QString appLocale READ appLocaleTag NOTIFY changed)
    Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
    Q_PROPERTY(int serviceLogTapCount READ serviceLogTapCount NOTIFY changed)
    Q_PROPERTY(bool showServiceLogs READ showServiceLogs NOTIFY changed)
    Q_PROPERTY(bool routeModeGlobal READ isGlobalRouteMode NOTIFY changed)
    Q_PROPERTY(QString selectedZone READ selectedZoneText NOTIFY changed)
    Q_PROPERTY(bool hasCachedMembership READ hasCachedMembership NOTIFY changed)
    Q_PROPERTY(bool isReady READ isReady NOTIFY changed)

public:
    enum class ThemeMode { Light, Dark, System };
    Q_ENUM(ThemeMode)

    // Durations, so tests can shrink them.
    static constexpr Millis serviceLogTapWindow{2000};
    static constexpr int serviceLogTapsToSwitchOn = 5;
    static constexpr std::int64_t encodedConfigMaxAgeMs = 86'400'000;

    // The desktop's darkness, for the "system" theme. The UI theme supplies it when the library
    // loads (session code includes no UI); without one the desktop counts as light.
    struct SystemDarkness {
        std::function<bool()> isDark;
        // Calls back, while the receiver lives, whenever the darkness may have changed.
        std::function<void(QObject *receiver, std::function<void()> changed)> watch;
    };
    static void setSystemDarkness(SystemDarkness source);

    // What the store reads from outside; empty members take the real ones.
    struct Environment {
        // The opened preferences; none: the process-wide shared preferences.
        std::shared_ptr<PreferencesStore> preferences;
        std::function<QString()> appVersion;
        std::function<Json()> deviceDescriptor;
        // Receives the route mode at load and on every change (the API client's flag).
        std::function<void(bool global)> routeModeSink;
    };

    explicit LocalStore(QObject *parent = nullptr);
    explicit LocalStore(Environment environment, QObject *parent = nullptr);
    ~LocalStore() override;

    // --- readers ---
    ThemeMode themeMode() const { return m_themeMode; }
    QString themeModeName() const; // "light", "dark" or "system"
    bool hasThemePreference() const { return m_hasThemePreference; }
    // Dark, or system while the platform is dark.
    bool isDarkMode() const;
    const std::optional<LocaleId> &appLocale() const { return m_appLocale; }
    QString appLocaleTag() const; // "zh_SG", or empty for none
    // The chosen locale, else the system's: canonical language, "_" and country when there is one.
    QString localeTag() const;
    const QString &appVersion() const { return m_appVersion; }
    QString versionLabel() const; // "v1.2.3", or empty
    int serviceLogTapCount() const { return m_serviceLogTapCount; }
    bool showServiceLogs() const { return m_showServiceLogs; }
    bool isGlobalRouteMode() const { return m_routeModeGlobal; }
    const std::optional<Json> &deviceDescriptor() const { return m_deviceDescriptor; }
    bool isReady() const { return m_ready.isCompleted(); }
    // The preferences it loaded from (none before the load): other parts keep their own keys there.
    std::shared_ptr<PreferencesStore> preferences() const { return m_prefs; }
    // Completes once the initial load has finished.
    QCoro::Task<void> ready() const { return m_ready.wait(); }

    const std::optional<QString> &encodedConfig() const { return m_encodedConfig; }
    const std::optional<Instant> &encodedConfigSavedAt() const { return m_encodedConfigSavedAt; }
    // None or empty, never saved, or saved more than 24 hours ago.
    bool isEncodedConfigStale() const;
    const std::optional<Json> &serverList() const { return m_serverList; }
    const std::optional<QString> &selectedZone() const { return m_selectedZone; }
    QString selectedZoneText() const { return m_selectedZone.value_or(QString()); }
    const std::optional<QString> &membershipExpiresAt() const { return m_membershipExpiresAt; }
    const std::optional<Json> &cachedMembership() const { return m_cachedMembership; }
    bool hasCachedMembership() const { return m_cachedMembership.has_value(); }
    // No expiry, an unreadable one, or one that has passed. A zone-less expiry is UTC.
    bool isMembershipExpired() const;
    const std::optional<Json> &cachedProducts() const { return m_cachedProducts; }
    const std::optional<Json> &cachedBonuses() const { return m_cachedBonuses; }
    const std::optional<Json> &cachedReferralRules() const { return m_cachedReferralRules; }
    const std::optional<Json> &cachedDownline() const { return m_cachedDownline; }
    const std::optional<Json> &cachedCommissionStats() const { return m_cachedCommissionStats; }
    const std::optional<Json> &cachedCommissionHistory() const { return m_cachedCommissionHistory; }
    const std::optional<Json> &cachedReferralStats() const { return m_cachedReferralStats; }
    const std::optional<Json> &cachedSupportTickets() const { return m_cachedSupportTickets; }
    // A copy: ticket id -> update-time text last seen.
    std::map<QString, QString> ticketLastSeen() const { return m_ticketLastSeen; }

    // --- setters: field, notify, write (the language: write first) ---
    Q_INVOKABLE void setThemeMode(tv::LocalStore::ThemeMode mode);
    Q_INVOKABLE void toggleDarkMode();
    // An empty tag follows the system. False when it could not be written (nothing changes then).
    Q_INVOKABLE bool setAppLanguage(const QString &tag);
    Q_INVOKABLE void registerServiceLogTap();
    Q_INVOKABLE void setGlobalRouteMode(bool global);
    void saveConnectionConfig(const QString &encoded);
    void clearCachedConfig();
    void saveServerList(Json servers);
    // Empty: automatic.
    Q_INVOKABLE void setSelectedZone(const QString &zone);
    void saveMembership(Json membership);
    void clearMembership();
    void saveProducts(Json products);
    void saveBonuses(Json bonuses);
    void saveReferralRules(Json rules);
    void saveDownline(Json downline);
    void saveCommissionStats(Json stats);
    void saveCommissionHistory(Json history);
    void saveReferralStats(Json stats);
    void saveSupportTickets(Json tickets);
    // Keeps the map entries; refuses (false) an empty or incomplete set.
    bool saveLegalDocuments(const Json &documents);
    std::optional<Json> loadLegalDocuments() const;
    Q_INVOKABLE void markTicketSeen(const QString &ticketId, const QString &updatedAt);
    // Logout and account deletion: every account-scoped cache and field goes (the store's pieces
    // of the account state); language, theme, route mode and the service-log tap count stay.
    Q_INVOKABLE void clearAccountData();

signals:
    void changed();
    // After changed(), when what changed is one of the user's settings or marks a screen shows:
    // the theme, the language, the route mode, the service-log taps, the zone, the support
    // tickets kept and their read marks (the caches of the account's areas are their holders').
    void settingsChanged();

private:
    enum class Shown { Cache, Settings };
    QCoro::Task<void> init();
    void loadAll();
    void notify(Shown shown = Shown::Cache)
    {
        emit changed();
        if (shown == Shown::Settings)
            emit settingsChanged();
    }
    // Runs one preference write; a failure is logged as "Failed to persist <what>: <error>".
    bool persist(const QString &what, const std::function<void(PreferencesStore &)> &write);
    void removeKeys(const QString &what, const QStringList &keys);
    void saveJson(std::optional<Json> &field, Json value, const QString &key, const QString &what, Shown shown = Shown::Cache);
    void clearJson(std::optional<Json> &field, const QString &key, const QString &what);
    std::vector<AccountState::Piece> accountPieces();

    Environment m_env;
    std::shared_ptr<PreferencesStore> m_prefs;

    ThemeMode m_themeMode = ThemeMode::System;
    bool m_hasThemePreference = false;
    std::optional<LocaleId> m_appLocale;
    QString m_appVersion;
    int m_serviceLogTapCount = 0;
    bool m_showServiceLogs = false;
    bool m_routeModeGlobal = false;
    ScopedTimer m_serviceLogTapTimer;
    std::optional<Json> m_deviceDescriptor;
    Completion<void> m_ready;
    std::optional<QString> m_encodedConfig;
    std::optional<Instant> m_encodedConfigSavedAt;
    std::optional<Json> m_serverList;
    std::optional<QString> m_selectedZone;
    std::optional<QString> m_membershipExpiresAt;
    std::optional<Json> m_cachedMembership;
    std::optional<Json> m_cachedProducts;
    std::optional<Json> m_cachedBonuses;
    std::optional<Json> m_cachedReferralRules;
    std::optional<Json> m_cachedDownline;
    std::optional<Json> m_cachedCommissionStats;
    std::optional<Json> m_cachedCommissionHistory;
    std::optional<Json> m_cachedReferralStats;
    std::optional<Json> m_cachedSupportTickets;
    std::map<QString, QString> m_ticketLastSeen;
    AccountState::Registration m_accountState;
};

} // namespace tv
