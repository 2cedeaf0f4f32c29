// The request core of ApiClient: headers, attempts with their own time limit, the repeat
// schedule, decoding, and the local envelopes for every failure.
#include "backend/api_client.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QStringDecoder>
#include <QUrl>

#include "backend/http_response.h"
#include "backend/network_manager.h"
#include "backend/repeat_policy.h"
#include "backend/shared_http_client.h"
#include "core/log.h"
#include "foundation/app_ending.h"
#include "foundation/bundle.h"

namespace tv {

namespace {

const QString kNotInitialized =
    QStringLiteral("Tarnvale client not initialized. Call initialize() first and ensure it completes successfully.");

// Our own per-attempt time limit ran out (head or body).
struct AttemptTimedOut : std::exception {
    const char *what() const noexcept override { return "attempt timed out"; }
};

std::unique_ptr<ApiClient> &instanceSlot()
{
    static std::unique_ptr<ApiClient> slot;
    return slot;
}

void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

// Whether the repeat policy treats the request as a write.
bool writes(const RequestOptions &options, const QString &upperMethod)
{
    if (options.effect)
        return *options.effect == RequestEffect::Writes;
    return upperMethod != QLatin1String("GET");
}

// A "." or ".." segment, encoded or not, is resolved away on its way into the URL, so the
// request would reach another route than the one its id was put into.
bool hasDotSegment(const QString &path)
{
    const QStringList segments = path.section(QLatin1Char('?'), 0, 0).split(QLatin1Char('/'));
    return std::any_of(segments.begin(), segments.end(), [](const QString &segment) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        return decoded == QLatin1String(".") || decoded == QLatin1String("..");
    });
}

// A call of an account scope (the session's, or the one its bearer belongs to) whose scope has
// ended since its first attempt.
bool callScopeEnded(const RequestOptions &options)
{
    const bool bearer = options.bearer.has_value();
    const bool scoped = (options.requiresAuth || options.sendToken) && (!bearer || options.bearerScope);
    return scoped && options.scope && !options.scope->isCurrent();
}

bool codeIsZero(const Json &reply)
{
    const auto it = reply.find("code");
    return it != reply.end() && isJsonInt64(*it) && it->get<std::int64_t>() == 0;
}

// The body in the character set its content type names (UTF-8 unless told otherwise), as a
// JSON object. Not JSON: FormatException; JSON of another kind: TypeError.
Json replyObject(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset="))
            charset = item.mid(8).trimmed().replace('"', "").toLower();
    }
    Json json;
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
        json = parseJson(body);
    } else {
        QStringDecoder decoder(charset.constData());
        if (!decoder.isValid()) {
            json = parseJson(body);
        } else {
            const QString text = decoder.decode(body);
            if (decoder.hasError())
                throw FormatException("reply is not valid " + charset.toStdString());
            json = parseJson(text);
        }
    }
    if (!json.is_object())
        throw TypeError(std::string("reply is a JSON ") + json.type_name() + ", not an object");
    return json;
}

} // namespace

struct ApiClient::Attempt {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

bool isHttpConnectTimeout(const std::exception &error)
{
    const auto *client = dynamic_cast<const HttpClientException *>(&error);
    const std::string text = client ? client->message() : std::string(error.what());
    return text.rfind("HTTP connection timed out", 0) == 0;
}

QString requestTimeoutDetail(int attempts)
{
    return attempts == 1 ? QStringLiteral("Request timeout after 1 attempt")
                         : QStringLiteral("Request timeout after %1 attempts").arg(attempts);
}

DiscoveryFailure failureRecordFor(const HttpClientException &error, int attempts)
{
    const QString timeoutDetail = requestTimeoutDetail(attempts);
    if (isHttpConnectTimeout(error))
        return {DiscoveryFailureReason::serverUnreachable, timeoutDetail};
    switch (error.kind()) {
    case HttpFailureKind::ConnectionRefused:
    case HttpFailureKind::ConnectTimeout:
    case HttpFailureKind::ConnectionClosed:
        return {DiscoveryFailureReason::serverUnreachable, timeoutDetail};
    default:
        return {DiscoveryFailureReason::noNetwork, QString::fromStdString(error.message())};
    }
}

ApiClient &ApiClient::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<ApiClient>();
    return *slot;
}

