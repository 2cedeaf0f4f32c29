#pragma once
// The one backend client. Every call goes through request(): base URL + path, fixed headers, a
// time-out per attempt, a fixed repeat schedule, decoding into an ApiResponse, and the response
// cache with its start-up window. Calls never throw, except when no base URL is known yet.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <QCoroTask>
#include <QString>
#include "backend/api_response.h"
#include "backend/bearer.h"
#include "backend/discovery_types.h"
#include "backend/http_request.h"
#include "backend/response_cache_entry.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/instant.h"
#include "core/json.h"
#include "foundation/epoch.h"

namespace tv {

class NetworkManager;
class SharedHttpClient;

// A call made before any base URL is known: text "StateError: Tarnvale client not initialized. ...".
class StateError : public AppError {
public:
    explicit StateError(const std::string &message) : AppError("StateError", message) {}
};

// Status and body of the last attempt that got an HTTP answer.
struct ResponseCapture {
    std::optional<int> statusCode;
    std::optional<Json> body; // the answer decoded as a JSON object
    // How the last attempt failed when the HTTP client failed it; none otherwise.
    std::optional<HttpFailureKind> failureKind;
};

// Whether a request only reads or may change something on the server. A reader is sent again
// after any network failure; a writer only when it provably never left this machine.
enum class RequestEffect { Reads, Writes };

struct RequestOptions {
    // Unset: GET reads, every other method writes.
    std::optional<RequestEffect> effect;
    bool cacheable = false;
    std::shared_ptr<ResponseCapture> capture;
    HttpHeaders headers;      // extra request headers
    std::optional<Json> body; // sent as JSON text
    std::optional<Millis> attemptTimeout;
    bool retry = true;
    std::optional<int> maxRetries;
    bool sendToken = false;
    // Sent with this token instead of the session's: a call of an account that is not the
    // session's yet (a sign-in's profile read). It joins no other request, keeps no reply, is
    // outside the session's scope and never reports the session as expired.
    std::optional<QString> bearer;
    // The account scope the bearer belongs to (a feature's call of the session's account): once
    // it ended, the call's repeats are not sent and its reply is dropped, as for the session's.
    std::optional<Epoch::Ticket> bearerScope;
    std::shared_ptr<ResponseCacheEntry> entry;
    bool reportFailure = true;
    bool requiresAuth = false;
    bool background = false;
    std::optional<Millis> timeout;
    // Set by the request core: the account scope (the session's token) the first attempt was
    // sent in. A reply that lands after that scope ended is dropped unread.
    std::optional<Epoch::Ticket> scope;
};

// `options` sent as `as` says.
RequestOptions sentAs(const Bearer &as, RequestOptions options);

// Durations of the request core and the cache; tests may shrink them.
struct ApiClientTimings {
    Millis defaultTimeout{30000};
    Millis cacheableTimeout{8000};
    Millis retryStep{2000}; // wait before repeat n is n x this
    Millis fastResendMinimum{2000};
    Millis entryAgeLimit{30000};
    Millis startupWindow{60000};
    Millis inFlightWait{34000};
    Millis warmUpTimeout{8000};
    Millis bootstrapTimeout{8000};
    Millis keyRecordAfterNoAnswer{4000};
    // Larger reply bodies are not read to the end and count as an invalid format.
    qsizetype maxBodyBytes = 16 * 1024 * 1024;
};

// The shared client's own connect time-out: its message begins "HTTP connection timed out".
bool isHttpConnectTimeout(const std::exception &error);
// What a final HTTP client failure records on the network manager after `attempts` attempts:
// a failed name lookup is noNetwork (with the client's message); a refused, closed or timed-out
// connection means the network is up and the server is not answering.
DiscoveryFailure failureRecordFor(const HttpClientException &error, int attempts);
// "Request timeout after 1 attempt" / "... after 3 attempts".
QString requestTimeoutDetail(int attempts);

class ApiClient;

// Whether the requests made since it was taken met the server: some gave up without an answer
// and none was answered.
class ServerContact {
public:
    explicit ServerContact(const ApiClient &client);
    bool metNoServer() const;

private:
    const ApiClient &m_client;
    std::uint64_t m_answered;
    std::uint64_t m_unanswered;
};

class ApiClient {
public:
    // The process-wide client; made on first use.
    static ApiClient &instance();
    // Drops the process-wide client (tests): the next instance() makes a new one.
    static void resetInstance();

