#pragma once
// A fake of the whole backend API on the HTTPS test server, with fixture accounts and data that
// tests (and tools/local-backend) share:
//
//   FakeBackend backend;                       // https://127.0.0.1:<port>, all routes under "/v1"
//   trustSharedTestCa();
//   client.networkManager().setBaseUrlForTesting(backend.baseUrl());
//   client.setToken(FakeBackend::kMemberToken);
//   ... UserApi(client).fetchUser() ...
//   backend.requestCount("/user");             // paths as the app writes them, without "/v1"
//   backend.failRoute("GET", "/member", 503);
//
// The fixture data lives in fake_backend_fixtures.json (compiled in). Routes that need the token
// answer {"code": 401, "message": "Unauthorized"} with status 401 for a missing or unknown one.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/json.h"
#include "testkit/test_https_server.h"

namespace tv::test {

// The fixture file as compiled in.
const Json &fakeBackendFixtures();

class FakeBackend {
public:
    // Fixture accounts. Tokens are valid from the start; login issues new ones.
    static constexpr const char *kMemberToken = "tok-member-0001";
    static constexpr const char *kMemberEmail = "member@tarnvale.example";
    static constexpr const char *kMemberPassword = "Member-pass1";
    static constexpr const char *kMemberDeviceSerial = "SER-MEMBER-1";
    static constexpr const char *kGuestToken = "tok-guest-0001";
    static constexpr const char *kGuestSerial = "SER-GUEST-1";
    static constexpr const char *kUsernameToken = "tok-pilot-0001";
    static constexpr const char *kUsername = "pilot42";
    static constexpr const char *kUsernamePassword = "Pilot-pass1";
    // Accounts whose identifiers also pass the account screens' own checks ("pilot42" above is
    // too short a user name). Same passwords.
    static constexpr const char *kFormMemberEmail = "member@tarnvale.net";
    static constexpr const char *kFormMemberToken = "tok-member-0002";
    static constexpr const char *kFormUsername = "pilot4242";
    static constexpr const char *kFormUsernameToken = "tok-pilot-0002";
    // A member whose configuration carries a tunnel that the stand-in core library can run.
    static constexpr const char *kTunnelToken = "tok-tunnel-0001";
    // E-mail codes the fake "sends".
    static constexpr const char *kRegisterCode = "246810";
    static constexpr const char *kResetCode = "135790";
    static constexpr const char *kDeleteCode = "112233";

    // HTTPS with the shared test CA (clients trust it after trustSharedTestCa()).
    FakeBackend();
    // HTTPS with the given certificate (the local backend's own authority).
    explicit FakeBackend(const TestCertificate &certificate);
    ~FakeBackend();
    FakeBackend(const FakeBackend &) = delete;
    FakeBackend &operator=(const FakeBackend &) = delete;

    TestHttpsServer &server() { return *m_server; }
    quint16 port() const { return m_server->port(); }
    QString origin() const { return m_server->origin(); }
    // origin + "/v1": what the app's network manager holds as its base URL.
    QString baseUrl() const { return origin() + QStringLiteral("/v1"); }

    // --- state ---
    // {"accounts": [...], "tokens": {token: {"user_id", "serial"}}, plus the public data of the
    // fixture file}. Tests may change it directly; resetState() goes back to the fixtures.
    Json &state() { return m_state; }
    void resetState();
    // The account whose user id, e-mail or username is given; nullptr when none.
    Json *account(const QString &userIdEmailOrUsername);
    // The account the token belongs to; nullptr when the token is unknown or revoked.
    Json *accountForToken(const QString &token);
    // Adds a valid token for an existing account (e.g. to give a test a second session).
    void issueToken(const QString &token, const QString &userId, const QString &serial = {});
    // The store receipt of this transaction is refused for good from now on: POST "/payment"
    // with it answers 400 "Receipt rejected", as the server does for a forged or refunded one.
    void rejectReceipt(const QString &transactionId);