void ApiClient::resetInstance() { instanceSlot().reset(); }

ApiClient::ApiClient() : m_networkManager(std::make_unique<NetworkManager>()) {}

ApiClient::~ApiClient() = default;

RequestOptions sentAs(const Bearer &as, RequestOptions options)
{
    if (as.token) {
        options.bearer = as.token;
        options.bearerScope = as.scope;
    }
    return options;
}

void ApiClient::setToken(std::optional<QString> token)
{
    if (token != m_token) {
        dropUserScopedEntries();
        m_scopes.advance();
    }
    m_token = std::move(token);
}

void ApiClient::applyRoomId()
{
    const QString room = Bundle::main().buildSetting(QStringLiteral("room_id"));
    if (!room.isEmpty())
        m_roomId = room;
}

QString ApiClient::baseUrl() const
{
    const auto &url = m_networkManager->baseUrl();
    if (!url)
        throw StateError(kNotInitialized.toStdString());
    return *url;
}

bool ApiClient::hasEndpoint() const { return m_networkManager->hasBaseUrl(); }

bool ApiClient::needsDiscovery() const { return m_networkManager->isOffline() || !m_networkManager->hasBaseUrl(); }

QCoro::Task<void> ApiClient::initialize()
{
    NetworkManager *manager = m_networkManager.get();
    const Lifetime::Token alive = m_lifetime.token();
    co_await manager->loadPersistedEndpoint();
    if (!alive)
        co_return;
    co_await manager->discover();
}

QCoro::Task<void> ApiClient::loadPersistedEndpoint() { return m_networkManager->loadPersistedEndpoint(); }

QCoro::Task<void> ApiClient::discoverEndpoint(std::function<QCoro::Task<bool>(QString)> probe)
{
    return m_networkManager->discover(std::move(probe));
}

std::optional<DiscoveryFailure> ApiClient::lastFailure() const { return m_networkManager->lastFailure(); }

bool ApiClient::isDiscovering() const { return m_networkManager->isDiscovering(); }

void ApiClient::clearLastFailure() { m_networkManager->clearLastFailure(); }

void ApiClient::recordFailure(DiscoveryFailureReason reason, std::optional<QString> detail)
{
    m_networkManager->recordFailure(reason, std::move(detail));
}

QCoro::Task<JsonResponse> ApiClient::requestJson(QString path, QString method, RequestOptions options)
{
    return request<Json>(
        std::move(path), [](const Json &data) { return data; }, std::move(method), std::move(options));
}

void ApiClient::onFailedResponse(std::int64_t code, const QString &method, const QString &path)
{
    // Only the configuration fetch proves the session is gone; other 401s may be transient.
    if (code == 401 && path == QLatin1String("/member") && method == QLatin1String("POST") && onUnauthorized
        && !m_quietUnauthorized)
        onUnauthorized();
}

void ApiClient::forgetEntryIfStored(const QString &key, const std::shared_ptr<ResponseCacheEntry> &entry)
{
    const auto it = m_responseCache.find(key);
    if (it != m_responseCache.end() && it->second == entry)
        m_responseCache.erase(it);
}

