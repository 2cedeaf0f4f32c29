// The account's membership, quota and connection configuration.
#include "session/membership_holder.h"

#include "session/account_common.h"

#include "backend/api_client.h"
#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/membership_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

namespace {

// Only a real answer of the server may take the membership away: a transport failure, a time-out,
// a rate limit or a server error says nothing about it.
bool isAuthoritativeFailure(const ApiResponse<Membership> &reply)
{
    const std::int64_t code = reply.code;
    // membershipCall has already taken code 0 with data, so code 0 here is an answer without a
    // membership and counts as real. Negative codes, 408, 429 and 500 upwards keep the membership;
    // 403 goes on to the text test.
    if (code <= 0 || code >= 500 || code == 408 || code == 429)
        return code == 0;
    // A rate limit may come under another code: 403 with "Rate Limit exceeded" keeps the
    // membership too, as case is ignored.
    return !reply.message.toLower().contains(QLatin1String("rate limit"));
}

} // namespace

// Both references are held for life, so the owner and its service must outlive this object.
MembershipHolder::MembershipHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    // The pieces' lambdas capture this. m_accountState is declared last, so it is destroyed first,
    // while the fields they read still exist.
    m_accountState = AccountState::Registration(accountPieces());
    // The membership entries of the user map are the account's.
    m_owner.followSession(this, [this] { emit membershipChanged(); });
}

// May be null, so callers test it before use.
LocalStore *MembershipHolder::store() const { return m_owner.localStore(); }

std::vector<AccountState::Piece> MembershipHolder::accountPieces()
{
    return {AccountState::Piece{QStringLiteral("membership and quota"), [this] { clearMembershipFields(); },
                                [this] {
                                    // Tests the same fields that clearMembershipFields resets; an
                                    // account field added to one has to be added to the other.
                                    return !m_membership && !m_membershipExpiry && m_monthBytes == 0 && m_capBytes == 0
                                        && !m_showQuotaWarning && !m_overQuota && m_allowedCountries.isEmpty()
                                        && m_quotaResetsAt.isEmpty();
                                },
                                [this] { return m_membership ? membership()->dump() : std::string("none"); }}};
}

void MembershipHolder::resetQuota()
{
    m_monthBytes = 0;
    m_capBytes = 0;
    m_showQuotaWarning = false;
    m_overQuota = false;
    m_allowedCountries.clear();
    m_quotaResetsAt.clear();
}

// Clears the fields only. The stored copy and the user map's entries are separate, and
// membershipCall clears them itself.
void MembershipHolder::clearMembershipFields()
{
    m_membership.reset();
    m_membershipExpiry.reset();
    resetQuota();
}

// The store's wipe notifies part-way: the cached membership it is about to drop must not come
// back meanwhile.
void MembershipHolder::onStoreChanged(bool wiping)
{
    // applyMembership sets m_membership before it saves, so a notification from its own save stops
    // here and doesn't replace the fresh membership with the stored one.
    if (!wiping && !m_membership && store() && store()->cachedMembership()) {
        restoreCachedMembership();
        emit membershipChanged();
    }
}

// --- getters ---

bool MembershipHolder::isMember() const
{
    // Reads the user map, not m_membership: no user, no entry or an entry that isn't a boolean (1
    // or "true") all mean no member.
    if (!m_owner.user())
        return false;
    const auto it = m_owner.user()->find("is_membership");
    return it != m_owner.user()->end() && it->is_boolean() && it->get<bool>();
}

std::optional<QString> MembershipHolder::membershipExpiresAt() const
{
    // The user map's entry wins when present and not null, even if blank; m_membershipExpiry only
    // fills in for a missing or null one.
    if (m_owner.user()) {
        const auto it = m_owner.user()->find("expired_at");
        if (it != m_owner.user()->end() && !it->is_null())
            return anyText(*it);
    }
    if (m_membershipExpiry)
        return m_membershipExpiry->toUtc().toIso8601String();
    return std::nullopt;
}

bool MembershipHolder::isMembershipExpired() const
{
    const auto text = membershipExpiresAt();
    // In doubt the answer is expired: no text, a blank one and an unreadable one all give true.
    // isExpiredAt answers false for the same texts, so the two can't be swapped.
    if (!text || text->isEmpty())
        return true;
    const auto expiry = parseServerTime(*text);
    return !expiry || Clock::instance().now() > *expiry;
}

bool MembershipHolder::isCachedMembershipExpired() const { return store() ? store()->isMembershipExpired() : true; }