    // --- knobs (path as the app writes it, without "/v1", percent-encoded as sent) ---
    using Handler = TestHttpsServer::Handler;
    // Replaces what the fake answers on method + path (also for paths the fake does not know).
    void overrideRoute(const QByteArray &method, const QString &path, Handler handler);
    void overrideRoute(const QByteArray &method, const QString &path, const TestReply &reply);
    // Answers with this HTTP status and body (default {"code": status, "message": "Injected failure"}).
    void failRoute(const QByteArray &method, const QString &path, int status, std::optional<Json> body = std::nullopt);
    // The usual answer, after `ms` real milliseconds.
    void delayRoute(const QByteArray &method, const QString &path, int ms);
    // Never answers (the connection stays open).
    void hangRoute(const QByteArray &method, const QString &path);
    // The usual answer, once the test lets it go (server().releaseOne() / releaseAll()).
    void holdRoute(const QByteArray &method, const QString &path);
    void clearRoute(const QByteArray &method, const QString &path);
    void clearKnobs();

    // --- what was asked ---
    int requestCount(const QString &path) const; // any method
    int requestCount(const QByteArray &method, const QString &path) const;
    std::vector<TestRequest> requestsTo(const QString &path) const;
    std::optional<TestRequest> lastRequest(const QString &path) const;
    // Bearer token of a request, empty when it has none.
    static QString bearerOf(const TestRequest &request);

    // The answer the fake gives to a request (knobs applied), without the network.
    TestReply answer(const TestRequest &request);
    // The fake's own answer, as if no knob were set: for a handler that changes only some answers.
    TestReply usualAnswer(const TestRequest &request);

private:
    struct Call;
    struct Knob {
        std::optional<Handler> handler;
        int delayMs = 0;
        bool hang = false;
        bool hold = false;
    };
    using Route = std::function<TestReply(Call &)>;
    struct RouteDef {
        bool auth = false;
        Route handle;
    };
    // "/order/" + id + "" style paths; `ids` lists the ids the state holds now.
    struct PatternDef {
        QByteArray method;
        QString prefix;
        QString suffix;
        bool auth = false;
        Route handle;
        std::function<QStringList(FakeBackend &)> ids;
    };

    void install();
    void add(const char *method, const char *path, bool auth, Route handle);
    void addPattern(const char *method, const char *prefix, const char *suffix, bool auth, Route handle,
                    std::function<QStringList(FakeBackend &)> ids);
    void serve(const QByteArray &method, const QString &path);
    void syncRoutes();
    TestReply dispatch(const TestRequest &request, bool applyTimingKnobs);
    TestReply route(const TestRequest &request, const QString &path);
    Knob &knob(const QByteArray &method, const QString &path);

    // Route handlers.
    TestReply bootstrap(Call &call);
    TestReply registerAccount(Call &call);
    TestReply login(Call &call);
    TestReply resetPassword(Call &call);
    TestReply deleteAccount(Call &call);
    TestReply createOrder(Call &call);
    TestReply createPayment(Call &call);

    QString newToken(const QString &userId, const QString &serial);
    // The account's device with the body's serial, added when new; nullptr without a serial.
    Json *deviceFor(Json &account, const Json &body);
    Json newAccount(const QString &email, const QString &username, const QString &password, bool guest);
    Json *upgradeGuestOf(const QString &serial, const QString &email, const QString &username, const QString &password);
    // Marks the order paid with `paid` cents (its "paid_amount": a promo may have taken it all).
    void completeOrder(Json &account, Json &order, std::int64_t paid);
    int next(const char *counter);

    std::unique_ptr<TestHttpsServer> m_server;
    Json m_state;
    std::map<QByteArray, RouteDef> m_routes; // "METHOD /path"
    std::vector<PatternDef> m_patterns;
    std::map<QByteArray, Knob> m_knobs;  // "METHOD /path"
    std::map<QByteArray, bool> m_served; // server routes registered, "METHOD /v1/path"
};

} // namespace tv::test