QCoro::Task<ApiClient::Attempt> ApiClient::sendAttempt(std::shared_ptr<SharedHttpClient> client, HttpRequest request,
                                                       Millis limit, qsizetype maxBody, std::shared_ptr<ResponseCapture> capture)
{
    auto abort = std::make_shared<HttpAbortHandle>();
    request.abortHandle = abort;
    auto expired = std::make_shared<bool>(false);
    // Covers the head and the body: a body that never ends must not hold the attempt.
    ScopedTimer timer;
    timer.start(std::max(limit, Millis(0)), [abort, expired] {
        *expired = true;
        abort->abort();
    });
    std::exception_ptr failure;
    Attempt attempt;
    try {
        HttpResponse response = co_await client->send(std::move(request));
        attempt.status = response.statusCode();
        // The server answered once the head is here, even if the body breaks off later.
        if (capture) {
            capture->statusCode = attempt.status;
            capture->body.reset();
        }
        attempt.contentType = response.header("Content-Type");
        while (auto chunk = co_await response.readChunk()) {
            attempt.body += *chunk;
            if (attempt.body.size() > maxBody) {
                response.abort();
                throw FormatException("reply body exceeds " + std::to_string(maxBody) + " bytes");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (*expired)
        throw AttemptTimedOut();
    if (failure)
        std::rethrow_exception(failure);
    co_return attempt;
}

ApiClient::CoreOutcome ApiClient::CoreOutcome::local(std::int64_t code, QString message)
{
    return CoreOutcome{false, code, std::move(message)};
}

ApiClient::CoreOutcome ApiClient::CoreOutcome::dropped()
{
    return CoreOutcome{false, 401, QStringLiteral("Authentication required"), true};
}

ApiClient::CoreOutcome ApiClient::CoreOutcome::gone()
{
    return CoreOutcome{false, 500, QStringLiteral("Unexpected error: Exception: API client was reset")};
}

struct ApiClient::AttemptOutcome {
    std::optional<CoreOutcome> settled; // a reply, a local envelope or a dropped reply: no repeat
    // Else how it failed, for the repeat policy (the schedule's place is the loop's to fill).
    FailedAttempt failed;
    std::optional<HttpClientException> clientError;
    QString otherText;
    // What a repeat keeps: the pool to retire, the resolved limit, the owned entry.
    std::shared_ptr<SharedHttpClient> client;
    Millis timeout{0};
    std::shared_ptr<ResponseCacheEntry> entry;
};

struct ApiClient::PreparedRequest {
    QUrl url;
    HttpHeaders headers;
    std::optional<Json> body;
};

QCoro::Task<ApiClient::CoreOutcome> ApiClient::requestCore(QString path, QString method, RequestOptions options,
                                                           ErasedDecode decode)
{
    const Lifetime::Token alive = m_lifetime.token();
    // A call that carries the session's token belongs to the account scope it started in: once
    // that scope has ended (logout, another sign-in), its repeats are not sent and its reply is
    // dropped where it lands, unread: it says nothing about the account of now.
    options.scope = options.bearer && options.bearerScope ? *options.bearerScope : m_scopes.ticket();
    int attempt = 0;
    bool fastRetried = false;
    for (;;) {
        auto once = attemptOnce(path, method, options, decode);
        AttemptOutcome outcome = co_await once;
        if (outcome.settled)
            co_return *outcome.settled;
        // A client that went away meanwhile (the app ending) neither decides nor sends a repeat.
        if (!alive)
            co_return CoreOutcome::gone();
        outcome.failed.attempt = attempt;
        outcome.failed.fastRetried = fastRetried;
        // Once the application is ending a failure is final: no repeat, no timer for one.
        outcome.failed.retry = outcome.failed.retry && !AppEnding::ending();
        const RepeatDecision decision = decideRepeat(outcome.failed);
        if (decision.retirePool)
            retireSharedHttpClient(outcome.client);
        if (decision.action == RepeatAction::GiveUp)
            co_return gaveUp(outcome, options.reportFailure, attempt + 1);

        // A repeat keeps the owned entry, the capture and the resolved limits.
        options.entry = outcome.entry;
        options.timeout = outcome.timeout;
        options.maxRetries = outcome.failed.maxRetries;
        if (decision.action == RepeatAction::FastResend) {
            fastRetried = true;
            options.attemptTimeout = outcome.failed.remaining;
            continue;
        }
        auto step = Clock::instance().sleepFor(m_timings.retryStep * decision.stepsToWait);
        co_await step;
        if (!alive)
            co_return CoreOutcome::gone();
        ++attempt;
        fastRetried = false;
        options.attemptTimeout.reset();
    }
}

QCoro::Task<ApiClient::AttemptOutcome> ApiClient::attemptOnce(QString path, QString method, RequestOptions options,
                                                              ErasedDecode decode)
{
    const Lifetime::Token alive = m_lifetime.token();
    const auto settled = [](CoreOutcome outcome) {
        AttemptOutcome out;
        out.settled = std::move(outcome);
        return out;
    };
    const bool bearer = options.bearer.has_value();
    if (callScopeEnded(options)) {
        abandonCacheEntry(options.entry);
        co_return settled(CoreOutcome::dropped());
    }

    // 1. Nothing is sent without the token the call needs.
    if (options.requiresAuth && (bearer ? options.bearer->isEmpty() : !m_token)) {
        abandonCacheEntry(options.entry);
        if (!bearer && !options.background && onUnauthorized)
            onUnauthorized();
        co_return settled(CoreOutcome::local(401, QStringLiteral("Authentication required")));
    }

    if (hasDotSegment(path)) {
        abandonCacheEntry(options.entry);
        co_return settled(CoreOutcome::local(400, QStringLiteral("Invalid request path")));
    }

    // 2-4. Cache key, write invalidation, joining an identical request.
    // A call with its own token is outside the session: it neither joins nor keeps a reply.
    const std::optional<QString> key = bearer ? std::nullopt : cacheKeyFor(method, path, options.body);
    // An account's write sent with its own token changes what the session's kept replies say.
    if (!key && !options.background && (!bearer || (options.bearerScope && writes(options, method.toUpper()))))
        invalidateOnWrite(method);
    bool joinedEmpty = false;
    if (key && !options.entry) {
        if (!options.background) {
            co_await awaitStartupGate();
            if (!alive)
                co_return settled(CoreOutcome::gone());
        }
        if (auto fresh = freshCacheEntry(*key)) {
            std::optional<Json> body;
            try {
                co_await fresh->completion().wait(m_timings.inFlightWait);
                body = fresh->body();
            } catch (const TimeoutException &) {
                body.reset();
            }
            if (!alive)
                co_return settled(CoreOutcome::gone());
            if (callScopeEnded(options))
                co_return settled(CoreOutcome::dropped());
            if (body) {
                bool decoded = false;
                try {
                    decode(*body);
                    decoded = true;
                } catch (...) {
                    forgetEntryIfStored(*key, fresh);
                }
                if (decoded)
                    co_return settled(CoreOutcome{true, 0, {}});
            } else {
                joinedEmpty = true;
            }
        }
    }

    // 5-7. URL, headers, interceptors.
    const PreparedRequest prepared = prepareRequest(path, method, options);

    // 8. Ownership: during the window (or for background work) the first sender owns the entry.
    if (key && !options.entry && (m_startupPending || options.background) && !freshCacheEntry(*key)) {
        options.entry = ResponseCacheEntry::pending(*key, m_token);
        m_responseCache[*key] = options.entry;
    }

    // 9. Defaults.
    const bool cacheable = options.cacheable && key.has_value();
    const Millis timeout = options.timeout.value_or(cacheable ? m_timings.cacheableTimeout : m_timings.defaultTimeout);
    const Millis attemptTimeout = options.attemptTimeout.value_or(timeout);
    bool abandonedHere = false;
    if (!options.maxRetries && cacheable) {
        const auto abandoned = m_abandonedOn.find(*key);
        abandonedHere =
            abandoned != m_abandonedOn.end() && m_networkManager->baseUrl() && abandoned->second == *m_networkManager->baseUrl();
    }
    const int maxRetries = defaultMaxRetries(options.maxRetries, cacheable, joinedEmpty, abandonedHere);
    const QString upper = method.toUpper();
    auto client = sharedHttpClient();
    Clock &clock = Clock::instance();
    const auto started = clock.monotonic();

    // 10-11. The exchange and the decoding.
    std::exception_ptr failure;
    try {
        HttpRequest request;
        request.url = prepared.url;
        request.headers = prepared.headers;
        if (upper == QLatin1String("GET")) {
            request.method = "GET";
        } else if (upper == QLatin1String("POST") || upper == QLatin1String("PUT") || upper == QLatin1String("DELETE")) {
            request.method = upper.toLatin1();
            if (prepared.body)
                request.body = writeJsonBytes(*prepared.body);
        } else {
            throw Exception(QStringLiteral("Unsupported HTTP method: ") + method);
        }
        auto send = sendAttempt(client, std::move(request), attemptTimeout, m_timings.maxBodyBytes, options.capture);
        const Attempt answer = co_await send;
        if (!alive)
            co_return settled(CoreOutcome::gone());
        ++m_answered;
        if (options.capture)
            options.capture->failureKind.reset();
        const Json object = replyObject(answer.body, answer.contentType);
        if (options.capture)
            options.capture->body = object;
        if (options.entry) {
            // Joiners resume inside complete(), so the map must already be right.
            if (!codeIsZero(object))
                forgetEntryIfStored(options.entry->key(), options.entry);
            options.entry->complete(object);
        }
        if (callScopeEnded(options))
            co_return settled(CoreOutcome::dropped());
        // A reply to a token that is not the session's says nothing about the session.
        const bool quiet = std::exchange(m_quietUnauthorized, bearer);
        try {
            decode(object);
        } catch (...) {
            m_quietUnauthorized = quiet;
            throw;
        }
        m_quietUnauthorized = quiet;
        co_return settled(CoreOutcome{true, 0, {}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return settled(CoreOutcome::gone());
    // Nor does its failure: it is neither repeated nor reported.
    if (callScopeEnded(options)) {
        abandonCacheEntry(options.entry);
        co_return settled(CoreOutcome::dropped());
    }

    AttemptOutcome outcome = failedBy(failure);
    if (outcome.failed.failure != AttemptFailure::Timeout && options.capture)
        options.capture->failureKind = outcome.clientError ? std::optional(outcome.clientError->kind()) : std::nullopt;
    FailedAttempt &failed = outcome.failed;
    if (outcome.clientError) {
        failed.mayHaveReachedServer = outcome.clientError->mayHaveReachedServer();
        failed.connectTimeout = isHttpConnectTimeout(*outcome.clientError);
        failed.aborted = outcome.clientError->kind() == HttpFailureKind::Aborted;
    }
    failed.writes = writes(options, upper);
    failed.retry = options.retry;
    failed.remaining = attemptTimeout - std::chrono::duration_cast<Millis>(clock.monotonic() - started);
    failed.fastResendMinimum = m_timings.fastResendMinimum;
    failed.maxRetries = maxRetries;
    outcome.client = std::move(client);
    outcome.timeout = timeout;
    outcome.entry = options.entry;
    co_return outcome;
}

ApiClient::PreparedRequest ApiClient::prepareRequest(const QString &path, const QString &method, const RequestOptions &options)
{
    PreparedRequest prepared;
    // The URL; the one failure that reaches the caller.
    try {
        const QString text = baseUrl() + path;
        prepared.url = QUrl(text, QUrl::StrictMode);
        if (!prepared.url.isValid() || prepared.url.isRelative() || prepared.url.host().isEmpty())
            throw FormatException("Invalid URL: " + text.toStdString());
    } catch (...) {
        abandonCacheEntry(options.entry);
        if (!hasEndpoint())
            ++m_unanswered;
        throw;
    }

    // Headers, later ones replacing earlier ones of the same name.
    HttpHeaders &headers = prepared.headers;
    setHeader(headers, "Content-Type", "application/json");
    setHeader(headers, "Accept", "application/json");
    for (const auto &extra : options.headers)
        setHeader(headers, extra.first, extra.second);
    if (options.bearer)
        setHeader(headers, "Authorization", "Bearer " + options.bearer->toUtf8());
    else if ((options.requiresAuth || options.sendToken) && m_token)
        setHeader(headers, "Authorization", "Bearer " + m_token->toUtf8());
    if (m_roomId)
        setHeader(headers, "X-Room-Id", m_roomId->toUtf8());
    setHeader(headers, "X-Platform", "macos");
    setHeader(headers, "X-Route-Mode", routeModeGlobal ? "global" : "smart");

    // Request interceptors.
    std::optional<Json> &body = prepared.body;
    body = options.body;
    try {
        for (const auto &intercept : requestInterceptors) {
            const Json changed = intercept(method, path, body, headers);
            const auto newBody = changed.find("body");
            body = newBody == changed.end() || newBody->is_null() ? std::nullopt : std::optional<Json>(*newBody);
            HttpHeaders newHeaders;
            if (const auto h = changed.find("headers"); h != changed.end() && h->is_object()) {
                for (const auto &[name, value] : h->items())
                    newHeaders.append(
                        {QByteArray::fromStdString(name),
                         QByteArray::fromStdString(value.is_string() ? value.get<std::string>() : textForm(value))});
            }
            headers = std::move(newHeaders);
        }
    } catch (...) {
        abandonCacheEntry(options.entry);
        throw;
    }
    return prepared;
}

ApiClient::AttemptOutcome ApiClient::failedBy(const std::exception_ptr &failure)
{
    AttemptOutcome outcome;
    AttemptFailure &kind = outcome.failed.failure;
    kind = AttemptFailure::Other;
    try {
        std::rethrow_exception(failure);
    } catch (const AttemptTimedOut &) {
        kind = AttemptFailure::Timeout;
    } catch (const HttpClientException &e) {
        // A failed secure channel is not a network fault: repeating it cannot help.
        if (e.kind() == HttpFailureKind::TlsFailure) {
            outcome.otherText = QString::fromUtf8(e.what());
            // The message names the host and port and the reason, never the path or a header.
            m_networkManager->log(QStringLiteral("Request refused: ") + QString::fromStdString(e.message()));
        } else {
            kind = AttemptFailure::Client;
            outcome.clientError = e;
        }
    } catch (const FormatException &) {
        kind = AttemptFailure::Format;
    } catch (const std::exception &e) {
        outcome.otherText = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.otherText = QStringLiteral("unknown error");
    }
    return outcome;
}

ApiClient::CoreOutcome ApiClient::gaveUp(const AttemptOutcome &outcome, bool reportFailure, int attemptsMade)
{
    abandonCacheEntry(outcome.entry);
    if (outcome.failed.failure == AttemptFailure::Timeout || outcome.failed.failure == AttemptFailure::Client)
        ++m_unanswered;
    switch (outcome.failed.failure) {
    case AttemptFailure::Timeout:
        if (reportFailure)
            recordFailure(DiscoveryFailureReason::serverUnreachable, requestTimeoutDetail(attemptsMade));
        return CoreOutcome::local(408, QStringLiteral("Request timeout"));
    case AttemptFailure::Client:
        if (reportFailure) {
            const DiscoveryFailure record = failureRecordFor(*outcome.clientError, attemptsMade);
            recordFailure(record.reason, record.detail);
        }
        return CoreOutcome::local(-1, QStringLiteral("Network error: ") + QString::fromStdString(outcome.clientError->message()));
    case AttemptFailure::Format:
        return CoreOutcome::local(500, QStringLiteral("Invalid response format from server"));
    case AttemptFailure::Other:
        break;
    }
    return CoreOutcome::local(500, QStringLiteral("Unexpected error: ") + outcome.otherText);
}

ServerContact::ServerContact(const ApiClient &client)
    : m_client(client), m_answered(client.answeredCount()), m_unanswered(client.unansweredCount())
{
}

bool ServerContact::metNoServer() const
{
    return m_client.unansweredCount() > m_unanswered && m_client.answeredCount() == m_answered;
}

} // namespace tv
