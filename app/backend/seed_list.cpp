// Seeds and the sources of the seed list: decoding, the concurrent verification of candidates,
// the CDN trace, the short link, the seven mirrored downloads, and the persisted seed pool.
#include "backend/network_manager.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include "backend/discovery_fetch.h"
#include "backend/http_request.h"
#include "storage/preference_keys.h"
#include "core/log.h"
#include "storage/preferences_store.h"

namespace tv {
namespace {

// Both limits are applied by sanitizeSeedPool, on writing the pool and again on reading it back.
// The character limit counts one line feed for each seed.
constexpr int kPoolMaxLines = 64;
constexpr int kPoolMaxChars = 4096;

// The lines of a text, split at line feeds with an optional carriage return before each.
QStringList textLines(const QString &text)
{
    // The split keeps empty parts: an empty text gives one empty line, and a final line feed gives
    // an empty last one. Callers that look for seeds skip these after trimming.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// The host label a seed stands for; none when it is not base64 of UTF-8 text.
std::optional<QString> decodeSeed(const QString &seed)
{
    if (seed.isEmpty())
        return std::nullopt;
    // toLatin1() below cannot represent every character, so anything outside ASCII is refused
    // before the conversion could replace it.
    for (const QChar c : seed) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    // By default Qt skips characters that are not base64 and decodes the rest; with this flag one
    // stray character rejects the whole seed. For example "YXBp" decodes to "api", while "YX*Bp"
    // gives none.
    const auto decoded = QByteArray::fromBase64Encoding(seed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless makes a multi-byte sequence cut off at the end an error, instead of keeping it for
    // a following call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the conversion to QString is what runs the decoder, so hasError() says
    // something only after this line. Declaring the variable as auto would break the check.
    QString label = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return label;
}

// Accepts 1 to 63 ASCII letters, digits or hyphens, 63 being the DNS limit for one label. Dots,
// slashes, colons and "@" fail, so a label cannot change the structure of the URL that
// endpointFromSeed builds around it.
bool isHostLabel(const QString &label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    return std::all_of(label.begin(), label.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    });
}

QString orNull(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }

// Strips every slash at the end, not just one, so callers can add exactly one separator
// themselves.
QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// One probe of a candidate list, logged as it ends.
QCoro::Task<std::optional<SeedCandidate>> probeCandidate(QPointer<NetworkManager> self, SeedCandidate candidate,
                                                         std::shared_ptr<HttpCancelScope> race)
{
    // The manager may be gone whenever this coroutine runs, so it is held by QPointer and tested
    // here and again after the wait.
    if (!self)
        co_return std::nullopt;
    bool verified = false;
    try {
        auto probe = self->probeEndpoint(candidate.endpoint, race);
        verified = co_await probe;
    } catch (...) {
        // An exception counts as a failed probe, so one broken candidate does not end the race for
        // the others.
        verified = false;
    }
    // A probe that lost the race is not reported.
    if (!self || race->isCancelled())
        co_return std::nullopt;
    self->log(QStringLiteral("[Step 7/7] ") + candidate.seed + QStringLiteral(" -> ")
              + (verified ? QStringLiteral("verified") : QStringLiteral("failed")));
    if (!verified)
        co_return std::nullopt;
    co_return candidate;
}

// The name goes to the log and is what fetchSeedList returns for the winner. The rank of a source
// is its position in SeedFetch::sources, not a field here.
struct SeedSource {
    QString name;
    QString url;
};

// The seven downloads of one fetchSeedList call and the decision between them.
struct SeedFetch {
    // Downloads share ownership of this state and can outlast the manager, hence the QPointer.
    QPointer<NetworkManager> manager;
    // Ordered best first. done and results run parallel to this list and are sized before the
    // first download starts; a source that failed has done set and no result.
    std::vector<SeedSource> sources;
    std::vector<bool> done;
    std::vector<std::optional<QString>> results;
    // Set just before outcome is completed, so outcome is completed once and later answers are
    // ignored.
    bool decided = false;
    bool graceStarted = false;
    Millis grace{2000};
    ScopedTimer graceTimer;
    Completion<std::optional<std::size_t>> outcome;

    // Runs whenever a source ends and once more when the grace timer fires. The best answer is the
    // one with the lowest index, not the earliest. Example: source 2 answers while 0 and 1 are
    // running, so the grace starts; source 1 answers next and becomes the best, but 0 is still
    // running; when the timer fires, 1 wins. Had 0 failed before that, 1 would have won at once.
    static void decide(const std::shared_ptr<SeedFetch> &state, bool graceExpired)
    {
        if (state->decided)
            return;
        std::optional<std::size_t> best;
        bool betterRunning = false;
        // The loop stops at the first result, so when there is one, betterRunning speaks only of
        // sources ranked above it.
        for (std::size_t i = 0; i < state->sources.size(); ++i) {
            if (state->results[i]) {
                best = i;
                break;
            }
            if (!state->done[i])
                betterRunning = true;
        }
        // Without any result the decision waits until every source has ended, and only then
        // reports that none answered. The grace timer cannot be running here, since it starts only
        // after a first result and results are not taken back.
        if (!best) {
            if (std::all_of(state->done.begin(), state->done.end(), [](bool d) { return d; })) {
                state->decided = true;
                state->graceTimer.cancel();
                state->outcome.complete(std::nullopt);
            }
            return;
        }
        if (!betterRunning || graceExpired) {
            state->decided = true;
            state->graceTimer.cancel();
            state->outcome.complete(best);
            return;
        }
        // A better-ranked source may still answer: give it a short grace.
        if (!state->graceStarted) {
            // The grace counts from the first usable answer; later answers do not extend it.
            state->graceStarted = true;
            // The timer is a member of the state, so a shared pointer in its callback would form a
            // cycle and could keep the state alive.
            std::weak_ptr<SeedFetch> weak = state;
            state->graceTimer.start(state->grace, [weak] {
                if (auto s = weak.lock())
                    decide(s, true);
            });
        }
    }
};

// Downloads one source, records the outcome under its index and lets decide() judge the new
// situation. Failures are logged and not passed on, because fetchSeedList waits for the shared
// outcome and not for the single downloads.
QCoro::Task<void> fetchSource(std::shared_ptr<SeedFetch> state, std::size_t index, Millis limit,
                              std::shared_ptr<HttpCancelScope> scope)
{
    const SeedSource source = state->sources[index];
    QString failure;
    try {
        FetchOptions options;
        options.limit = limit;
        options.scope = scope;
        const FetchedText fetched = co_await fetchText(QUrl(source.url), options);
        const QString body = QString::fromUtf8(fetched.body);
        // Status 200 is not enough: a mirror may deliver some other page with it, so at least one
        // line must be a valid seed.
        if (fetched.status == 200 && NetworkManager::hasValidSeed(body)) {
            state->results[index] = body.trimmed();
        } else {
            failure = QStringLiteral("[Step 5/7] FAILED [%1] - Status: %2").arg(source.name).arg(fetched.status);
            if (fetched.status == 200)
                failure += QStringLiteral(" (body is not a seed pool)");
        }
    } catch (...) {
        failure = QStringLiteral("[Step 5/7] FAILED [%1] - Error: %2").arg(source.name, errorText(std::current_exception()));
    }
    // A source ended because another one won is no failure.
    if (!failure.isEmpty() && state->manager && !scope->isCancelled())
        state->manager->log(failure);
    // Set after the result and on failure too. Without it decide() would take this source for
    // running, and if all sources failed the outcome would never be completed.
    state->done[index] = true;
    SeedFetch::decide(state, false);
}

} // namespace

// Wraps the decoded label in the configured prefix and parent, leaving out whichever is empty.
// Seed "YXBp" with prefix "eu" and parent "parent.test" gives the host eu.api.parent.test. Only
// the decoding is checked here, not the shape of the label, so callers pair this with isValidSeed
// before using the endpoint.
std::optional<QString> NetworkManager::endpointFromSeed(const QString &seed) const
{
    const auto label = decodeSeed(seed);
    if (!label)
        return std::nullopt;
    QString host = *label;
    if (!m_settings.seedHostPrefix.isEmpty())
        host = m_settings.seedHostPrefix + QLatin1Char('.') + host;
    if (!m_settings.seedHostParent.isEmpty())
        host += QLatin1Char('.') + m_settings.seedHostParent;
    return QStringLiteral("https://") + host + QStringLiteral("/v1");
}

// Stricter than decoding alone: the decoded text must also be a single host label.
bool NetworkManager::isValidSeed(const QString &text)
{
    const auto label = decodeSeed(text);
    return label && isHostLabel(*label);
}

// One good line is enough and the others may be anything, so text that passes here still needs
// filtering line by line before it is used or stored.
bool NetworkManager::hasValidSeed(const QString &text)
{
    const QStringList lines = textLines(text);
    return std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        const QString seed = line.trimmed();
        return !seed.isEmpty() && isValidSeed(seed);
    });
}

