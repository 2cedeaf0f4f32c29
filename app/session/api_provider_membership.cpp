// The account holder's membership, quota and connection configuration.
#include "session/api_provider.h"

#include "backend/api_client.h"
#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

namespace {

// Only a real answer of the server may take the membership away: a transport failure, a time-out,
// a rate limit or a server error says nothing about it.
bool isAuthoritativeFailure(const Json &reply)
{
    const std::int64_t code = codeOf(reply);
    // Code 0 yields true, while negative codes, 408, 429 and 500 upwards yield false. So 503 keeps
    // the membership, and 403 goes on to the message test below.
    if (code <= 0 || code >= 500 || code == 408 || code == 429)
        return code == 0;
    // Some limits are recognisable only by their text, so the message is searched without regard
    // to case.
    return !messageOr(reply, QString()).toLower().contains(QLatin1String("rate limit"));
}

} // namespace

// --- getters ---

bool ApiProvider::isMember() const
{
    if (!m_user)
        return false;
    // The type is tested before the value is read: an entry that is missing or not a boolean, such
    // as 1, means no member.
    const auto it = m_user->find("is_membership");
    return it != m_user->end() && it->is_boolean() && it->get<bool>();
}

std::optional<QString> ApiProvider::membershipExpiresAt() const
{
    // The user's entry wins over m_membershipExpiry. Only a missing or null entry falls through;
    // one with empty text is still returned.
    if (m_user) {
        const auto it = m_user->find("expired_at");
        if (it != m_user->end() && !it->is_null())
            return anyText(*it);
    }
    if (m_membershipExpiry)
        return m_membershipExpiry->toUtc().toIso8601String();
    return std::nullopt;
}

bool ApiProvider::isMembershipExpired() const
{
    // No expiry, an empty one and one that cannot be parsed all count as expired.
    const auto text = membershipExpiresAt();
    if (!text || text->isEmpty())
        return true;
    const auto expiry = parseServerTime(*text);
    // The comparison is strict, so the membership is not yet expired at the exact moment of
    // expiry.
    return !expiry || Clock::instance().now() > *expiry;
}

bool ApiProvider::isCachedMembershipExpired() const { return m_store ? m_store->isMembershipExpired() : true; }

bool ApiProvider::isCountryRestricted(const QString &country) const
{
    // An empty allowed list restricts nothing, even over quota. With over quota set and only "DE"
    // allowed, "FR" is restricted and "DE" is not.
    return m_overQuota && !country.isEmpty() && !m_allowedCountries.isEmpty() && !m_allowedCountries.contains(country);
}

// --- applying ---

bool ApiProvider::applyUsage(const std::optional<Json> &usage)
{
    // The old flag is returned so that applyMembership can tell a fresh crossing of the quota from
    // one already known.
    const bool previous = m_overQuota;
    if (!usage || !usage->is_object()) {
        resetQuota();
        return previous;
    }
    const Json &u = *usage;
    m_monthBytes = intOr(u, "month_bytes", 0);
    m_capBytes = intOr(u, "cap_bytes", 0);
    // The boolean test must come first, since the typed read after it throws on a value of another
    // type.
    m_showQuotaWarning = u.value("show_warning", Json(false)).is_boolean() && u.value("show_warning", false);
    m_overQuota = u.value("over_quota", Json(false)).is_boolean() && u.value("over_quota", false);
    // Cleared before the lookup, so usage without a country list does not keep the previous
    // countries.
    m_allowedCountries.clear();
    if (const auto it = u.find("allowed_countries"); it != u.end() && it->is_array()) {
        for (const auto &c : *it)
            m_allowedCountries.push_back(anyText(c));
    }
    m_quotaResetsAt = u.contains("resets_at") ? anyText(u["resets_at"]) : QString();
    return previous;
}