bool MembershipHolder::isCountryRestricted(const QString &country) const
{
    // Restricts only when over quota and with a list to go by; an empty list restricts nothing.
    // The match is exact: with "US" allowed, both "DE" and "us" are restricted.
    return m_overQuota && !country.isEmpty() && !m_allowedCountries.isEmpty() && !m_allowedCountries.contains(country);
}

// --- applying ---

bool MembershipHolder::applyUsage(const std::optional<Json> &usage)
{
    // Read before anything is overwritten, as applyMembership compares it with the new flag to see
    // the quota being crossed.
    const bool previous = m_overQuota;
    if (!usage || !usage->is_object()) {
        // Missing usage means no quota, not an unchanged one, so the old figures go.
        resetQuota();
        return previous;
    }
    const Json &u = *usage;
    m_monthBytes = intOr(u, "month_bytes", 0);
    m_capBytes = intOr(u, "cap_bytes", 0);
    // The type is tested first because value() with a bool default throws when the entry holds
    // another type, such as "true" or 1.
    m_showQuotaWarning = u.value("show_warning", Json(false)).is_boolean() && u.value("show_warning", false);
    m_overQuota = u.value("over_quota", Json(false)).is_boolean() && u.value("over_quota", false);
    m_allowedCountries.clear();
    if (const auto it = u.find("allowed_countries"); it != u.end() && it->is_array()) {
        for (const auto &c : *it)
            m_allowedCountries.push_back(anyText(c));
    }
    // The map is const, and operator[] on a const map must not be given a missing key, hence the
    // contains test.
    m_quotaResetsAt = u.contains("resets_at") ? anyText(u["resets_at"]) : QString();
    return previous;
}

namespace {

std::optional<Json> usageOf(const Json &data)
{
    if (const auto it = data.find("usage"); it != data.end() && it->is_object())
        return *it;
    return std::nullopt;
}

// The map of a membership from the server, in the form the screens and the stored copy know
// (the server sends no creation time with it).
Json membershipMap(const Membership &m)
{
    // Made an array explicitly, so that no countries gives [] and not null.
    Json countries = Json::array();
    for (const auto &c : m.allowedCountries)
        countries.push_back(fromQString(c));
    // The usage keys are the ones applyUsage reads, so a saved copy gives the same quota when
    // restoreCachedMembership reads it back. Rename a key in both places.
    return Json{{"id", fromQString(m.id)},
                {"status", fromQString(m.status)},
                {"expired_at", fromQString(m.expiredAt)},
                {"created_at", nullptr},
                {"updated_at", fromQString(m.updatedAt)},
                {"paid", m.paid},
                {"usage",
                 Json{{"month_bytes", m.monthBytes},
                      {"cap_bytes", m.capBytes},
                      {"show_warning", m.showWarning},
                      {"over_quota", m.overQuota},
                      {"allowed_countries", std::move(countries)},
                      {"resets_at", fromQString(m.resetsAt)}}}};
}

} // namespace

std::optional<Json> MembershipHolder::membership() const
{
    if (!m_membership)
        return std::nullopt;
    // restoreCachedMembership sets the source, so a restored membership is given back as its
    // stored map, with keys the typed form doesn't hold.
    if (!m_membership->source.is_null())
        return m_membership->source;
    return membershipMap(*m_membership);
}

// A map read as leniently as maps come (stored copies of earlier runs too); the quota is the
// holder's, just applied from the same map.
Membership MembershipHolder::membershipOf(const Json &data) const
{
    const auto text = [&data](const char *key) {
        const auto it = data.find(key);
        return it != data.end() && !it->is_null() ? anyText(*it) : QString();
    };
    Membership m;
    m.id = text("id");
    m.status = textOf(data, "status").value_or(m.status);
    m.expiredAt = text("expired_at");
    m.updatedAt = text("updated_at");
    m.paid = data.value("paid", Json(false)).is_boolean() && data.value("paid", false);
    // Taken from the fields, so applyUsage has to run first; otherwise the membership would carry
    // the previous map's quota.
    m.monthBytes = m_monthBytes;
    m.capBytes = m_capBytes;
    m.showWarning = m_showQuotaWarning;
    m.overQuota = m_overQuota;
    m.allowedCountries = m_allowedCountries;
    m.resetsAt = m_quotaResetsAt;
    return m;
}