// Keeps the order of the seeds and drops unusable ones one at a time, so a bad seed costs only
// itself. The result may be empty, which verifyCandidates accepts.
std::vector<SeedCandidate> NetworkManager::candidatesFromSeeds(const QStringList &seeds)
{
    std::vector<SeedCandidate> candidates;
    for (const QString &seed : seeds) {
        const auto endpoint = endpointFromSeed(seed);
        if (!endpoint) {
            log(QStringLiteral("[Step 6/7] Skipping undecodable seed"));
            continue;
        }
        // A label outside the fixed pattern could move the host elsewhere ("evil.example/"),
        // so such a seed never becomes a host name.
        if (!isValidSeed(seed)) {
            log(QStringLiteral("[Step 6/7] Skipping seed that is not a host label"));
            continue;
        }
        candidates.push_back({seed, *endpoint});
    }
    return candidates;
}

QCoro::Task<std::optional<SeedCandidate>> NetworkManager::verifyCandidates(std::vector<SeedCandidate> candidates)
{
    if (candidates.empty())
        co_return std::nullopt;
    // One scope shared by all probes of this call. The single cancel() below ends the losers, and
    // probeCandidate reads the same scope to keep them out of the log.
    auto race = m_scope->child();
    std::vector<QCoro::Task<std::optional<SeedCandidate>>> probes;
    probes.reserve(candidates.size());
    for (auto &candidate : candidates)
        probes.push_back(probeCandidate(QPointer<NetworkManager>(this), std::move(candidate), race));
    auto first = firstInOrder(std::move(probes));
    std::optional<SeedCandidate> winner = co_await first;
    // Once the winner is known, the probes still running have lost.
    race->cancel();
    // After the wait only locals are used, so this stays valid even if the manager has been
    // destroyed meanwhile.
    co_return winner;
}