namespace {
// Uses the same keys that applyUsage reads, which lets restoreCachedMembership feed a saved
// membership back through it.
Json usageMap(std::int64_t month, std::int64_t cap, bool warn, bool over, const QStringList &allowed, const QString &resets)
{
    Json countries = Json::array();
    for (const auto &c : allowed)
        countries.push_back(fromQString(c));
    return Json{{"month_bytes", month},
                {"cap_bytes", cap},
                {"show_warning", warn},
                {"over_quota", over},
                {"allowed_countries", std::move(countries)},
                {"resets_at", fromQString(resets)}};
}
} // namespace

void ApiProvider::writeUserEntry(const char *key, Json value)
{
    // Copied here because the value is moved into the service call below. Without a user, only
    // that call is made.
    if (m_user)
        (*m_user)[key] = value;
    ApiServiceCalls::writeUserEntry(m_service, key, std::move(value));
}

// The body never suspends, so no other work on this thread can change the members between its
// steps. Without a status, only the quota is applied and the membership held stays as it was.
QCoro::Task<void> ApiProvider::applyMembership(Json data)
{
    QPointer<ApiProvider> self(this);
    const auto status = textOf(data, "status");
    const QString expiry = data.contains("expired_at") ? anyText(data["expired_at"]) : QString();
    const auto updated =
        data.contains("updated_at") && !data["updated_at"].is_null() ? std::optional(anyText(data["updated_at"])) : std::nullopt;
    const bool paid = data.value("paid", Json(false)).is_boolean() && data.value("paid", false);
    std::optional<Json> usage;
    if (const auto it = data.find("usage"); it != data.end() && it->is_object())
        usage = *it;

    // Must run before m_membership is built, which takes its usage from the members set here. An
    // empty usage resets the quota.
    const bool wasOver = applyUsage(usage);
    if (status) {
        m_membership = Json{
            {"id", data.value("id", Json(nullptr))},
            {"status", fromQString(*status)},
            {"expired_at", fromQString(expiry)},
            {"created_at", data.value("created_at", Json(nullptr))},
            {"updated_at", fromQString(updated.value_or(QString()))},
            {"paid", paid},
            {"usage", usageMap(m_monthBytes, m_capBytes, m_showQuotaWarning, m_overQuota, m_allowedCountries, m_quotaResetsAt)}};
        if (expiry.isEmpty()) {
            m_membershipExpiry.reset();
        } else {
            // An unreadable expiry throws, which ends the work before the user entries and the
            // store are written.
            const auto at = parseServerTime(expiry);
            if (!at)
                throw FormatException("Invalid membership expiry: " + fromQString(expiry));
            m_membershipExpiry = at;
        }
        if (m_user) {
            // Only the exact status "active" makes a member; any other text writes false.
            writeUserEntry("is_membership", *status == QLatin1String("active"));
            writeUserEntry("expired_at", fromQString(expiry));
        }
        if (m_store)
            m_store->saveMembership(*m_membership);
    }
    // Only the step from under to over quota asks for a new configuration. Going from false to
    // true triggers it; staying true on the next refresh does not.
    if (!wasOver && m_overQuota) {
        const QString tunnel = tunnelStatus();
        if (tunnel != QLatin1String("STARTING") && tunnel != QLatin1String("STARTED")) {
            // Not awaited, so applying the membership does not wait for the configuration request.
            fireAndForget(refreshAfterOverQuota(self), QStringLiteral("[ApiProvider] "));
        } else {
            devLog(lcSession(), QStringLiteral("[ApiProvider] over-quota config refresh skipped: tunnel is ") + tunnel);
            // Remembers the skipped refresh: getConnectionConfig fetches again once tunnelUp() is
            // false, and a saved fetch clears the flag.
            m_configStale = true;
        }
    }
    co_return;
}

// Takes the guarded pointer as a parameter, which lives in the coroutine's own frame. The fetched
// text is dropped because fetchConnectionConfig has already stored it where needed.
QCoro::Task<void> ApiProvider::refreshAfterOverQuota(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    auto refresh = self->refreshConnectionConfig();
    co_await refresh;
}

