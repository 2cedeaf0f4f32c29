// The start-up batch: one POST "/bootstrap" that pre-fills the response cache and, when asked,
// proves the endpoint; and the memory of endpoints that have no such route.
#include <climits>
#include <exception>
#include <set>
#include <memory>

#include "backend/api_client.h"
#include "storage/preference_keys.h"
#include "backend/network_manager.h"
#include "core/log.h"
#include "storage/preferences_store.h"

namespace tv {
namespace {

// Cache key of the key record. It is requested only when the endpoint is to be proven, and it is
// kept out of every warm-up, because only the checks in bootstrap may accept it.
const QString kKeyRecordKey = QStringLiteral("GET /ed25519.pub");

// A missing member counts as not zero, so a reply without a "code" is not taken for a success.
bool isIntegerZero(const Json &object, const char *member)
{
    const auto it = object.find(member);
    return it != object.end() && isJsonInt64(*it) && it->get<std::int64_t>() == 0;
}

// The status of a section, when it is an integer that fits an int.
std::optional<int> sectionStatus(const Json &section)
{
    const auto it = section.find("status");
    if (it == section.end() || !isJsonInt64(*it))
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    // The range is checked before narrowing: 4294967496 cut to 32 bits would read as 200 and pass
    // for a good section.
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

} // namespace

// Works in up to three steps: the batch; then, if proof is wanted and the batch gave none, a
// separate fetch of the key record; then either clearing the cache or remembering a missing route.
// Keys the batch did not fill go to warmUp. Without verifyEndpoint the result is true with no
// check made, unless there is no base URL or the client ended during a wait.
QCoro::Task<BootstrapResult> ApiClient::bootstrap(bool verifyEndpoint)
{
    NetworkManager &manager = networkManager();
    if (!manager.baseUrl())
        co_return BootstrapResult{false};
    // Everything the code needs after a wait is taken now. The endpoint and token are copies
    // because the members may change during the flight, and the two tickets tell later whether the
    // account scope and the cache contents are still those of the start.
    const Lifetime::Token alive = m_lifetime.token();
    const QString endpoint = *manager.baseUrl();
    const std::optional<QString> token = m_token;
    const Epoch::Ticket scope = m_scopes.ticket();
    const Epoch::Ticket cacheWorld = m_cacheWorlds.ticket();

    std::vector<std::pair<QString, QString>> keys; // cache key, section
    for (const auto &[key, section] : cacheKeySections()) {
        // Without a token there is no user whose sections could be asked for.
        if (!token && isUserScopedKey(key))
            continue;
        if (!verifyEndpoint && key == kKeyRecordKey)
            continue;
        keys.emplace_back(key, section);
    }
    const auto keysWithout = [&keys](const std::function<bool(const QString &)> &skip) {
        std::vector<QString> out;
        for (const auto &entry : keys) {
            if (!skip(entry.first))
                out.push_back(entry.first);
        }
        return out;
    };
    const auto isKeyRecord = [](const QString &key) { return key == kKeyRecordKey; };

    bool verdict = !verifyEndpoint;
    bool served = false;
    bool noAnswer = false;
    bool noRoute = false;

    // Two memories can rule the batch out: the one stored in the preferences, which ends after a
    // set time, and this client's own set, which is not written to disk here.
    const bool skipBatch = manager.isBootstrapUnsupported(endpoint) || m_endpointsWithoutBatch.count(endpoint) > 0;
    if (!skipBatch) {
        Json sections = Json::array();
        for (const auto &entry : keys)
            sections.push_back(fromQString(entry.second));
        RequestOptions options;
        options.capture = std::make_shared<ResponseCapture>();
        options.effect = RequestEffect::Reads; // keeps its one fast re-send on a fresh pool
        options.sendToken = true;
        options.background = true;
        options.timeout = m_timings.bootstrapTimeout;
        options.maxRetries = 0;
        options.reportFailure = false;
        options.body = Json{{"sections", sections}, {"product", Json::object()}};
        // This second pointer keeps the capture reachable once options has been moved into the
        // request.
        const auto capture = options.capture;
        co_await requestJson(QStringLiteral("/bootstrap"), QStringLiteral("POST"), std::move(options));
        // The client may be gone after the wait, so this test has to come before any member is
        // touched again.
        if (!alive)
            co_return BootstrapResult{false};

        // Points into capture->body, so it is valid only as long as capture is held and its body
        // is left alone.
        const Json *sectionsReply = nullptr;
        if (capture->statusCode && *capture->statusCode == 200 && capture->body && capture->body->is_object()
            && isIntegerZero(*capture->body, "code")) {
            const auto data = capture->body->find("data");
            if (data != capture->body->end() && data->is_object()) {
                const auto found = data->find("sections");
                if (found != data->end() && found->is_object())
                    sectionsReply = &*found;
            }
        }

        if (!capture->statusCode) {
            // A connection dropped under the batch says nothing about the route: the next
            // start tries the batch again.
            if (capture->failureKind != HttpFailureKind::ConnectionClosed)
                m_endpointsWithoutBatch.insert(endpoint);
            // Silence gives the key record fetch below its own time limit and holds the warm-up
            // back until that fetch has proved the endpoint.
            noAnswer = true;
        } else if (sectionsReply) {
            served = true;
            std::set<QString> filled;
            // Sections are judged one by one. One that is absent, has a status other than 200 or
            // carries no object as its body is skipped, stays out of `filled` and is fetched by
            // the warm-up instead.
            for (const auto &[key, name] : keys) {
                const auto section = sectionsReply->find(fromQString(name));
                if (section == sectionsReply->end() || !section->is_object())
                    continue;
                const auto body = section->find("body");
                if (sectionStatus(*section) != 200 || body == section->end() || !body->is_object())
                    continue;
                // A token change or a write during the flight makes user-scoped sections stale.
                if (isUserScopedKey(key) && (!scope || !cacheWorld))
                    continue;
                // Stored with the token the batch started with, not with the present value of
                // m_token.
                m_responseCache[key] = ResponseCacheEntry::completed(key, token, *body);
                filled.insert(key);
            }
            warmUp(keysWithout([&](const QString &key) { return isKeyRecord(key) || filled.count(key) > 0; }), scope);
            if (verifyEndpoint) {
                const auto section = sectionsReply->find("ed25519_pub");
                verdict = false;
                if (section != sectionsReply->end() && section->is_object()) {
                    const auto status = sectionStatus(*section);
                    const auto body = section->find("body");
                    // A section without a body is checked as a null value, and one without a
                    // usable status fails before the check is reached.
                    verdict = status && isValidKeyRecordResponse(*status, body == section->end() ? Json() : *body);
                }
            }
        } else {
            const int status = *capture->statusCode;
            const bool servedWithoutSections =
                status == 200 && capture->body && capture->body->is_object() && isIntegerZero(*capture->body, "code");
            // These replies show that the server is there but does not know the batch. Other
            // statuses, such as 500 or 503, leave noRoute false, so nothing is stored and a later
            // start asks again.
            noRoute = status == 404 || status == 405 || status == 501 || servedWithoutSections;
        }
    }

    if (verifyEndpoint && !verdict) {
        // A pre-filled key record that failed the check must not answer the separate fetch.
        if (const auto it = m_responseCache.find(kKeyRecordKey); it != m_responseCache.end() && it->second->isCompleted())
            m_responseCache.erase(it);
        RequestOptions options;
        options.capture = std::make_shared<ResponseCapture>();
        options.background = true;
        // Which limit applies depends on whether the server has already stayed silent once during
        // this start.
        options.timeout = noAnswer ? m_timings.keyRecordAfterNoAnswer : m_timings.bootstrapTimeout;
        options.maxRetries = 0;
        options.reportFailure = false;
        const auto capture = options.capture;
        // A QCoro task starts running when it is created, so the key record request goes out first
        // and the warm-up below runs beside it rather than after it.
        auto keyRecord = requestJson(QStringLiteral("/ed25519.pub"), QStringLiteral("GET"), std::move(options));
        // After a served batch the warm-up has already been started above; after silence it waits
        // for the verdict.
        if (!served && !noAnswer)
            warmUp(keysWithout(isKeyRecord), scope);
        co_await std::move(keyRecord);
        if (!alive)
            co_return BootstrapResult{false};
        verdict = capture->statusCode && isValidKeyRecordResponse(*capture->statusCode, capture->body.value_or(Json()));
        if (verdict && noAnswer)
            warmUp(keysWithout(isKeyRecord), scope);
    } else if (!served) {
        warmUp(keysWithout([](const QString &) { return false; }), scope);
    }

    if (!verdict) {
        clearCache(); // nothing from an unproven endpoint is served
    } else if (noRoute) {
        // When proof was asked for, this is reached only after the endpoint passed, so a 404 from
        // some other server that answers at this address is not stored.
        co_await manager.rememberBootstrapUnsupported(endpoint);
    }
    co_return BootstrapResult{verdict};
}

// Gives base URL to end time, in milliseconds since the epoch. An absent, empty or unreadable text
// gives an empty map, and an entry whose value is not an integer is skipped without losing the
// others.
std::map<QString, std::int64_t> NetworkManager::loadBootstrapMemory()
{
    std::map<QString, std::int64_t> memory;
    try {
        const auto text = preferences()->getString(prefkeys::bootstrapUnsupported);
        if (!text || text->isEmpty())
            return memory;
        const Json parsed = parseJson(*text);
        if (!parsed.is_object())
            return memory;
        for (const auto &[key, value] : parsed.items()) {
            if (isJsonInt64(value))
                memory[toQString(key)] = value.get<std::int64_t>();
        }
    } catch (...) {
        // Drops entries read before the error, so a caller sees the whole memory or none of it.
        memory.clear();
    }
    return memory;
}

// An entry counts only while its end lies after now and at most bootstrapMemoryMs ahead. With a
// memory of 3600000 ms, an end 30 minutes ahead holds and one 2 hours ahead does not; the latter
// can arise when the clock is set back after the entry was written.
bool NetworkManager::isBootstrapUnsupported(const QString &baseUrl)
{
    const auto memory = loadBootstrapMemory();
    const auto it = memory.find(baseUrl);
    if (it == memory.end())
        return false;
    const std::int64_t now = epochMillisNow();
    if (it->second > now && it->second - now <= m_timings.bootstrapMemoryMs)
        return true;
    if (it->second - now > m_timings.bootstrapMemoryMs) {
        log(QStringLiteral("[Bootstrap] Dropping a \"no bootstrap\" memory that ends implausibly far in the future"));
        // The removal is not waited for, so the answer is false whether or not the rewrite
        // succeeds. Entries that have merely run out are left for the next
        // rememberBootstrapUnsupported to clear.
        fireAndForget(forgetBootstrapUnsupported(baseUrl), QStringLiteral("[Bootstrap] "));
    }
    return false;
}

QCoro::Task<void> NetworkManager::rememberBootstrapUnsupported(QString baseUrl)
{
    const std::int64_t now = epochMillisNow();
    std::map<QString, std::int64_t> memory = loadBootstrapMemory();
    // Expired and implausible entries of all endpoints go before the new one is added, which keeps
    // the stored object from growing with every endpoint ever met.
    std::erase_if(memory,
                  [&](const auto &entry) { return entry.second <= now || entry.second - now > m_timings.bootstrapMemoryMs; });
    memory[baseUrl] = now + m_timings.bootstrapMemoryMs;
    Json object = Json::object();
    for (const auto &[url, until] : memory)
        object[fromQString(url)] = until;
    try {
        // A failed write is only logged: the cost is one more useless batch at a later start.
        preferences()->setString(prefkeys::bootstrapUnsupported, toQString(writeJson(object)));
    } catch (...) {
        log(QStringLiteral("[Bootstrap] Could not remember the missing route: ") + errorText(std::current_exception()));
    }
    log(QStringLiteral("[Bootstrap] ") + baseUrl
        + QStringLiteral(" has no bootstrap route - remembered for %1 h").arg(m_timings.bootstrapMemoryMs / 3'600'000));
    co_return;
}

// The URL is taken by value because isBootstrapUnsupported starts this without waiting, and a
// reference could outlive the caller's string.
QCoro::Task<void> NetworkManager::forgetBootstrapUnsupported(QString baseUrl)
{
    try {
        std::map<QString, std::int64_t> memory = loadBootstrapMemory();
        memory.erase(baseUrl);
        auto prefs = preferences();
        // The last entry takes the preference key with it, so no empty object stays behind.
        if (memory.empty()) {
            prefs->remove(prefkeys::bootstrapUnsupported);
        } else {
            Json object = Json::object();
            for (const auto &[url, until] : memory)
                object[fromQString(url)] = until;
            prefs->setString(prefkeys::bootstrapUnsupported, toQString(writeJson(object)));
        }
    } catch (...) {
        // a memory that cannot be rewritten is simply kept
    }
    co_return;
}

} // namespace tv