    ApiClient();
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    NetworkManager &networkManager() { return *m_networkManager; }
    ApiClientTimings &timings() { return m_timings; }

    // --- session ---
    // A changed token drops the user-scoped cache entries first.
    void setToken(std::optional<QString> token);
    const std::optional<QString> &token() const { return m_token; }
    // The account scope of the session's token as it is now; it ends with the next token change.
    Epoch::Ticket scope() const { return m_scopes.ticket(); }
    // Sets the fixed room identifier (build setting "room_id").
    void applyRoomId();
    const std::optional<QString> &roomId() const { return m_roomId; }
    bool routeModeGlobal = false;
    std::function<void()> onUnauthorized;

    using RequestInterceptor = std::function<Json(const QString &method, const QString &path, const std::optional<Json> &body,
                                                  const HttpHeaders &headers)>;
    using ResponseInterceptor = std::function<JsonResponse(JsonResponse)>;
    std::vector<RequestInterceptor> requestInterceptors;
    std::vector<ResponseInterceptor> responseInterceptors;

    // --- endpoint ---
    // The network manager's base URL; throws StateError when there is none.
    QString baseUrl() const;
    bool hasEndpoint() const;
    bool needsDiscovery() const;
    QCoro::Task<void> initialize();
    QCoro::Task<void> loadPersistedEndpoint();
    QCoro::Task<void> discoverEndpoint(std::function<QCoro::Task<bool>(QString)> probe = {});
    std::optional<DiscoveryFailure> lastFailure() const;
    bool isDiscovering() const;
    void clearLastFailure();
    void recordFailure(DiscoveryFailureReason reason, std::optional<QString> detail);

    // --- requests ---
    template <typename T>
    QCoro::Task<ApiResponse<T>> request(QString path, std::function<T(const Json &)> parser,
                                        QString method = QStringLiteral("GET"), RequestOptions options = {});
    // The data unchanged.
    QCoro::Task<JsonResponse> requestJson(QString path, QString method = QStringLiteral("GET"), RequestOptions options = {});

    template <typename T>
    ApiResponse<T> decodeResponse(const std::function<T(const Json &)> &parser, const QString &path, const QString &method,
                                  const Json &json);
    void onFailedResponse(std::int64_t code, const QString &method, const QString &path);

    // --- cache and start-up window ---
    static std::optional<QString> cacheKeyFor(const QString &method, const QString &path, const std::optional<Json> &body);
    static bool isUserScopedKey(const QString &key);
    // The seven keys in batch order, each with its batch section name.
    static const std::vector<std::pair<QString, QString>> &cacheKeySections();
    std::shared_ptr<ResponseCacheEntry> freshCacheEntry(const QString &key);
    void invalidateOnWrite(const QString &method);
    void dropUserScopedEntries();
    void abandonCacheEntry(const std::shared_ptr<ResponseCacheEntry> &entry);
    void clearCache();
    void beginStartup();
    void endStartup();
    void openStartupGate();
    QCoro::Task<void> awaitStartupGate();
    // User-scoped keys only while `scope` is current.
    void warmUp(const std::vector<QString> &keys, const Epoch::Ticket &scope);

    bool isStartupPending() const { return m_startupPending; }
    std::uint64_t cacheGeneration() const { return m_cacheWorlds.current(); }
    const std::map<QString, std::shared_ptr<ResponseCacheEntry>> &responseCache() const { return m_responseCache; }
    std::map<QString, std::shared_ptr<ResponseCacheEntry>> &responseCacheForUpdate() { return m_responseCache; }
    const std::map<QString, QString> &abandonedOn() const { return m_abandonedOn; }

    // --- server contact ---
    // Requests that got the server's answer, and requests that gave up without one (no
    // endpoint, refused, timed out): a refresh compares them before and after.
    std::uint64_t answeredCount() const { return m_answered; }
    std::uint64_t unansweredCount() const { return m_unanswered; }

    // --- start-up batch ---
    QCoro::Task<BootstrapResult> bootstrap(bool verifyEndpoint);
    const std::set<QString> &endpointsWithoutBatch() const { return m_endpointsWithoutBatch; }

private:
    // Decodes one reply object into the caller's envelope and answers its code; throws what the
    // parser throws.
    using ErasedDecode = std::function<std::int64_t(const Json &reply)>;
    struct CoreOutcome {
        bool decoded = false;  // the envelope was made by ErasedDecode
        std::int64_t code = 0; // else: a local envelope
        QString message;
        bool scopeEnded = false; // the call's account scope ended: its reply was dropped