// Probes all fallback seeds together and records each result in m_fallbackVerified, where
// preVerifiedFallback looks it up later. Nothing is recorded until the last probe has ended.
QCoro::Task<void> NetworkManager::preVerifyFallbacks()
{
    // The manager can be destroyed during the wait; every use of a member after it depends on this
    // pointer still being set.
    QPointer<NetworkManager> self(this);
    QString failure;
    try {
        const auto candidates = candidatesFromSeeds(m_settings.fallbackSeeds);
        if (candidates.empty()) {
            log(QStringLiteral("[Fallback] Could not decode any fallback endpoint"));
            co_return;
        }
        log(QStringLiteral("[Fallback] Pre-verifying %1 fallback endpoint(s) in background...").arg(candidates.size()));
        // Started for one run: that run's end cancels it.
        const auto scope = m_fallbackScope ? m_fallbackScope : m_scope;
        std::vector<QCoro::Task<bool>> probes;
        for (const auto &candidate : candidates)
            probes.push_back(probeEndpoint(candidate.endpoint, scope));
        auto checked = all(std::move(probes));
        const std::vector<bool> results = co_await checked;
        // Probes cut short by a cancelled scope would look like failed ones, so none of their
        // results are recorded.
        if (!self || scope->isCancelled())
            co_return;
        // results has the order of candidates, so the index links each result to its seed.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            m_fallbackVerified[candidates[i].seed] = results[i];
            log(QStringLiteral("[Fallback] ") + candidates[i].seed + QStringLiteral(" pre-verification ")
                + (results[i] ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED")));
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty() && self)
        log(QStringLiteral("[Fallback] Pre-verification error: ") + failure);
}

// Does not wait or probe: it returns the first seed, in the order of the settings, that is
// recorded as verified. A fallback whose probe has not been recorded yet is missing from the map
// and is skipped like a failed one.
std::optional<SeedCandidate> NetworkManager::preVerifiedFallback() const
{
    for (const QString &seed : m_settings.fallbackSeeds) {
        const auto it = m_fallbackVerified.find(seed);
        if (it == m_fallbackVerified.end() || !it->second || !isValidSeed(seed))
            continue;
        if (const auto endpoint = endpointFromSeed(seed))
            return SeedCandidate{seed, *endpoint};
    }
    return std::nullopt;
}

// Asks the CDN trace address and turns the reply into a short text for display. A network error or
// a status other than 200 gives none, so callers need not handle exceptions from the download.
QCoro::Task<std::optional<QString>> NetworkManager::fetchCdnTrace()
{
    std::optional<FetchedText> fetched;
    try {
        FetchOptions options;
        options.limit = m_timings.networkRead;
        options.scope = m_scope;
        fetched = co_await fetchText(QUrl(m_settings.cdnTraceUrl), options);
    } catch (...) {
        fetched.reset();
    }
    if (!fetched || fetched->status != 200)
        co_return std::nullopt;

    // The reply has one key=value pair per line; keys other than these three are ignored, and a
    // repeated key keeps its last value.
    std::optional<QString> ip, loc, colo;
    for (const QString &line : textLines(QString::fromUtf8(fetched->body))) {
        if (line.startsWith(QLatin1String("ip=")))
            ip = line.mid(3);
        else if (line.startsWith(QLatin1String("loc=")))
            loc = line.mid(4);
        else if (line.startsWith(QLatin1String("colo=")))
            colo = line.mid(5);
    }
    // The location wins over the address: loc=DE with colo=FRA gives "DE (FRA)". If either is
    // missing, the masked address is used, and without an address the plain "OK" still tells that
    // the trace answered.
    if (loc && colo)
        co_return *loc + QStringLiteral(" (") + *colo + QLatin1Char(')');
    if (!ip)
        co_return QStringLiteral("OK");
    co_return QStringLiteral("IP: ") + maskAddress(*ip);
}

// Hides the last part of an IPv4 address and all but the first group of an IPv6 one: a.b.c.d gives
// a.b.c.*, and ab:cd::1 gives ab:*. Text that is neither is hidden completely.
QString NetworkManager::maskAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() == 4)
        return parts.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".*");
    if (!text.contains(QLatin1Char(':')))
        return QStringLiteral("***");
    return text.section(QLatin1Char(':'), 0, 0) + QStringLiteral(":*");
}