void ApiProvider::restoreCachedMembership()
{
    if (!m_store || !m_store->cachedMembership())
        return;
    Json map = *m_store->cachedMembership();
    const auto expiryText = m_store->membershipExpiresAt();
    // The expiry the store keeps separately overrides the one inside the cached map.
    if (expiryText && !expiryText->isEmpty())
        map["expired_at"] = fromQString(*expiryText);
    m_membership = map;
    std::optional<Json> usage;
    if (map.contains("usage") && map["usage"].is_object())
        usage = map["usage"];
    applyUsage(usage);
    // The cached membership and its usage are already in place here; without a readable expiry,
    // m_membershipExpiry and the user entries stay unchanged.
    if (!expiryText || expiryText->isEmpty())
        return;
    const auto expiry = parseServerTime(*expiryText);
    if (!expiry)
        return;
    const bool current = Clock::instance().now() < *expiry;
    if (current)
        m_membershipExpiry = expiry;
    if (m_user) {
        // A cached "active" is not enough: with an expiry of yesterday, current is false and so is
        // the entry.
        writeUserEntry("is_membership", textOf(map, "status") == QStringLiteral("active") && current);
        writeUserEntry("expired_at", fromQString(*expiryText));
    }
}

// Every path returns true, including the one that keeps the old membership, so callers must look
// at the members to learn what changed.
QCoro::Task<bool> ApiProvider::membershipCall(QPointer<ApiProvider> self)
{
    if (!self || !self->m_service.token())
        co_return true;
    auto fetch = ApiServiceCalls::fetchMembership(self->m_service);
    const Json reply = co_await fetch;
    // A reply that belongs to an earlier session must not alter the membership of the present one.
    if (!self || ApiServiceCalls::sessionChanged(reply))
        co_return true;
    const Json *data = dataOf(reply);
    if (codeOf(reply) == 0 && data) {
        // A successful answer without a status means there is no membership, so the fields and the
        // saved copy are both cleared.
        if (!textOf(*data, "status")) {
            self->clearMembershipFields();
            if (self->m_store)
                self->m_store->clearMembership();
        } else {
            auto apply = self->applyMembership(*data);
            co_await apply;
        }
        co_return true;
    }
    if (!isAuthoritativeFailure(reply)) {
        devLog(lcSession(), QStringLiteral("[ApiProvider] Membership kept: ") + messageOr(reply, QStringLiteral("no answer")));
        co_return true;
    }
    // The server has refused, so the fields, the user entries and the saved copy all go; a copy
    // left behind could be restored later.
    self->clearMembershipFields();
    if (self->m_user) {
        self->writeUserEntry("is_membership", false);
        self->writeUserEntry("expired_at", "");
    }
    if (self->m_store)
        self->m_store->clearMembership();
    co_return true;
}

QCoro::Task<void> ApiProvider::refreshMembership()
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading([self] { return membershipCall(self); }, nullptr,
                                     [self](bool value) {
                                         // Loading is tracked in a separate flag, and listeners
                                         // are told at each change of it. The provider may be gone
                                         // when the callback runs.
                                         if (self) {
                                             self->m_isRefreshingMembership = value;
                                             self->notify(MembershipGroup | Session);
                                         }
                                     },
                                     false);
    const auto result = co_await run;
    // A failed call falls back on the saved membership, while a dropped one changes nothing.
    if (self && !result.isSuccess() && !result.isDropped())
        self->restoreCachedMembership();
}

// --- connection configuration ---