        static CoreOutcome local(std::int64_t code, QString message);
        static CoreOutcome dropped();
        static CoreOutcome gone();
    };
    // Attempts one after another, the repeat policy deciding between them.
    QCoro::Task<CoreOutcome> requestCore(QString path, QString method, RequestOptions options, ErasedDecode decode);

    struct AttemptOutcome;
    struct PreparedRequest;
    // One attempt, from the token and cache checks to the decoded reply or the failure.
    QCoro::Task<AttemptOutcome> attemptOnce(QString path, QString method, RequestOptions options, ErasedDecode decode);
    // URL, headers and body after the interceptors; throws what reaches the caller.
    PreparedRequest prepareRequest(const QString &path, const QString &method, const RequestOptions &options);
    // A failed attempt as the repeat policy and the local envelopes see it.
    AttemptOutcome failedBy(const std::exception_ptr &failure);
    // The local envelope once no repeat is left.
    CoreOutcome gaveUp(const AttemptOutcome &outcome, bool reportFailure, int attemptsMade);

    struct Attempt;
    static QCoro::Task<Attempt> sendAttempt(std::shared_ptr<SharedHttpClient> client, HttpRequest request, Millis limit,
                                            qsizetype maxBody, std::shared_ptr<ResponseCapture> capture);
    void forgetEntryIfStored(const QString &key, const std::shared_ptr<ResponseCacheEntry> &entry);

    // Coroutines hold a token: the client may be reset (tests) while a request waits.
    Lifetime m_lifetime;
    std::unique_ptr<NetworkManager> m_networkManager;
    std::optional<QString> m_token;
    std::optional<QString> m_roomId;
    std::optional<Instant> m_startupDeadline;
    std::optional<std::chrono::nanoseconds> m_startupDeadlineMonotonic;
    std::map<QString, std::shared_ptr<ResponseCacheEntry>> m_responseCache;
    std::map<QString, QString> m_abandonedOn;
    bool m_startupPending = false;
    std::optional<Completion<void>> m_startupGate;
    Epoch m_cacheWorlds; // a new world whenever kept user-scoped replies are dropped
    std::set<QString> m_endpointsWithoutBatch;
    ApiClientTimings m_timings;
    Epoch m_scopes;                   // a new world on every token change
    bool m_quietUnauthorized = false; // decoding a reply to an ended session
    std::uint64_t m_answered = 0;
    std::uint64_t m_unanswered = 0;
};

template <typename T>
ApiResponse<T> ApiClient::decodeResponse(const std::function<T(const Json &)> &parser, const QString &path, const QString &method,
                                         const Json &json)
{
    const auto data = json.find("data");
    const bool noData = data == json.end() || data->is_null();
    ApiResponse<T> response = ApiResponse<T>::fromJson(json, noData ? std::function<T(const Json &)>{} : parser);
    if (!responseInterceptors.empty()) {
        JsonResponse raw = JsonResponse::fromJson(json);
        for (const auto &intercept : responseInterceptors)
            raw = intercept(std::move(raw));
        response.code = raw.code;
        response.message = raw.message;
        if (raw.data && parser)
            response.data = parser(*raw.data);
        else if (!raw.data)
            response.data.reset();
    }
    if (response.code != 0)
        onFailedResponse(response.code, method, path);
    return response;
}

template <typename T>
QCoro::Task<ApiResponse<T>> ApiClient::request(QString path, std::function<T(const Json &)> parser, QString method,
                                               RequestOptions options)
{
    auto result = std::make_shared<ApiResponse<T>>();
    ErasedDecode decode = [this, result, parser, path, method](const Json &reply) {
        *result = decodeResponse<T>(parser, path, method, reply);
        return result->code;
    };
    CoreOutcome outcome = co_await requestCore(std::move(path), std::move(method), std::move(options), std::move(decode));
    if (outcome.decoded)
        co_return std::move(*result);
    ApiResponse<T> local = outcome.scopeEnded ? ApiResponse<T>::scopeEndedReply() : ApiResponse<T>();
    if (!outcome.scopeEnded) {
        local.code = outcome.code;
        local.message = std::move(outcome.message);
    }
    co_return local;
}

} // namespace tv