// Reads where the short link points and leaves the answer in members for fetchSeedList: the full
// target in m_redirectUrl, and its coordinates through parseSeedFileUrl. It must therefore end
// before fetchSeedList starts. A failed request leaves the earlier values in place.
QCoro::Task<std::optional<QString>> NetworkManager::readShortLink()
{
    QPointer<NetworkManager> self(this);
    QString failure;
    try {
        FetchOptions options;
        options.limit = m_timings.networkRead;
        options.scope = m_scope;
        options.followRedirects = false; // the target is the answer, not something to fetch
        // Only the Location header is needed, so a broken body must not fail the request.
        options.bodyErrorsIgnored = true;
        const FetchedText fetched = co_await fetchText(QUrl(m_settings.shortLinkUrl), options);
        if (!self)
            co_return std::nullopt;
        // A reply without a target clears the one from an earlier call, which fetchSeedList would
        // otherwise use as its first source.
        if (fetched.location.isEmpty())
            m_redirectUrl.reset();
        else
            m_redirectUrl = QString::fromUtf8(fetched.location);
        log(QStringLiteral("[Step 4/7] Raw redirect URL: ") + orNull(m_redirectUrl));
        if (m_redirectUrl && !m_redirectUrl->isEmpty()) {
            parseSeedFileUrl(*m_redirectUrl);
            // A copy: QCoro moves from a non-const lvalue given to co_return.
            const std::optional<QString> target = m_redirectUrl;
            co_return target;
        }
        co_return std::nullopt;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (self)
        log(QStringLiteral("[Step 4/7] ERROR: ") + failure);
    co_return std::nullopt;
}

// Takes organisation, repository, branch and file from a raw-content URL. The path
// /org/repo/main/api/list.txt gives branch "main" and file "api/list.txt";
// /org/repo/refs/heads/main/list.txt gives "main" and "list.txt". A URL on another host or with
// fewer than four segments leaves the stored coordinates unchanged.
void NetworkManager::parseSeedFileUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        log(QStringLiteral("[Step 4/7] Failed to parse GitHub URL: ") + parsed.errorString());
        return;
    }
    const QString rawHost = QUrl(m_settings.rawContentHost).host();
    // The leading slash of the path makes the first part empty; it is removed so that index 0 is
    // the organisation.
    QStringList segments = parsed.path().split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    // A relative redirect target has an empty host, so an empty configured host must not count as
    // a match.
    if (!rawHost.isEmpty() && parsed.host().compare(rawHost, Qt::CaseInsensitive) == 0 && segments.size() >= 4) {
        m_gitOrg = segments[0];
        m_gitRepo = segments[1];
        if (segments.size() >= 5 && segments[2] == QLatin1String("refs") && segments[3] == QLatin1String("heads")) {
            m_gitBranch = segments[4];
            m_gitFile = segments.mid(5).join(QLatin1Char('/'));
        } else {
            m_gitBranch = segments[2];
            m_gitFile = segments.mid(3).join(QLatin1Char('/'));
        }
    }
    // These lines print what is stored now, which may stem from an earlier call when this URL did
    // not match.
    log(QStringLiteral("[Step 4/7] Parsed GitHub URL:"));
    log(QStringLiteral("[Step 4/7]   Org: ") + orNull(m_gitOrg));
    log(QStringLiteral("[Step 4/7]   Repo: ") + orNull(m_gitRepo));
    log(QStringLiteral("[Step 4/7]   Branch: ") + orNull(m_gitBranch));
    log(QStringLiteral("[Step 4/7]   File: ") + orNull(m_gitFile));
}

