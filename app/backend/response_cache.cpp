// The response cache and the start-up window of ApiClient: identical start-up requests share one
// HTTP request, replies stay usable for a short while, and the window holds such requests until
// the start-up batch has answered.
#include <algorithm>

#include "backend/api_client.h"
#include "backend/network_manager.h"

namespace tv {

// Decides which requests may share a reply, for how long, and how start-up requests wait for the
// batch. cacheKeyFor() turns a request into a key from a fixed list, and freshCacheEntry() finds
// the entry to join under it. Writes drop the user-scoped entries, and clearCache() drops them
// all. beginStartup() opens a window with a gate that awaitStartupGate() waits on, until
// endStartup() or the deadline lets the requests go. Completing an entry or a gate may resume
// waiters on the spot, so members are brought up to date before that call.
const std::vector<std::pair<QString, QString>> &ApiClient::cacheKeySections()
{
    static const std::vector<std::pair<QString, QString>> keys = {
        {QStringLiteral("GET /ed25519.pub"), QStringLiteral("ed25519_pub")},
        {QStringLiteral("POST /user"), QStringLiteral("user")},
        {QStringLiteral("GET /member"), QStringLiteral("member")},
        {QStringLiteral("GET /bonus"), QStringLiteral("bonus")},
        {QStringLiteral("GET /notices/unread-count"), QStringLiteral("notices_unread")},
        {QStringLiteral("POST /public/product"), QStringLiteral("product")},
        {QStringLiteral("GET /public/server"), QStringLiteral("server")},
    };
    return keys;
}

// These replies depend on who is signed in. The strings must match those in cacheKeySections()
// exactly; a user-scoped key added only there would be shared across tokens.
bool ApiClient::isUserScopedKey(const QString &key)
{
    return key == QLatin1String("POST /user") || key == QLatin1String("GET /member") || key == QLatin1String("GET /bonus")
        || key == QLatin1String("GET /notices/unread-count");
}

// Only a request without parameters is cacheable, as the key does not contain the body. "post"
// with "/user" and a body of {} gives "POST /user"; the same call with {"a": 1} gives none, and so
// does a path carrying a query.
std::optional<QString> ApiClient::cacheKeyFor(const QString &method, const QString &path, const std::optional<Json> &body)
{
    const QString key = method.toUpper() + QLatin1Char(' ') + path;
    const auto &keys = cacheKeySections();
    const bool known = std::any_of(keys.begin(), keys.end(), [&](const auto &k) { return k.first == key; });
    if (!known)
        return std::nullopt;
    const bool emptyBody = !body || body->is_null() || (body->is_object() && body->empty());
    return emptyBody ? std::optional<QString>(key) : std::nullopt;
}

// Age counts from the entry's creation, not from its reply, and an entry exactly at the limit is
// still fresh. Whether it has completed is not checked here, so the caller may get one that is
// still waiting for its reply.
std::shared_ptr<ResponseCacheEntry> ApiClient::freshCacheEntry(const QString &key)
{
    const auto it = m_responseCache.find(key);
    if (it == m_responseCache.end())
        return nullptr;
    const auto entry = it->second;
    const auto age = Clock::instance().monotonic() - entry->createdAtMonotonic();
    const bool fresh = age <= m_timings.entryAgeLimit;
    // A user-scoped entry made under another token is treated like an expired one, so one account
    // never sees another's reply.
    if (fresh && (!isUserScopedKey(key) || entry->token() == m_token))
        return entry;
    // Requests that already joined the removed entry keep waiting on it.
    m_responseCache.erase(it);
    return nullptr;
}

void ApiClient::invalidateOnWrite(const QString &method)
{
    if (method.toUpper() == QLatin1String("GET"))
        return;
    if (!m_startupPending && m_responseCache.empty())
        return;
    // A write may change what the user-scoped replies say; the window stops making owners.
    m_startupPending = false;
    dropUserScopedEntries();
}

void ApiClient::dropUserScopedEntries()
{
    for (auto it = m_responseCache.begin(); it != m_responseCache.end();) {
        if (isUserScopedKey(it->first))
            it = m_responseCache.erase(it);
        else
            ++it;
    }
    m_cacheWorlds.advance();
}

// Called for an entry that will get no reply. Joiners receive nullopt and must fend for
// themselves; a completed entry is left alone, so a late call does no harm.
void ApiClient::abandonCacheEntry(const std::shared_ptr<ResponseCacheEntry> &entry)
{
    if (!entry || entry->isCompleted())
        return;
    // Bookkeeping first: joiners resume inside complete() and look at the map at once.
    if (m_startupPending && m_networkManager->baseUrl())
        m_abandonedOn[entry->key()] = *m_networkManager->baseUrl();
    forgetEntryIfStored(entry->key(), entry);
    entry->complete(std::nullopt);
}

// Dropped entries are not completed here; whoever joined one holds its own pointer and still
// depends on the entry's owner.
void ApiClient::clearCache()
{
    m_responseCache.clear();
    m_abandonedOn.clear();
    m_cacheWorlds.advance();
}

void ApiClient::beginStartup()
{
    clearCache();
    m_startupPending = true;
    // The new gate is in place before the previous one is completed at the end, so a resumed
    // waiter that looks at the members finds the new cycle.
    std::optional<Completion<void>> previous = std::exchange(m_startupGate, Completion<void>());
    Clock &clock = Clock::instance();
    m_startupDeadline = clock.now().addMillis(m_timings.startupWindow.count());
    m_startupDeadlineMonotonic = clock.monotonic() + m_timings.startupWindow;
    // Anyone still held by an earlier cycle goes on.
    if (previous && !previous->isCompleted())
        previous->complete();
}

void ApiClient::openStartupGate()
{
    if (m_startupGate && !m_startupGate->isCompleted()) {
        Completion<void> gate = *m_startupGate; // waiters may run a new beginStartup
        gate.complete();
    }
}

void ApiClient::endStartup()
{
    // Cleared before the gate opens, so that requests resumed by it no longer count as part of the
    // window.
    m_startupPending = false;
    openStartupGate();
}

QCoro::Task<void> ApiClient::awaitStartupGate()
{
    if (!m_startupPending || !m_startupGate || m_startupGate->isCompleted())
        co_return;
    Millis wait = m_timings.startupWindow;
    // Only the rest of the window is waited for: with a window of 2000 ms and 500 ms gone, 1500
    // ms. The monotonic deadline is used because the wall clock may be set meanwhile.
    if (m_startupDeadlineMonotonic)
        wait = std::chrono::duration_cast<Millis>(*m_startupDeadlineMonotonic - Clock::instance().monotonic());
    wait = std::min(wait, m_timings.startupWindow);
    if (wait <= Millis(0))
        co_return;
    // A copy, since beginStartup() may replace the member while this coroutine is suspended.
    const Completion<void> gate = *m_startupGate;
    try {
        co_await gate.wait(wait);
    } catch (const TimeoutException &) {
        // a gate never opened holds requests only until the window's end
    }
}

void ApiClient::warmUp(const std::vector<QString> &keys, const Epoch::Ticket &scope)
{
    for (const QString &key : keys) {
        const bool userScoped = isUserScopedKey(key);
        // Without a token or a valid scope, user-scoped keys are skipped while public ones are
        // still fetched.
        if (userScoped && (!m_token || !scope))
            continue;
        if (freshCacheEntry(key))
            continue;
        const qsizetype blank = key.indexOf(QLatin1Char(' '));
        if (blank <= 0)
            continue;
        const QString method = key.left(blank);
        const QString path = key.mid(blank + 1);
        RequestOptions options;
        // An empty object still counts as an empty body in cacheKeyFor(), so the request keeps its
        // cache key.
        if (key == QLatin1String("POST /public/product"))
            options.body = Json::object();
        options.requiresAuth = userScoped;
        options.background = true;
        options.timeout = m_timings.warmUpTimeout;
        // Warming up is optional work: a failure is neither repeated nor reported, and the real
        // request can still be made later.
        options.maxRetries = 0;
        options.reportFailure = false;
        fireAndForget(requestJson(path, method, std::move(options)), QStringLiteral("[ApiClient] "));
    }
}

} // namespace tv