QCoro::Task<void> MembershipHolder::applyMembership(Json data)
{
    QPointer<MembershipHolder> self(this);
    const auto status = textOf(data, "status");
    // Runs even when the data has no status: the quota is then updated while the membership, user
    // entries and stored copy stay as they were.
    const bool wasOver = applyUsage(usageOf(data));
    if (status) {
        m_membership = membershipOf(data);
        const QString expiry = m_membership->expiredAt;
        if (expiry.isEmpty()) {
            m_membershipExpiry.reset();
        } else {
            const auto at = parseServerTime(expiry);
            // At this point the quota and m_membership are already replaced, but the expiry, the
            // user entries and the stored copy are not yet written.
            if (!at)
                throw FormatException("Invalid membership expiry: " + fromQString(expiry));
            m_membershipExpiry = at;
        }
        if (m_owner.user()) {
            m_owner.writeUserEntry("is_membership", *status == QLatin1String("active"));
            m_owner.writeUserEntry("expired_at", fromQString(expiry));
        }
        if (store())
            store()->saveMembership(membershipMap(*m_membership));
    }
    // Acts only on the change from within to over quota: for over_quota false, true, true in
    // successive replies, the configuration is refreshed once, on the second.
    if (!wasOver && m_overQuota) {
        const apphost::TunnelStatus tunnel = m_owner.tunnelStatus();
        if (tunnel != apphost::TunnelStatus::Starting && tunnel != apphost::TunnelStatus::Started) {
            // Not awaited, so the membership is applied without waiting for the fetch. The guarded
            // pointer lets the task find out that the holder has gone.
            fireAndForget(refreshAfterOverQuota(self), QStringLiteral("[ApiProvider] "));
        } else {
            devLog(lcSession(),
                   QStringLiteral("[ApiProvider] over-quota config refresh skipped: tunnel is ") + apphost::wireText(tunnel));
            // The running tunnel keeps its configuration; getConnectionConfig acts on this mark
            // once the tunnel is no longer up.
            m_configStale = true;
        }
    }
    co_return;
}

QCoro::Task<void> MembershipHolder::refreshAfterOverQuota(QPointer<MembershipHolder> self)
{
    if (!self)
        co_return;
    auto refresh = self->refreshConnectionConfig();
    co_await refresh;
}

void MembershipHolder::restoreCachedMembership()
{
    if (!store() || !store()->cachedMembership())
        return;
    // A copy, since the expiry the store gives separately replaces the map's own below.
    Json map = *store()->cachedMembership();
    const auto expiryText = store()->membershipExpiresAt();
    if (expiryText && !expiryText->isEmpty())
        map["expired_at"] = fromQString(*expiryText);
    // The previous flag is ignored on purpose of order alone: only applyMembership starts a
    // configuration refresh, a restore never does.
    applyUsage(usageOf(map));
    m_membership = membershipOf(map);
    m_membership->source = map;
    if (!expiryText || expiryText->isEmpty())
        return;
    const auto expiry = parseServerTime(*expiryText);
    if (!expiry)
        return;
    // An expired copy still becomes m_membership, but sets no m_membershipExpiry. With status
    // "active" and an expiry of yesterday, the user map gets is_membership false and yesterday's
    // date.
    const bool current = Clock::instance().now() < *expiry;
    if (current)
        m_membershipExpiry = expiry;
    if (m_owner.user()) {
        m_owner.writeUserEntry("is_membership", textOf(map, "status") == QStringLiteral("active") && current);
        m_owner.writeUserEntry("expired_at", fromQString(*expiryText));
    }
}

// Gives true whether the membership was applied, kept or taken away, so the value says nothing of
// the outcome. Static with a guarded pointer, because the holder may go while the reply is
// awaited.
QCoro::Task<bool> MembershipHolder::membershipCall(QPointer<MembershipHolder> self)
{
    if (!self || !self->m_service.token())
        co_return true;
    auto fetch = MembershipCalls::fetchMembership(self->m_service);
    const ApiResponse<Membership> reply = co_await fetch;
    // The holder may be gone, or the reply may belong to an account scope that has ended; neither
    // may touch the present state.
    if (!self || reply.scopeEnded)
        co_return true;
    if (reply.code == 0 && reply.data) {
        const Json data = reply.data->toJson();
        // A good reply without a status means there is no membership, so the fields and the stored
        // copy are both cleared.
        if (!textOf(data, "status")) {
            self->clearMembershipFields();
            if (self->store())
                self->store()->clearMembership();
        } else {
            auto apply = self->applyMembership(data);
            co_await apply;
        }
        co_return true;
    }
    if (!isAuthoritativeFailure(reply)) {
        devLog(lcSession(),
               QStringLiteral("[ApiProvider] Membership kept: ")
                   + (reply.message.isEmpty() ? QStringLiteral("no answer") : reply.message));
        co_return true;
    }
    self->clearMembershipFields();
    if (self->m_owner.user()) {
        self->m_owner.writeUserEntry("is_membership", false);
        // Blank, not null: membershipExpiresAt then returns this entry, and isMembershipExpired
        // reads a blank text as expired.
        self->m_owner.writeUserEntry("expired_at", "");
    }
    if (self->store())
        self->store()->clearMembership();
    co_return true;
}