QCoro::Task<std::optional<QString>> NetworkManager::fetchSeedList()
{
    QPointer<NetworkManager> self(this);
    const QString service = m_settings.shortLinkService.toLower();
    // The four coordinates are replaced as a set, so a partly known location is never mixed with
    // the compiled-in one. They stay stored, and later calls find them present.
    if (!m_gitOrg || !m_gitRepo || !m_gitBranch || !m_gitFile) {
        log(QStringLiteral("[Step 5/7] No coordinates from ") + service
            + QStringLiteral(", using compiled-in GitHub coordinates"));
        m_gitOrg = m_settings.seedOwner;
        m_gitRepo = QStringLiteral("assets");
        m_gitBranch = QStringLiteral("master");
        m_gitFile = QStringLiteral("api/endpoint.txt");
    }
    const QString rawUrl = withoutTrailingSlash(m_settings.rawContentHost) + QLatin1Char('/') + *m_gitOrg + QLatin1Char('/')
        + *m_gitRepo + QLatin1Char('/') + *m_gitBranch + QLatin1Char('/') + *m_gitFile;
    const bool haveTarget = m_redirectUrl && !m_redirectUrl->isEmpty();

    auto state = std::make_shared<SeedFetch>();
    state->manager = this;
    state->grace = m_timings.sourceGrace;
    // The order of this list is the ranking that decide() uses. With a redirect target the first
    // source fetches exactly that URL, while the other sources are built from the coordinates.
    state->sources.push_back(
        {haveTarget ? QStringLiteral("GitHub Raw (") + service + QLatin1Char(')') : QStringLiteral("GitHub Raw (compiled-in)"),
         haveTarget ? *m_redirectUrl : rawUrl});
    // jsDelivr addresses a repository file as /gh/org/repo@branch/file.
    state->sources.push_back({QStringLiteral("jsDelivr"),
                              withoutTrailingSlash(m_settings.cdnMirrorBase) + QStringLiteral("/gh/") + *m_gitOrg
                                  + QLatin1Char('/') + *m_gitRepo + QLatin1Char('@') + *m_gitBranch + QLatin1Char('/')
                                  + *m_gitFile});
    // A proxy mirror takes the complete raw URL, scheme included, appended to its own base.
    // Without a configured name the host of the base serves as the name.
    for (const auto &mirror : m_settings.proxyMirrors) {
        const QString name = mirror.name.isEmpty() ? QUrl(mirror.base).host() : mirror.name;
        state->sources.push_back({name, withoutTrailingSlash(mirror.base) + QLatin1Char('/') + rawUrl});
    }
    // Must come before the loop below: a QCoro task runs at once up to its first suspension, and
    // fetchSource writes into both lists by index.
    state->done.assign(state->sources.size(), false);
    state->results.assign(state->sources.size(), std::nullopt);

    auto downloads = m_scope->child();
    for (std::size_t i = 0; i < state->sources.size(); ++i) {
        log(QStringLiteral("[Step 5/7] Trying [%1]: %2").arg(state->sources[i].name, state->sources[i].url));
        fireAndForget(fetchSource(state, i, m_timings.networkRead, downloads), QStringLiteral("[Step 5/7] "));
    }
    const Completion<std::optional<std::size_t>> outcome = state->outcome;
    auto decided = outcome.wait();
    const std::optional<std::size_t> winner = co_await decided;
    // The sources still downloading have lost.
    downloads->cancel();
    // No winner means that every source failed; m_seedText then keeps what it held before.
    if (!self || !winner)
        co_return std::nullopt;
    m_seedText = state->results[*winner];
    // Indexes 0 and 1 are the redirect target or raw file and jsDelivr; the proxy mirrors start at
    // 2, and persistSeedPool does not store their text. Reordering the sources above changes what
    // may be stored.
    m_seedTextTrusted = *winner < 2;
    const QString name = state->sources[*winner].name;
    log(QStringLiteral("[Step 5/7] SUCCESS via [") + name + QLatin1Char(']'));
    co_return name;
}

