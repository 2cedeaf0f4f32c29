/*
 * Keeps the user's settings and cached server data in fields and mirrors them to the preferences.
 * The constructor fills the gaps in its environment and starts init(), a coroutine that obtains
 * the preferences, has loadAll() fill the fields and then completes m_ready. From then on readers
 * work on the fields, except for the legal documents, which are read from the preferences at each
 * call. Setters go through persist(), which refuses while m_prefs is still null.
 * clearAccountData() clears the pieces listed by accountPieces() within one batch, and init() runs
 * it too when an earlier wipe is still due.
 */
#include "session/local_store.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include "backend/api_client.h"
#include "backend/models/decoding.h"
#include "core/log.h"
#include "session/device_descriptor.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

namespace tv {

namespace {

// One source for the whole process, shared by every store. As a function-local static it is built
// on first use, so setSystemDarkness() may be called while a library is still initialising its
// globals. It is returned by reference so that the setter can replace it.
LocalStore::SystemDarkness &systemDarkness()
{
    static LocalStore::SystemDarkness source;
    return source;
}

enum class Shape { Object, ListOfObjects };

// All or nothing for lists: one item that is not an object rejects the whole list, while an empty
// list passes. So [] is accepted and [{"id":1}, 3] is not.
bool hasShape(const Json &value, Shape shape)
{
    if (shape == Shape::Object)
        return value.is_object();
    if (!value.is_array())
        return false;
    for (const Json &item : value)
        if (!item.is_object())
            return false;
    return true;
}

// A JSON preference of the given shape; none when absent, empty, unreadable or of another shape.
std::optional<Json> readJson(const PreferencesStore &prefs, const QString &key, Shape shape)
{
    // loadAll() assigns the result straight to a field, outside its guarded() helper, so no
    // exception may leave here; one that did would end the whole load.
    try {
        const std::optional<QString> text = prefs.getString(key);
        if (!text || text->isEmpty())
            return std::nullopt;
        Json value = parseJson(*text);
        if (!hasShape(value, shape))
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A JSON string gives its own characters without the quotes. Other kinds go through textForm(), so
// an id or a time sent as a number still comes back as text.
QString textOf(const Json &value)
{
    return value.is_string() ? toQString(value.get_ref<const std::string &>()) : toQString(textForm(value));
}

// Member `key` as text; none when absent or null.
std::optional<QString> memberText(const Json &object, const char *key)
{
    // A value that is not an object has no members, so it counts as absent instead of being an
    // error.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return textOf(*it);
}

QString errorOf(const std::exception &e) { return QString::fromStdString(e.what()); }

} // namespace

// An empty tag still splits into one empty part and gives an empty language, so callers that mean
// "no choice" must test for the empty tag themselves, as setAppLanguage() does.
LocaleId parseLanguageSetting(const QString &tag)
{
    const QStringList parts = tag.split(QLatin1Char('_'));
    LocaleId locale;
    locale.language = parts.value(0);
    if (parts.size() >= 2)
        locale.country = parts.value(1);
    return locale;
}

// A document that is not an object is incomplete too, because memberText() finds nothing in it.
// Text made only of spaces or line breaks counts as blank.
bool isLegalDocumentIncomplete(const Json &document)
{
    for (const char *key : {"user_agreement", "privacy_policy"}) {
        const std::optional<QString> text = memberText(document, key);
        if (!text || text->trimmed().isEmpty())
            return true;
    }
    return false;
}

// Set the source before building a store that should follow it: the constructor subscribes through
// watch once, while isDarkMode() asks the current source at each call.
void LocalStore::setSystemDarkness(SystemDarkness source) { systemDarkness() = std::move(source); }

LocalStore::LocalStore(QObject *parent) : LocalStore(Environment{}, parent) {}

LocalStore::LocalStore(Environment environment, QObject *parent) : QObject(parent), m_env(std::move(environment))
{
    // The callback ignores its flag and runs clearAccountData() rather than clearing single
    // pieces, so a wipe started through it also gets the one batch and the final notification.
    m_accountState = AccountState::Registration(accountPieces(), [this](bool) { clearAccountData(); });
    // The three functions are filled in before init() starts because they are later called without
    // a test, and calling an empty std::function throws.
    if (!m_env.appVersion)
        m_env.appVersion = [] { return QCoreApplication::applicationVersion(); };
    if (!m_env.deviceDescriptor)
        m_env.deviceDescriptor = [] { return collectDeviceDescriptor(); };
    if (!m_env.routeModeSink)
        m_env.routeModeSink = [](bool global) { ApiClient::instance().routeModeGlobal = global; };
    // The system brightness only matters while the theme follows the system.
    if (systemDarkness().watch)
        systemDarkness().watch(this, [this] {
            if (m_themeMode == ThemeMode::System)
                notify(Shown::Settings);
        });
    // Comes last because a QCoro task runs at once up to its first suspension. With preferences
    // supplied in the environment init() never suspends, so the store is loaded when the
    // constructor returns and the signals of the load are sent before the creator can connect to
    // them.
    fireAndForget(init(), QStringLiteral("[LocalStore] "));
}

LocalStore::~LocalStore() = default;

QCoro::Task<void> LocalStore::init()
{
    // The store may be destroyed while sharedPreferences() is awaited. The coroutine's own this
    // would then dangle, so after the await it goes by this pointer, which turns null, and leaves
    // before touching a member.
    QPointer<LocalStore> self(this);
    try {
        std::shared_ptr<PreferencesStore> prefs = m_env.preferences;
        if (!prefs)
            prefs = co_await sharedPreferences();
        if (!self)
            co_return;
        // Must be set before loadAll(), which dereferences it. From here on persist() accepts
        // writes.
        m_prefs = std::move(prefs);
        loadAll();
        // An account wipe of an earlier run never reached the file: what it held is gone before
        // anyone reads it, and the wipe is written again.
        if (m_prefs->claimDueWipe(QStringLiteral("local store")))
            clearAccountData();
    } catch (...) {
        // A failed load completes m_ready as well; otherwise whoever awaits ready() would wait
        // forever. The error is then passed on to fireAndForget().
        if (self)
            m_ready.complete();
        throw;
    }
    // Completed before the notification: isReady is a property that is read again on changed(),
    // and it has to give true by then.
    m_ready.complete();
    notify(Shown::Settings);
}

// Needs m_prefs to be set. It notifies after the version, the theme, the language and the zone, so
// bound views get those early; the caches loaded after the zone are announced by the last notify()
// in init().
void LocalStore::loadAll()
{
    const PreferencesStore &prefs = *m_prefs;
    // Each loader keeps its own failure: a damaged value leaves only its field at the default.
    auto guarded = [](const std::function<void()> &loader, const std::function<void()> &onError = {}) {
        try {
            loader();
        } catch (...) {
            // Restores the defaults where a loader may have stopped halfway through its fields.
            if (onError)
                onError();
        }
    };

    guarded([&] { m_appVersion = m_env.appVersion(); });
    notify(Shown::Settings);

    guarded(
        [&] {
            // Without this flag the stored mode is not even looked at. setThemeMode() writes both
            // keys together, so a mode counts only once it was chosen.
            m_hasThemePreference = prefs.getBool(prefkeys::hasThemePreference).value_or(false);
            if (!m_hasThemePreference) {
                m_themeMode = ThemeMode::System;
                return;
            }
            // Searches within the text instead of comparing it, so "dark" and a longer form such
            // as "ThemeMode.dark" both give Dark. Text with neither word gives System.
            if (const std::optional<QString> mode = prefs.getString(prefkeys::themeMode)) {
                if (mode->contains(QLatin1String("light")))
                    m_themeMode = ThemeMode::Light;
                else if (mode->contains(QLatin1String("dark")))
                    m_themeMode = ThemeMode::Dark;
                else
                    m_themeMode = ThemeMode::System;
            }
        },
        [&] { m_themeMode = ThemeMode::System; });
    notify(Shown::Settings);

    // With no stored tag m_appLocale stays empty, which makes localeTag() follow the system.
    guarded([&] {
        if (const std::optional<QString> tag = prefs.getString(prefkeys::appLanguage))
            m_appLocale = parseLanguageSetting(*tag);
    });
    notify(Shown::Settings);

    guarded([&] { m_deviceDescriptor = m_env.deviceDescriptor(); });
    guarded([&] { m_showServiceLogs = prefs.getBool(prefkeys::showServiceLogs).value_or(false); },
            [&] { m_showServiceLogs = false; });
    guarded([&] { m_routeModeGlobal = prefs.getBool(prefkeys::routeModeGlobal).value_or(false); },
            [&] { m_routeModeGlobal = false; });
    // The sink is told the loaded value even when it is false, so its flag agrees with the field
    // from the start. It has its own guard, so a sink that throws does not reset the field.
    guarded([&] { m_env.routeModeSink(m_routeModeGlobal); });

    // The config and its save time stand or fall together: if reading the time throws, the text
    // already taken is dropped as well. A config stored without a time is kept but counts as
    // stale.
    guarded(
        [&] {
            m_encodedConfig = prefs.getString(prefkeys::encodedConfig);
            const std::optional<qint64> savedAt = prefs.getInt(prefkeys::encodedConfigSavedAt);
            m_encodedConfigSavedAt =
                savedAt ? std::optional<Instant>(Instant::fromMillisSinceEpoch(*savedAt, true)) : std::nullopt;
        },
        [&] {
            m_encodedConfig.reset();
            m_encodedConfigSavedAt.reset();
        });

    m_serverList = readJson(prefs, prefkeys::serverList, Shape::ListOfObjects);
    guarded([&] { m_selectedZone = prefs.getString(prefkeys::selectedZone); });
    notify(Shown::Settings);
    guarded([&] { m_membershipExpiresAt = prefs.getString(prefkeys::membershipExpiredAt); });
    m_cachedMembership = readJson(prefs, prefkeys::cachedMembership, Shape::Object);
    m_cachedProducts = readJson(prefs, prefkeys::cachedProducts, Shape::ListOfObjects);
    m_cachedBonuses = readJson(prefs, prefkeys::cachedBonuses, Shape::ListOfObjects);
    m_cachedReferralRules = readJson(prefs, prefkeys::cachedReferralRules, Shape::Object);
    m_cachedDownline = readJson(prefs, prefkeys::cachedDownlineData, Shape::Object);
    m_cachedCommissionStats = readJson(prefs, prefkeys::cachedCommissionStats, Shape::Object);
    m_cachedCommissionHistory = readJson(prefs, prefkeys::cachedCommissionHistory, Shape::ListOfObjects);
    m_cachedReferralStats = readJson(prefs, prefkeys::cachedReferralStats, Shape::Object);
    m_cachedSupportTickets = readJson(prefs, prefkeys::cachedSupportTickets, Shape::ListOfObjects);

    // A value that is missing or not an object leaves the map empty. The times are kept as text
    // here and parsed only when markTicketSeen() compares them.
    m_ticketLastSeen.clear();
    if (const std::optional<Json> marks = readJson(prefs, prefkeys::supportTicketLastSeen, Shape::Object)) {
        for (auto it = marks->begin(); it != marks->end(); ++it)
            m_ticketLastSeen[toQString(it.key())] = textOf(it.value());
    }
}

// --- readers ---

QString LocalStore::themeModeName() const
{
    // setThemeMode() stores these names and loadAll() searches for them, so changing one would
    // lose the choice already stored on a user's machine.
    switch (m_themeMode) {
    case ThemeMode::Light:
        return QStringLiteral("light");
    case ThemeMode::Dark:
        return QStringLiteral("dark");
    case ThemeMode::System:
        break;
    }
    return QStringLiteral("system");
}

bool LocalStore::isDarkMode() const
{
    if (m_themeMode == ThemeMode::Dark)
        return true;
    // Both steps are needed: isDark may be unset, and calling an empty function would throw
    // instead of counting as light.
    return m_themeMode == ThemeMode::System && systemDarkness().isDark && systemDarkness().isDark();
}

QString LocalStore::appLocaleTag() const
{
    if (!m_appLocale)
        return QString();
    return m_appLocale->country.isEmpty() ? m_appLocale->language
                                          : m_appLocale->language + QLatin1Char('_') + m_appLocale->country;
}

// Differs from appLocaleTag(), which gives the chosen parts back unchanged and is empty without a
// choice: this one canonicalises the locale and falls back to the system's.
QString LocalStore::localeTag() const
{
    const LocaleId locale = (m_appLocale ? *m_appLocale : LocaleId::fromQLocale(QLocale::system())).canonical();
    return locale.country.isEmpty() ? locale.language : locale.language + QLatin1Char('_') + locale.country;
}

QString LocalStore::versionLabel() const { return m_appVersion.isEmpty() ? QString() : QStringLiteral("v") + m_appVersion; }

bool LocalStore::isEncodedConfigStale() const
{
    // A config without a known save time has no age to measure, so it is treated as too old.
    if (!m_encodedConfig || m_encodedConfig->isEmpty() || !m_encodedConfigSavedAt)
        return true;
    const std::int64_t age = Clock::instance().now().millisSinceEpoch() - m_encodedConfigSavedAt->millisSinceEpoch();
    // The limit is 86,400,000 ms. An age of exactly that is still fresh, one millisecond more is
    // stale. A future save time gives a negative age, which cannot exceed the limit.
    return age > encodedConfigMaxAgeMs; // a save time in the future (clock set back) is fresh
}

bool LocalStore::isMembershipExpired() const
{
    // Whatever fails to prove a later expiry counts as expired: no text, empty text, or text that
    // does not parse.
    if (!m_membershipExpiresAt || m_membershipExpiresAt->isEmpty())
        return true;
    try {
        Instant expiry = Instant::parseIso8601(*m_membershipExpiresAt);
        // Keeps the clock digits and changes only the zone. "2031-05-01T10:00:00" on a machine
        // eight hours ahead of UTC must mean 10:00 UTC; converting the local time would give 02:00
        // UTC.
        if (!expiry.isUtc()) // no zone given: the server means UTC
            expiry = Instant::parseIso8601(expiry.toIso8601String() + QLatin1Char('Z'));
        return Clock::instance().now() > expiry;
    } catch (...) {
        return true;
    }
}

// --- writes ---

bool LocalStore::persist(const QString &what, const std::function<void(PreferencesStore &)> &write)
{
    // Until init() has set the preferences there is nothing to write to. setAppLanguage() passes
    // this refusal on to its caller; setters that ignore the result have changed their field
    // already.
    if (!m_prefs) {
        devLog(lcSession(), QStringLiteral("Failed to persist %1: the preferences are not loaded yet").arg(what));
        return false;
    }
    try {
        // The keys of one change reach the file together, in one write.
        PreferencesStore::Batch batch(*m_prefs);
        // The commit follows only when the write function has returned. Both sit in the same try,
        // so a standard exception from either is logged and gives false.
        write(*m_prefs);
        batch.commit();
        return true;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Failed to persist %1: %2").arg(what, errorOf(e)));
        return false;
    }
}

// Drops the result of persist(): a failure is logged there, and the caller does not learn of it.
void LocalStore::removeKeys(const QString &what, const QStringList &keys)
{
    persist(what, [&](PreferencesStore &p) {
        for (const QString &key : keys)
            p.remove(key);
    });
}

void LocalStore::saveJson(std::optional<Json> &field, Json value, const QString &key, const QString &what, Shown shown)
{
    field = std::move(value);
    notify(shown);
    // Serialised from the field because value has been moved from by now.
    const std::string text = writeJson(*field);
    persist(what, [&](PreferencesStore &p) { p.setString(key, toQString(text)); });
}

// Also the clearing action of the account pieces built by stored(), so a wipe and a single clear
// take the same path.
void LocalStore::clearJson(std::optional<Json> &field, const QString &key, const QString &what)
{
    field.reset();
    notify();
    removeKeys(what, {key});
}

// --- setters ---

void LocalStore::setThemeMode(ThemeMode mode)
{
    // Choosing the mode already in force writes nothing. On a first run the mode is System, so
    // choosing System leaves hasThemePreference false.
    if (mode == m_themeMode)
        return;
    m_themeMode = mode;
    m_hasThemePreference = true;
    notify(Shown::Settings);
    // Has to follow the change of m_themeMode, which themeModeName() reads.
    const QString name = themeModeName();
    persist(QStringLiteral("theme mode"), [&](PreferencesStore &p) {
        p.setString(prefkeys::themeMode, name);
        p.setBool(prefkeys::hasThemePreference, true);
    });
}

// Goes by the chosen mode, not by isDarkMode(): Dark becomes Light, while Light and System both
// become Dark.
void LocalStore::toggleDarkMode() { setThemeMode(m_themeMode == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark); }

bool LocalStore::setAppLanguage(const QString &tag)
{
    // Written first: the chosen language only takes effect once it will survive a restart.
    const bool written = persist(QStringLiteral("app language"), [&](PreferencesStore &p) {
        if (tag.isEmpty())
            p.remove(prefkeys::appLanguage);
        else
            p.setString(prefkeys::appLanguage, tag);
    });
    if (!written)
        return false;
    // An empty tag must become "no value" and not a locale with an empty language, since
    // localeTag() falls back to the system only when there is no value.
    m_appLocale = tag.isEmpty() ? std::nullopt : std::optional<LocaleId>(parseLanguageSetting(tag));
    notify(Shown::Settings);
    return true;
}

// Counts taps towards the hidden service-log panel. Each tap starts the 2000 ms timer anew, and
// when it fires the count returns to 0. Taps one to four only notify; the fifth passes the check,
// switches the panel on and stores that.
void LocalStore::registerServiceLogTap()
{
    // Once the panel is on, further taps change neither the count nor the timer.
    if (m_showServiceLogs)
        return;
    const QPointer<LocalStore> self(this);
    m_serviceLogTapTimer.start(serviceLogTapWindow, [self] {
        if (!self)
            return;
        self->m_serviceLogTapCount = 0;
        self->notify(Shown::Settings);
    });
    ++m_serviceLogTapCount;
    if (m_serviceLogTapCount < serviceLogTapsToSwitchOn) {
        notify(Shown::Settings);
        return;
    }
    m_showServiceLogs = true;
    // Left running, the timer would still fire and set the count to 0 after the switch. Cancelled,
    // it leaves the count at five.
    m_serviceLogTapTimer.cancel();
    notify(Shown::Settings);
    persist(QStringLiteral("service log switch"), [](PreferencesStore &p) { p.setBool(prefkeys::showServiceLogs, true); });
}

void LocalStore::setGlobalRouteMode(bool global)
{
    if (global == m_routeModeGlobal)
        return;
    m_routeModeGlobal = global;
    // The sink hears of the new mode before the notification, so a request sent by a listener
    // already goes by it.
    m_env.routeModeSink(global);
    notify(Shown::Settings);
    if (!m_prefs)
        return;
    try {
        m_prefs->setBool(prefkeys::routeModeGlobal, global);
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Failed to persist route mode: ") + errorOf(e));
    }
}

// Saving the same text again does not renew its age. A config first saved at 09:00 and saved
// unchanged at 15:00 still goes stale after 09:00 the next day; different text starts a new
// period.
void LocalStore::saveConnectionConfig(const QString &encoded)
{
    const bool repeat = m_encodedConfig == encoded && m_encodedConfigSavedAt.has_value();
    m_encodedConfig = encoded;
    if (!repeat)
        m_encodedConfigSavedAt = Clock::instance().now().toUtc();
    notify();
    // Has a value on both paths: a repeat requires one, and otherwise it was set just above.
    const qint64 savedAt = m_encodedConfigSavedAt->millisSinceEpoch();
    persist(QStringLiteral("connection config"), [&](PreferencesStore &p) {
        p.setString(prefkeys::encodedConfig, encoded);
        if (!repeat)
            p.setInt(prefkeys::encodedConfigSavedAt, savedAt);
    });
}

void LocalStore::clearCachedConfig()
{
    m_encodedConfig.reset();
    m_encodedConfigSavedAt.reset();
    notify();
    removeKeys(QStringLiteral("connection config"), {prefkeys::encodedConfig, prefkeys::encodedConfigSavedAt});
}

// The shape is not checked on saving, but loadAll() takes back only a list of objects, so a value
// of another shape would be gone after a restart. The same holds for products, bonuses, commission
// history and support tickets.
void LocalStore::saveServerList(Json servers)
{
    saveJson(m_serverList, std::move(servers), prefkeys::serverList, QStringLiteral("server list"));
}

void LocalStore::setSelectedZone(const QString &zone)
{
    // Empty text becomes "none" in the field, and its key is removed below, so a restart finds the
    // same state. The account wipe clears the zone through this path as well.
    m_selectedZone = zone.isEmpty() ? std::nullopt : std::optional<QString>(zone);
    notify(Shown::Settings);
    persist(QStringLiteral("selected zone"), [&](PreferencesStore &p) {
        if (zone.isEmpty())
            p.remove(prefkeys::selectedZone);
        else
            p.setString(prefkeys::selectedZone, zone);
    });
}

void LocalStore::saveMembership(Json membership)
{
    // Read before the membership is moved away below. A membership without an expiry, or with an
    // empty one, leaves the earlier expiry in place.
    if (const std::optional<QString> expiry = memberText(membership, "expired_at"); expiry && !expiry->isEmpty())
        m_membershipExpiresAt = expiry;
    m_cachedMembership = std::move(membership);
    notify();
    const QString text = toQString(writeJson(*m_cachedMembership));
    // Taken from the field and not from the new membership, so an expiry kept from an earlier save
    // is written again along with it.
    const std::optional<QString> expiry = m_membershipExpiresAt;
    persist(QStringLiteral("membership"), [&](PreferencesStore &p) {
        p.setString(prefkeys::cachedMembership, text);
        if (expiry && !expiry->isEmpty())
            p.setString(prefkeys::membershipExpiredAt, *expiry);
    });
}

// The expiry goes with the membership, after which isMembershipExpired() gives true.
void LocalStore::clearMembership()
{
    m_cachedMembership.reset();
    m_membershipExpiresAt.reset();
    notify();
    removeKeys(QStringLiteral("membership"), {prefkeys::cachedMembership, prefkeys::membershipExpiredAt});
}

void LocalStore::saveProducts(Json products)
{
    saveJson(m_cachedProducts, std::move(products), prefkeys::cachedProducts, QStringLiteral("products"));
}

void LocalStore::saveBonuses(Json bonuses)
{
    saveJson(m_cachedBonuses, std::move(bonuses), prefkeys::cachedBonuses, QStringLiteral("bonuses"));
}

// Read back by loadAll() only as a single object, as are the downline, the commission stats and
// the referral stats.
void LocalStore::saveReferralRules(Json rules)
{
    saveJson(m_cachedReferralRules, std::move(rules), prefkeys::cachedReferralRules, QStringLiteral("referral rules"));
}

void LocalStore::saveDownline(Json downline)
{
    saveJson(m_cachedDownline, std::move(downline), prefkeys::cachedDownlineData, QStringLiteral("downline"));
}

void LocalStore::saveCommissionStats(Json stats)
{
    saveJson(m_cachedCommissionStats, std::move(stats), prefkeys::cachedCommissionStats, QStringLiteral("commission stats"));
}

void LocalStore::saveCommissionHistory(Json history)
{
    saveJson(m_cachedCommissionHistory, std::move(history), prefkeys::cachedCommissionHistory,
             QStringLiteral("commission history"));
}

void LocalStore::saveReferralStats(Json stats)
{
    saveJson(m_cachedReferralStats, std::move(stats), prefkeys::cachedReferralStats, QStringLiteral("referral stats"));
}

void LocalStore::saveSupportTickets(Json tickets)
{
    // Unlike the other caches saved this way, tickets also raise settingsChanged(), so a screen
    // that listens to that signal alone still learns of new ones.
    saveJson(m_cachedSupportTickets, std::move(tickets), prefkeys::cachedSupportTickets, QStringLiteral("support tickets"),
             Shown::Settings);
}

// Replaces the stored set as a whole or not at all. Entries that are not objects are dropped first
// and do not count against the set; after that one incomplete document refuses all of them, and
// the set stored earlier stays.
bool LocalStore::saveLegalDocuments(const Json &documents)
{
    try {
        Json kept = Json::array();
        if (documents.is_array())
            for (const Json &document : documents)
                if (document.is_object())
                    kept.push_back(document);
        // An empty set counts as incomplete, which also guarantees that kept.front() exists
        // further down.
        bool incomplete = kept.empty();
        for (const Json &document : kept)
            incomplete = incomplete || isLegalDocumentIncomplete(document);
        if (incomplete) {
            devLog(lcSession(), QStringLiteral("Refusing to cache incomplete legal documents"));
            return false;
        }
        if (!m_prefs)
            throw Exception("the preferences are not loaded yet");
        // Documents, hash and sync time go in one batch, so the stored hash and time belong to the
        // stored documents.
        PreferencesStore::Batch batch(*m_prefs);
        m_prefs->setString(prefkeys::legalDocuments, toQString(writeJson(kept)));
        // The first document's hash stands for the whole set. When it has none, the old hash is
        // removed so that it cannot be taken for the hash of the new documents.
        const QString hash = memberText(kept.front(), "hash").value_or(QString()).trimmed();
        if (hash.isEmpty())
            m_prefs->remove(prefkeys::legalDocumentsHash);
        else
            m_prefs->setString(prefkeys::legalDocumentsHash, hash);
        m_prefs->setInt(prefkeys::legalDocumentsSyncedAt, Clock::instance().now().millisSinceEpoch());
        batch.commit();
        return true;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Failed to save legal documents: ") + errorOf(e));
        return false;
    }
}

// There is no field behind this, so each call parses the stored text again, and the account wipe
// only has to remove the keys.
std::optional<Json> LocalStore::loadLegalDocuments() const
{
    try {
        if (!m_prefs)
            return std::nullopt;
        const std::optional<QString> text = m_prefs->getString(prefkeys::legalDocuments);
        if (!text || text->isEmpty())
            return std::nullopt;
        const Json value = parseJson(*text);
        if (!value.is_array())
            return std::nullopt;
        // Drops entries that are not objects. If none is left the result is an empty array, not
        // "none", so callers have to handle both.
        Json documents = Json::array();
        for (const Json &document : value)
            if (document.is_object())
                documents.push_back(document);
        return documents;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Failed to load legal documents: ") + errorOf(e));
        return std::nullopt;
    }
}

void LocalStore::markTicketSeen(const QString &ticketId, const QString &updatedAt)
{
    if (ticketId.isEmpty() || updatedAt.isEmpty())
        return;
    // A time that cannot be parsed is ignored here, so it never replaces a mark that can be
    // compared.
    const std::optional<Instant> seen = parseServerTimeOrNull(updatedAt);
    if (!seen)
        return;
    const auto it = m_ticketLastSeen.find(ticketId);
    const std::optional<Instant> before = it == m_ticketLastSeen.end() ? std::nullopt : parseServerTimeOrNull(it->second);
    // A mark only moves forward, and the comparison is between instants, not texts. With a mark at
    // 10:00, calls with 09:30 or 10:00 do nothing and 10:05 replaces it. An old mark that does not
    // parse counts as none and is replaced.
    if (before && !(*seen > *before))
        return;
    m_ticketLastSeen[ticketId] = updatedAt;
    notify(Shown::Settings);
    // The marks share one preference key, so the whole map is written again for each change.
    Json marks = Json::object();
    for (const auto &[id, time] : m_ticketLastSeen)
        marks[fromQString(id)] = fromQString(time);
    const QString text = toQString(writeJson(marks));
    persist(QStringLiteral("ticket read marks"),
            [&](PreferencesStore &p) { p.setString(prefkeys::supportTicketLastSeen, text); });
}

// What of the store belongs to an account; language, theme, route mode, the device identity and
// the service-log tap count are the App's and stay.
std::vector<AccountState::Piece> LocalStore::accountPieces()
{
    // Each piece has a name, an action that clears it and a test that it is gone; some also give
    // their present value as text. The functions capture this, so they may run only while the
    // store lives.
    const QString what = QStringLiteral("account data wipe");
    // Builds a test to be run later, which is why it holds its own copy of the keys. A single key
    // still stored makes it false; before the preferences are loaded it gives true.
    const auto absent = [this](QStringList keys) {
        return [this, keys] {
            for (const QString &key : keys)
                if (m_prefs && m_prefs->containsKey(key))
                    return false;
            return true;
        };
    };
    // Builds the piece for a JSON cache from its field and key. Its test needs both gone: a field
    // that was reset while its key is still stored does not pass.
    const auto stored = [this, what, absent](const char *name, std::optional<Json> LocalStore::*field, QString key) {
        return AccountState::Piece{QString::fromLatin1(name), [this, field, key, what] { clearJson(this->*field, key, what); },
                                   [this, field, key, absent] { return !(this->*field) && absent({key})(); },
                                   [this, field] { return (this->*field) ? (this->*field)->dump() : std::string("none"); }};
    };
    // These keys have no field in memory, so their piece only removes and tests them.
    const QStringList legal{prefkeys::legalDocuments, prefkeys::legalDocumentsHash, prefkeys::legalDocumentsSyncedAt};
    return {
        // Connection data.
        {QStringLiteral("stored connection configuration"), [this] { clearCachedConfig(); },
         [this, absent] { return !m_encodedConfig && absent({prefkeys::encodedConfig})(); },
         [this] { return m_encodedConfig.value_or(QString()).toStdString(); }},
        stored("stored server list", &LocalStore::m_serverList, prefkeys::serverList),
        {QStringLiteral("selected zone"), [this] { setSelectedZone(QString()); },
         [this, absent] { return !m_selectedZone && absent({prefkeys::selectedZone})(); },
         [this] { return m_selectedZone.value_or(QString()).toStdString(); }},
        {QStringLiteral("stored membership"), [this] { clearMembership(); },
         [this, absent] { return !m_cachedMembership && absent({prefkeys::cachedMembership})(); },
         [this] { return m_cachedMembership ? m_cachedMembership->dump() : std::string("none"); }},
        // Shop data.
        stored("stored products", &LocalStore::m_cachedProducts, prefkeys::cachedProducts),
        stored("stored bonuses", &LocalStore::m_cachedBonuses, prefkeys::cachedBonuses),
        stored("stored referral rules", &LocalStore::m_cachedReferralRules, prefkeys::cachedReferralRules),
        {QStringLiteral("stored legal documents"), [this, what, legal] { removeKeys(what, legal); }, absent(legal), {}},
        {QStringLiteral("stored bonus status"),
         [this, what] { removeKeys(what, {prefkeys::userBonusStatus}); },
         absent({prefkeys::userBonusStatus}),
         {}},
        // Referral, commission and support data.
        stored("stored downline", &LocalStore::m_cachedDownline, prefkeys::cachedDownlineData),
        stored("stored commission stats", &LocalStore::m_cachedCommissionStats, prefkeys::cachedCommissionStats),
        stored("stored commission history", &LocalStore::m_cachedCommissionHistory, prefkeys::cachedCommissionHistory),
        stored("stored referral stats", &LocalStore::m_cachedReferralStats, prefkeys::cachedReferralStats),
        stored("stored support tickets", &LocalStore::m_cachedSupportTickets, prefkeys::cachedSupportTickets),
        // The read marks in memory stay: they are keyed by ticket id and do no harm to another
        // account; their stored time goes.
        {QStringLiteral("stored ticket read time"),
         [this, what] {
             notify(Shown::Settings);
             removeKeys(what, {prefkeys::ticketLastSeenAt});
         },
         absent({prefkeys::ticketLastSeenAt}),
         {}},
        // The hidden service-log panel is switched off again; the tap count stays.
        {QStringLiteral("service log panel"),
         [this, what] {
             // Set directly, as no setter switches the panel off. The notification follows at the
             // end of clearAccountData().
             m_showServiceLogs = false;
             removeKeys(what, {prefkeys::showServiceLogs});
         },
         [this, absent] { return !m_showServiceLogs && absent({prefkeys::showServiceLogs})(); },
         {}},
        {QStringLiteral("stored purchase flag"),
         [this, what] { removeKeys(what, {prefkeys::hasPurchasedProduct}); },
         absent({prefkeys::hasPurchasedProduct}),
         {}},
    };
}

void LocalStore::clearAccountData()
{
    const QString what = QStringLiteral("account data wipe");
    // The whole wipe is one write of the preferences file. One that cannot be written stays due
    // and goes with the next write that succeeds: the next account never finds this one's data.
    std::optional<PreferencesStore::Batch> batch;
    // Without preferences the wipe still clears the fields; there is just no file to write.
    if (m_prefs) {
        batch.emplace(*m_prefs);
        batch->keepDue();
    }
    // Runs while the batch is open: the pieces clear through persist(), which opens batches of its
    // own, and the outer one keeps them to a single write.
    m_accountState.wipe();
    // Needed although many pieces notify themselves: clearing a cache raises only changed(), and
    // the service-log piece raises nothing.
    notify(Shown::Settings);
    if (batch) {
        try {
            // A failed commit is logged and goes no further, so a wipe run from init() does not
            // turn the start into a failed load.
            batch->commit();
        } catch (const std::exception &e) {
            devLog(lcSession(), QStringLiteral("Failed to persist %1: %2").arg(what, errorOf(e)));
        }
    }
}

} // namespace tv