QCoro::Task<void> MembershipHolder::refreshMembership()
{
    QPointer<MembershipHolder> self(this);
    // The loading callback also announces the new state: membershipCall emits nothing itself, so
    // listeners depend on the signal sent here.
    auto run = runApiCallWithLoading([self] { return membershipCall(self); }, nullptr,
                                     [self](bool value) {
                                         if (self) {
                                             self->m_isRefreshingMembership = value;
                                             emit self->membershipChanged();
                                         }
                                     },
                                     false);
    const auto result = co_await run;
    // A dropped result changes nothing; only a real failure falls back to the stored copy.
    if (self && !result.isSuccess() && !result.isDropped())
        self->restoreCachedMembership();
}

// --- connection configuration ---

QCoro::Task<std::optional<QString>> MembershipHolder::getConnectionConfig()
{
    QPointer<MembershipHolder> self(this);
    std::optional<QString> stored = store() ? store()->encodedConfig() : std::nullopt;
    // m_configStale counts only while the tunnel is down. With it up, a stored text that the store
    // doesn't call stale is still handed out.
    const bool mustFetch = !store() || store()->isEncodedConfigStale() || (m_configStale && !m_owner.tunnelUp());
    if (stored && !stored->isEmpty() && !mustFetch)
        co_return stored;
    auto fetch = fetchConnectionConfig();
    const auto fetched = co_await fetch;
    if (!self)
        co_return std::nullopt;
    if (fetched && !fetched->isEmpty())
        co_return fetched;
    // Read again: a sign-in or sign-out during the fetch wiped the copy read before it.
    stored = store() ? store()->encodedConfig() : std::nullopt;
    // Last resort after a failed fetch: a stale stored configuration is preferred to none.
    if (stored && !stored->isEmpty())
        co_return stored;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MembershipHolder::fetchConnectionConfig(bool forceRefresh, bool persist)
{
    QPointer<MembershipHolder> self(this);
    // Remembered before the first wait, to tell afterwards whether the account is still the same.
    const AccountScope scope = m_service.scope();
    const auto token = scope.token;
    if (!token)
        co_return std::nullopt;
    try {
        ApiClient &client = m_service.client();
        if (!client.hasEndpoint()) {
            const std::optional<QString> stored = store() ? store()->encodedConfig() : std::nullopt;
            auto startup = m_service.restartStartup();
            // With a stored copy to fall back on, the wait for startup is bounded: on a time-out
            // this gives none and getConnectionConfig uses the stored text. A forced or unsaved
            // fetch, or one without a copy, waits for startup to end.
            if (stored && !stored->isEmpty() && persist && !forceRefresh) {
                auto bounded = withTimeout(std::move(startup), m_owner.timings().configStartupWait);
                try {
                    co_await bounded;
                } catch (const TimeoutException &) {
                    co_return std::nullopt;
                }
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
        // Has to come before fetchConfig, which sends whatever token the client holds.
        m_service.syncClientToken();
        client.applyRoomId();
        auto fetch = MembershipCalls::fetchConfig(m_service);
        const ApiResponse<QString> reply = co_await fetch;
        if (!self)
            co_return std::nullopt;
        const QString text = reply.data.value_or(QString());
        if (reply.code != 0 || text.isEmpty())
            co_return std::nullopt;
        // Without persist, the stored copy and the stale mark stay untouched, yet the user map
        // below still gets the text.
        if (persist && store()) {
            store()->saveConnectionConfig(text);
            m_configStale = false;
        }
        if (m_owner.user())
            m_owner.writeUserEntry("encoded_config", fromQString(text));
        emit membershipChanged();
        co_return text;
    } catch (const std::exception &e) {
        // Callers see a failure only as no value; fetchConfig's throw ends here as well.
        devLog(lcSession(), QStringLiteral("Error fetching config: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> MembershipHolder::refreshConnectionConfig()
{
    // The argument only lifts the bound on the startup wait; fetchConnectionConfig asks the server
    // either way.
    auto fetch = fetchConnectionConfig(true);
    co_return co_await fetch;
}

// Takes a text the caller already has, without a request. With neither store nor user it is kept
// nowhere, though the signal is still sent.
QCoro::Task<void> MembershipHolder::saveConnectionConfig(QString encoded)
{
    if (store())
        store()->saveConnectionConfig(encoded);
    if (m_owner.user())
        m_owner.writeUserEntry("encoded_config", fromQString(encoded));
    emit membershipChanged();
    co_return;
}

} // namespace tv