// Reduces a text to its valid seeds, trimmed and joined by line feeds, within the two pool limits.
// Gives none when nothing valid is left, so a caller never stores an empty pool.
std::optional<QString> NetworkManager::sanitizeSeedPool(const QString &text)
{
    QStringList valid;
    for (const QString &line : textLines(text)) {
        const QString seed = line.trimmed();
        if (!seed.isEmpty() && isValidSeed(seed))
            valid << seed;
    }
    if (valid.isEmpty())
        return std::nullopt;
    // The newest seeds are at the end: keep as many of those as the limits allow.
    int taken = 0;
    int chars = 0;
    // Walks back from the newest seed and stops at the first that does not fit. Seeds of 84
    // characters count 85 each: 48 of them make 4080, and a 49th would make 4165, over 4096. Of 70
    // seeds with 20 characters, the line limit keeps the last 64.
    for (auto it = valid.crbegin(); it != valid.crend(); ++it) {
        if (taken >= kPoolMaxLines || chars + it->size() + 1 > kPoolMaxChars)
            break;
        ++taken;
        chars += it->size() + 1;
    }
    if (taken == 0)
        return std::nullopt;
    // Keeps the original order, oldest first, which loadPoolCandidates relies on when it reads the
    // pool from its end.
    return valid.mid(valid.size() - taken).join(QLatin1Char('\n'));
}