QCoro::Task<std::optional<QString>> ApiProvider::getConnectionConfig()
{
    QPointer<ApiProvider> self(this);
    std::optional<QString> stored = m_store ? m_store->encodedConfig() : std::nullopt;
    // m_configStale counts only while the tunnel is down; with the tunnel up, a stored
    // configuration that the store does not call stale is returned as it is.
    const bool mustFetch = !m_store || m_store->isEncodedConfigStale() || (m_configStale && !tunnelUp());
    if (stored && !stored->isEmpty() && !mustFetch)
        co_return stored;
    auto fetch = fetchConnectionConfig();
    const auto fetched = co_await fetch;
    if (!self)
        co_return std::nullopt;
    if (fetched && !fetched->isEmpty())
        co_return fetched;
    // Read again: a sign-in or sign-out during the fetch wiped the copy read before it.
    stored = m_store ? m_store->encodedConfig() : std::nullopt;
    // A failed fetch thus still yields the stored copy, even a stale one.
    if (stored && !stored->isEmpty())
        co_return stored;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiProvider::fetchConnectionConfig(bool forceRefresh, bool persist)
{
    QPointer<ApiProvider> self(this);
    // Taken before the first suspension, so the account that started the fetch can be compared
    // with the one present after the wait.
    const AccountScope scope = m_service.scope();
    const auto token = scope.token;
    if (!token)
        co_return std::nullopt;
    try {
        ApiClient &client = m_service.client();
        if (!client.hasEndpoint()) {
            const std::optional<QString> stored = m_store ? m_store->encodedConfig() : std::nullopt;
            auto startup = m_service.restartStartup();
            // With a stored copy to fall back on, the wait for startup is limited. A forced
            // refresh, a call that does not persist or an empty store waits until startup ends.
            if (stored && !stored->isEmpty() && persist && !forceRefresh) {
                auto bounded = withTimeout(std::move(startup), m_timings.configStartupWait);
                try {
                    co_await bounded;
                } catch (const TimeoutException &) {
                    // No answer in time gives no text, and getConnectionConfig then returns its
                    // stored copy.
                    co_return std::nullopt;
                }
                // The pointer is tested first because client is a reference obtained through the
                // provider's service.
                if (!self || !client.hasEndpoint())
                    co_return std::nullopt;
            } else {
                co_await startup;
                if (!self)
                    co_return std::nullopt;
            }
            // Another account signed in (or out) meanwhile: its token stays the client's.
            if (!scope.isCurrent() || m_service.token() != token)
                co_return std::nullopt;
        }
        m_service.syncClientToken();
        client.applyRoomId();
        auto fetch = ApiServiceCalls::fetchConfig(m_service);
        const Json reply = co_await fetch;
        if (!self)
            co_return std::nullopt;
        const Json *data = dataOf(reply);
        // Data that is not a string becomes empty text and is refused below, so it cannot
        // overwrite a stored configuration.
        const QString text = data && data->is_string() ? toQString(data->get<std::string>()) : QString();
        if (codeOf(reply) != 0 || text.isEmpty())
            co_return std::nullopt;
        // The stale mark is cleared only when the new text was really saved. The user entry below
        // is written even when persist is false.
        if (persist && m_store) {
            m_store->saveConnectionConfig(text);
            m_configStale = false;
        }
        if (m_user)
            writeUserEntry("encoded_config", fromQString(text));
        notify(MembershipGroup);
        co_return text;
    } catch (const std::exception &e) {
        // Request and startup errors end here as a missing value, so callers test the optional and
        // need no handler of their own for them.
        devLog(lcSession(), QStringLiteral("Error fetching config: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ApiProvider::refreshConnectionConfig()
{
    // Forcing matters only when the client has no endpoint yet: startup is then awaited without
    // the time limit.
    auto fetch = fetchConnectionConfig(true);
    co_return co_await fetch;
}

QCoro::Task<void> ApiProvider::saveConnectionConfig(QString encoded)
{
    if (m_store)
        m_store->saveConnectionConfig(encoded);
    if (m_user)
        writeUserEntry("encoded_config", fromQString(encoded));
    notify(MembershipGroup);
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

} // namespace tv