// Returns true only when the pool was written; a storage error is logged here and returned as
// false.
QCoro::Task<bool> NetworkManager::persistSeedPool(QString text, bool trusted, bool markRefreshed)
{
    try {
        // The time is stamped before the text is looked at, so an unusable text still counts as a
        // refresh when markRefreshed is set.
        auto prefs = preferences();
        if (markRefreshed)
            prefs->setInt(prefkeys::seedPoolRefreshedAt, epochMillisNow());
        if (text.isEmpty() || !hasValidSeed(text))
            co_return false;
        if (!trusted) {
            log(QStringLiteral("[Seed pool] Third-party mirror body - used for this run only"));
            co_return false;
        }
        const auto pool = sanitizeSeedPool(text);
        if (!pool)
            co_return false;
        prefs->setString(prefkeys::seedPoolCache, *pool);
        co_return true;
    } catch (...) {
        log(QStringLiteral("[Seed pool] Could not persist the pool: ") + errorText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<std::optional<SeedCandidate>> NetworkManager::loadPoolCandidates()
{
    // The persisted pool is used only when no seed text has been fetched.
    if (m_seedText && !m_seedText->isEmpty())
        co_return std::nullopt;
    const auto stored = preferences()->getString(prefkeys::seedPoolCache);
    if (!stored)
        co_return std::nullopt;
    // Filtered again on reading, so the limits and the label check also hold for whatever the
    // preferences contain.
    const auto pool = sanitizeSeedPool(*stored);
    if (!pool)
        co_return std::nullopt;
    QStringList seeds;
    const QStringList lines = textLines(*pool);
    // Newest seeds come first. The compiled fallback seeds are left out because preVerifyFallbacks
    // probes them separately.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString seed = it->trimmed();
        if (!seed.isEmpty() && !m_settings.fallbackSeeds.contains(seed))
            seeds << seed;
    }
    if (seeds.isEmpty())
        co_return std::nullopt;
    log(QStringLiteral("[Step 6/7] Last resort: %1 seed(s) from the persisted pool").arg(seeds.size()));
    co_return co_await verifyCandidates(candidatesFromSeeds(seeds));
}

// Arms the timer for one background refresh unless one is already waiting or the last stamp is
// recent enough.
void NetworkManager::scheduleSeedPoolRefresh()
{
    if (m_poolRefreshPending)
        return;
    const std::int64_t last = preferences()->getInt(prefkeys::seedPoolRefreshedAt).value_or(0);
    const std::int64_t since = epochMillisNow() - last;
    // A missing stamp reads as 0 and is due. A stamp in the future, left by a clock that was set
    // back, makes the difference negative and is due too; otherwise refreshes would stop until the
    // clock caught up.
    if (last > 0 && since >= 0 && since < m_timings.poolRefreshIntervalMs) {
        // Milliseconds to hours with one decimal: 5400000 is shown as 1.5.
        log(QStringLiteral("[Seed pool] Last refresh ") + QString::number(double(since) / 3'600'000.0, 'f', 1)
            + QStringLiteral(" h ago - not due"));
        return;
    }
    m_poolRefreshPending = true;
    m_poolRefreshTimer.start(m_timings.poolRefreshDelay, [self = QPointer<NetworkManager>(this)] {
        if (!self)
            return;
        // Cleared before the refresh starts, so its outcome cannot block later scheduling; from
        // then on the stamp spaces the refreshes.
        self->m_poolRefreshPending = false;
        fireAndForget(self->refreshSeedPool(), QStringLiteral("[Seed pool] "));
    });
}

QCoro::Task<void> NetworkManager::refreshSeedPool()
{
    // The refresh overwrites m_redirectUrl, the coordinates and m_seedText, so it gives way while
    // m_discovering is set. This is tested again after the short link, since the flag can change
    // during that wait.
    if (m_discovering)
        co_return;
    QPointer<NetworkManager> self(this);
    QString failure;
    try {
        // Stamped before any fetch, so a failing refresh waits a day like a good one.
        preferences()->setInt(prefkeys::seedPoolRefreshedAt, epochMillisNow());
        log(QStringLiteral("[Seed pool] Background refresh (at most once per 24 h)..."));
        // The return value is not needed: what matters are the members it fills, and without a
        // target fetchSeedList still has coordinates to use.
        co_await readShortLink();
        if (!self || m_discovering)
            co_return;
        const auto source = co_await fetchSeedList();
        if (!self)
            co_return;
        if (!source) {
            log(QStringLiteral("[Seed pool] No source answered - keeping the previous copy"));
            co_return;
        }
        // False also stands for a storage error, which persistSeedPool has already logged.
        const bool persisted = co_await persistSeedPool(m_seedText.value_or(QString()), m_seedTextTrusted);
        if (!self)
            co_return;
        if (persisted)
            log(QStringLiteral("[Seed pool] Refreshed via [") + *source + QLatin1Char(']'));
        else
            log(QStringLiteral("[Seed pool] Fetched via [") + *source
                + QStringLiteral("] - not persisted (third-party mirror, or no valid seed)"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty() && self)
        log(QStringLiteral("[Seed pool] Background refresh error: ") + failure);
}

} // namespace tv
