/*
 * Plays the account API over a local HTTPS server, with its data in one JSON document, m_state,
 * copied from fixtures. A request enters dispatch, which takes a knob's override or else calls
 * route; route finds an exact or pattern route, settles the account from the bearer token, parses
 * the body and runs the handler. Handlers change m_state in place, so later requests see the
 * effect. The server is given concrete paths, so syncRoutes follows the handler and registers
 * paths for ids it has just created. Construction loads the state first and then adds the routes.
 */
#include "testkit/fake_backend.h"

#include <algorithm>

#include <QDateTime>
#include <QUrl>

#include "testkit/fake_backend_fixtures_data.h"
#include "testkit/fake_backend_support.h"

namespace tv::test {

using namespace fake_backend_support;

namespace {

// Only the server's routes and the requests carry it; m_routes, m_patterns and m_knobs are written
// without it.
const QString kPrefix = QStringLiteral("/v1");

// Keeps an id within one path segment: a/b becomes a%2Fb, which route decodes again.
QString segment(const QString &id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

QByteArray keyOf(const QByteArray &method, const QString &path) { return method + ' ' + path.toUtf8(); }

std::int64_t unreadCount(const Json &account)
{
    std::int64_t count = 0;
    for (const Json &notice : account["notices"]) {
        if (!notice.value("is_read", false))
            ++count;
    }
    return count;
}

} // namespace

// Parsed once, at the first call, and shared by all backends; resetState copies from it, so
// changes in m_state do not reach it.
const Json &fakeBackendFixtures()
{
    static const Json fixtures = parseJson(std::string_view(kFakeBackendFixturesText));
    return fixtures;
}

FakeBackend::FakeBackend() : m_server(std::make_unique<TestHttpsServer>(TestHttpsServer::Mode::Https)) { install(); }

FakeBackend::FakeBackend(const TestCertificate &certificate) : m_server(std::make_unique<TestHttpsServer>(certificate))
{
    install();
}

FakeBackend::~FakeBackend() = default;

// Puts the data back to the fixtures, drops issued tokens and restarts the counters, so the first
// new token is tok-issued-0001 again. Knobs, server routes and recorded requests stay. Pointers
// from account() must not be used after it.
void FakeBackend::resetState()
{
    const Json &fixtures = fakeBackendFixtures();
    m_state = Json::object();
    m_state["accounts"] = fixtures["accounts"];
    m_state["tokens"] = Json::object();
    // Each fixture account starts signed in with its own token. The serial links that token to a
    // device, so that removing the device can end it; without a device it is empty.
    for (const Json &account : fixtures["accounts"]) {
        const std::string serial = account["user"].contains("device") ? str(account["user"]["device"], "serial") : "";
        m_state["tokens"][str(account, "token")] = {{"user_id", str(account["user"], "id")}, {"serial", serial}};
    }
    for (const char *key : {"key_record", "codes", "new_account", "products", "servers", "public_bonuses", "rule", "legal",
                            "promo_codes", "guest_account"})
        if (fixtures.contains(key))
            m_state[key] = fixtures[key];
    m_state["payments"] = Json::object();
    m_state["subscriptions"] = Json::object();
    m_state["counters"] = Json::object();
    syncRoutes();
}

// Matches exactly and by case after trimming, and the first account found wins. The result points
// into m_state, so it must not be kept across a reset or a change to the accounts array.
Json *FakeBackend::account(const QString &userIdEmailOrUsername)
{
    const std::string wanted = userIdEmailOrUsername.trimmed().toStdString();
    if (wanted.empty())
        return nullptr;
    for (Json &account : m_state["accounts"]) {
        const Json &user = account["user"];
        if (str(user, "id") == wanted || str(user, "email") == wanted || str(user, "username") == wanted)
            return &account;
    }
    return nullptr;
}

// Goes from token to user id to account, so a token left over from an account that is gone gives
// null too, and route answers it with 401 where a sign-in is needed.
Json *FakeBackend::accountForToken(const QString &token)
{
    Json &tokens = m_state["tokens"];
    const auto it = tokens.find(token.toStdString());
    if (token.isEmpty() || it == tokens.end())
        return nullptr;
    return account(QString::fromStdString(str(*it, "user_id")));
}

void FakeBackend::issueToken(const QString &token, const QString &userId, const QString &serial)
{
    m_state["tokens"][token.toStdString()] = {{"user_id", userId.toStdString()}, {"serial", serial.toStdString()}};
}

QString FakeBackend::newToken(const QString &userId, const QString &serial)
{
    const QString token = QStringLiteral("tok-issued-%1").arg(next("token"), 4, 10, QLatin1Char('0'));
    issueToken(token, userId, serial);
    return token;
}

int FakeBackend::next(const char *counter)
{
    Json &counters = m_state["counters"];
    const int value = counters.value(counter, 0) + 1;
    counters[counter] = value;
    return value;
}

// --- knobs ---

FakeBackend::Knob &FakeBackend::knob(const QByteArray &method, const QString &path)
{
    // Served first, so that a knob also works on a path no handler is defined for.
    serve(method, path);
    return m_knobs[keyOf(method, path)];
}

// The override replaces route entirely: no token check, no body parsing and no state change unless
// it calls usualAnswer or does them itself.
void FakeBackend::overrideRoute(const QByteArray &method, const QString &path, Handler handler)
{
    knob(method, path).handler = std::move(handler);
}

void FakeBackend::overrideRoute(const QByteArray &method, const QString &path, const TestReply &fixed)
{
    overrideRoute(method, path, [fixed](const TestRequest &) { return fixed; });
}

// Without a body, status 503 gives code 503 and the message "Injected failure". A JSON null passed
// in counts as a body.
void FakeBackend::failRoute(const QByteArray &method, const QString &path, int status, std::optional<Json> body)
{
    overrideRoute(method, path, reply(status, body ? *body : Json{{"code", status}, {"message", "Injected failure"}}));
}

// Delay, hang and hold affect the reply only: the handler has run and changed the state by then.
void FakeBackend::delayRoute(const QByteArray &method, const QString &path, int ms) { knob(method, path).delayMs = ms; }

void FakeBackend::hangRoute(const QByteArray &method, const QString &path) { knob(method, path).hang = true; }

void FakeBackend::holdRoute(const QByteArray &method, const QString &path) { knob(method, path).hold = true; }

void FakeBackend::clearRoute(const QByteArray &method, const QString &path) { m_knobs.erase(keyOf(method, path)); }

void FakeBackend::clearKnobs() { m_knobs.clear(); }

int FakeBackend::requestCount(const QString &path) const { return int(requestsTo(path).size()); }

int FakeBackend::requestCount(const QByteArray &method, const QString &path) const
{
    const auto all = requestsTo(path);
    return int(std::count_if(all.begin(), all.end(), [&](const TestRequest &r) { return r.method == method; }));
}

std::vector<TestRequest> FakeBackend::requestsTo(const QString &path) const { return m_server->requestsTo(kPrefix + path); }

std::optional<TestRequest> FakeBackend::lastRequest(const QString &path) const
{
    const auto all = requestsTo(path);
    if (all.empty())
        return std::nullopt;
    return all.back();
}

// The scheme is matched by case with one space, 7 characters in all. Other values give an empty
// token, which accountForToken maps to no account.
QString FakeBackend::bearerOf(const TestRequest &request)
{
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(value.mid(7)).trimmed();
}

// --- routing ---

void FakeBackend::serve(const QByteArray &method, const QString &path)
{
    // A server route is registered once and never replaced: replacing it from inside a handler
    // would destroy the handler that is running.
    const QByteArray key = keyOf(method, kPrefix + path);
    if (m_served.count(key))
        return;
    m_served[key] = true;
    m_server->route(method, kPrefix + path, [this](const TestRequest &request) { return dispatch(request, true); });
}

void FakeBackend::add(const char *method, const char *path, bool auth, Route handle)
{
    m_routes[keyOf(method, QString::fromLatin1(path))] = {auth, std::move(handle)};
    serve(method, QString::fromLatin1(path));
}

// ids lists the values that exist now, for all users; route itself matches any value, so whether
// one belongs to the caller is for the handler to check.
void FakeBackend::addPattern(const char *method, const char *prefix, const char *suffix, bool auth, Route handle,
                             std::function<QStringList(FakeBackend &)> ids)
{
    m_patterns.push_back(
        {method, QString::fromLatin1(prefix), QString::fromLatin1(suffix), auth, std::move(handle), std::move(ids)});
}

// Paths are only added, never taken back: once an order is cancelled its path still reaches the
// handler, which then answers that the order is not found. It must run after a state change that
// adds ids, or a new id has no server route when the next request asks for it.
void FakeBackend::syncRoutes()
{
    for (const PatternDef &pattern : m_patterns) {
        for (const QString &id : pattern.ids(*this))
            serve(pattern.method, pattern.prefix + segment(id) + pattern.suffix);
    }
}

// For a caller that wants the reply itself: overrides still count, but delay, hang and hold set as
// knobs do not.
TestReply FakeBackend::answer(const TestRequest &request) { return dispatch(request, false); }

// Goes past the knobs, so an override can call it for the normal reply and alter that without
// ending up in itself.
TestReply FakeBackend::usualAnswer(const TestRequest &request)
{
    if (!request.path.startsWith(kPrefix + QLatin1Char('/')))
        return notFound("Route");
    TestReply result = route(request, request.path.mid(kPrefix.size()));
    syncRoutes();
    return result;
}

TestReply FakeBackend::dispatch(const TestRequest &request, bool applyTimingKnobs)
{
    if (!request.path.startsWith(kPrefix + QLatin1Char('/')))
        return notFound("Route");
    const QString path = request.path.mid(kPrefix.size());
    const auto knobIt = m_knobs.find(keyOf(request.method, path));
    const Knob *k = knobIt == m_knobs.end() ? nullptr : &knobIt->second;
    TestReply result = k && k->handler ? (*k->handler)(request) : route(request, path);
    if (applyTimingKnobs && k) {
        // A reply's own hang and hold are kept and the knob can only add to them, whereas a knob
        // delay above 0 replaces the reply's own.
        result.hang = result.hang || k->hang;
        result.hold = result.hold || k->hold;
        if (k->delayMs > 0)
            result.delayMs = k->delayMs;
    }
    syncRoutes();
    return result;
}

// An exact route beats a pattern, and among patterns the one added first wins. matched holds a
// copy of the pattern's handler and def points to it, so both kinds run through the same lines
// below.
TestReply FakeBackend::route(const TestRequest &request, const QString &path)
{
    const RouteDef *def = nullptr;
    RouteDef matched;
    QString param;
    if (const auto it = m_routes.find(keyOf(request.method, path)); it != m_routes.end()) {
        def = &it->second;
    } else {
        for (const PatternDef &pattern : m_patterns) {
            // Length of the id part. For /notices/n-1/read it is 17 - 9 - 5 = 3; for /notices/read
            // it is 13 - 9 - 5 = -1, where prefix and suffix would share a slash, and the pattern
            // is passed over.
            const qsizetype middle = path.size() - pattern.prefix.size() - pattern.suffix.size();
            if (pattern.method != request.method || middle <= 0 || !path.startsWith(pattern.prefix)
                || !path.endsWith(pattern.suffix))
                continue;
            const QString encoded = path.mid(pattern.prefix.size(), middle);
            // Tested before decoding, so an id with an encoded slash still passes while an extra
            // segment does not.
            if (encoded.contains(QLatin1Char('/')))
                continue;
            matched = {pattern.auth, pattern.handle};
            def = &matched;
            param = QUrl::fromPercentEncoding(encoded.toUtf8());
            break;
        }
    }
    if (!def)
        return notFound("Route");

    // Looked up on open routes as well, where it may be null. Handlers added with auth can use
    // c.account unchecked because of the 401 here, which also comes before the body is parsed.
    Json *account = accountForToken(bearerOf(request));
    if (def->auth && !account)
        return failure(401, 401, "Unauthorized");
    // An empty request body reaches the handler as an empty object, so a missing field and a
    // missing body look the same.
    Json body = Json::object();
    if (!request.body.isEmpty()) {
        try {
            body = request.json();
        } catch (const std::exception &) {
            return failure(400, 400, "Invalid JSON body");
        }
    }
    Call call{request, path, std::move(body), account, param};
    return def->handle(call);
}

// --- routes ---

void FakeBackend::install()
{
    resetState();
    // Answers with one part of the signed-in account as it is at the time of the request. It uses
    // c.account without a check, so it is only for routes with auth.
    auto section = [](const char *key) { return [key](Call &c) { return ok((*c.account)[key]); }; };

    add("GET", "/ed25519.pub", false, [this](Call &) { return ok(m_state["key_record"]); });
    add("POST", "/bootstrap", false, [this](Call &c) { return bootstrap(c); });

    add("POST", "/user", true, [](Call &c) { return ok((*c.account)["user"]); });
    add("POST", "/member", true, [](Call &c) { return ok({{"config", (*c.account)["config"]}}); });
    add("GET", "/member", true, section("membership"));
    // Works on a copy, so cutting the levels leaves the account alone. With 3 levels, depth 2
    // drops the last and reports levels 2, depth 5 keeps all 3, and a negative depth counts as 0.
    // Without a whole-number depth the stored value goes out unchanged.
    add("POST", "/affiliate", true, [](Call &c) {
        Json downline = (*c.account)["downline"];
        if (has(c.body, "depth") && c.body["depth"].is_number_integer()) {
            const auto depth = std::max<std::int64_t>(0, c.body["depth"].get<std::int64_t>());
            Json &levels = downline["downline"];
            while (std::int64_t(levels.size()) > depth)
                levels.erase(levels.size() - 1);
            downline["levels"] = std::int64_t(levels.size());
        }
        return ok(downline);
    });
    add("GET", "/affiliate", true, section("referral_code"));

    // These four are open to callers without a token, so their handlers can meet a null c.account.
    add("POST", "/auth/register", false, [this](Call &c) { return registerAccount(c); });
    add("POST", "/auth/login", false, [this](Call &c) { return login(c); });
    add("POST", "/auth/reset", false, [this](Call &c) { return resetPassword(c); });
    add("POST", "/auth/delete", false, [this](Call &c) { return deleteAccount(c); });

    add("POST", "/device", true, section("devices"));
    addPattern(
        "DELETE", "/device/", "", true,
        [this](Call &c) {
            Json &devices = (*c.account)["devices"]["devices"];
            const std::string serial = c.param.toStdString();
            const auto it =
                std::find_if(devices.begin(), devices.end(), [&](const Json &d) { return str(d, "serial") == serial; });
            if (it == devices.end())
                return notFound("Device");
            devices.erase(it);
            // Removing a device ends the sessions that were signed in on it (the logout).
            const std::string userId = str((*c.account)["user"], "id");
            // Tokens of the user's other devices stay valid. If the caller's own token carries
            // this serial it goes as well, and its next request gets 401.
            Json &tokens = m_state["tokens"];
            for (auto t = tokens.begin(); t != tokens.end();) {
                if (str(*t, "user_id") == userId && str(*t, "serial") == serial)
                    t = tokens.erase(t);
                else
                    ++t;
            }
            return ok(nullptr, "Device removed");
        },
        [](FakeBackend &f) {
            QStringList ids;
            for (const Json &account : f.m_state["accounts"])
                for (const Json &device : account["devices"]["devices"])
                    ids << QString::fromStdString(str(device, "serial"));
            return ids;
        });

    add("POST", "/wallet", true, section("wallet"));
    add("GET", "/wallet", true, section("balance"));
    // Withdraws the whole available amount, never a part. With 5000 available and 200 clearing,
    // the balance ends at 0 and 5200, and the wallet gets a pending transaction of -5000 in its
    // own currency, while the reply names the target currency; nothing is converted. The first
    // missing field is the one reported.
    add("PUT", "/wallet", true, [this](Call &c) {
        for (const char *key : {"name", "account", "address", "city", "post", "target_currency"}) {
            if (str(c.body, key).empty())
                return failure(400, 400, std::string("Missing ") + key);
        }
        Json &balance = (*c.account)["balance"];
        const std::int64_t available = balance.value("available_balance", balance.value("balance", std::int64_t(0)));
        if (available <= 0)
            return failure(400, 400, "Insufficient balance");
        const Json withdrawal = {{"id", "wd-" + std::to_string(next("withdrawal"))},
                                 {"status", "pending"},
                                 {"amount", available},
                                 {"currency", str(c.body, "target_currency")}};
        // Written even if the amount came from the balance field, so the fallback above no longer
        // applies and a second request is refused.
        balance["available_balance"] = 0;
        balance["clearing_balance"] = balance.value("clearing_balance", std::int64_t(0)) + available;
        (*c.account)["wallet"]["transactions"].push_back({{"id", withdrawal["id"]},
                                                          {"type", "withdrawal"},
                                                          {"amount", -available},
                                                          {"currency", (*c.account)["wallet"]["currency"]},
                                                          {"status", "pending"},
                                                          {"created_at", isoNow()}});
        return ok(withdrawal, "Withdrawal requested");
    });

    add("POST", "/public/bonus", false, [this](Call &) { return ok(m_state["public_bonuses"]); });
    add("GET", "/public/rule", false, [this](Call &) { return ok(m_state["rule"]); });
    add("GET", "/public/legal", false, [this](Call &) { return ok(m_state["legal"]); });
    add("POST", "/public/product", false, [this](Call &) { return ok({{"products", m_state["products"]}}); });
    add("GET", "/public/server", false, [this](Call &) { return ok({{"servers", m_state["servers"]}}); });

    add("GET", "/bonus", true, section("bonuses"));
    // A bonus can be claimed once: the claim clears available in the account, and the next try
    // gets 400.
    add("POST", "/bonus", true, [](Call &c) {
        Json *bonus = findBy((*c.account)["bonuses"], "name", str(c.body, "name"));
        if (!bonus)
            return notFound("Bonus");
        if (!bonus->value("available", false))
            return failure(400, 400, "Bonus not available");
        (*bonus)["available"] = false;
        (*bonus)["claimed"] = true;
        return ok(*bonus, "Bonus claimed");
    });

    add("GET", "/order", true, [](Call &c) { return ok({{"orders", (*c.account)["orders"]}}); });
    add("POST", "/order", true, [this](Call &c) { return createOrder(c); });
    auto orderIds = [](FakeBackend &f) {
        QStringList ids;
        for (const Json &account : f.m_state["accounts"])
            for (const Json &order : account["orders"])
                ids << QString::fromStdString(str(order, "id"));
        return ids;
    };
    addPattern(
        "DELETE", "/order/", "", true,
        [](Call &c) {
            // Only the caller's orders are searched, so another user's id is answered as not
            // found.
            Json &orders = (*c.account)["orders"];
            const std::string id = c.param.toStdString();
            const auto it = std::find_if(orders.begin(), orders.end(), [&](const Json &o) { return str(o, "id") == id; });
            if (it == orders.end())
                return notFound("Order");
            if (str(*it, "status") != "pending")
                return failure(400, 400, "Only pending orders can be cancelled");
            orders.erase(it);
            return ok(nullptr, "Order cancelled");
        },
        orderIds);
    addPattern(
        "PUT", "/confirm/order/", "", true,
        [](Call &c) {
            Json *order = findBy((*c.account)["orders"], "id", c.param.toStdString());
            return order ? ok(*order) : notFound("Order");
        },
        orderIds);

    add("GET", "/notices", true, [](Call &c) {
        return ok({{"notices", (*c.account)["notices"]}, {"unread_count", unreadCount(*c.account)}});
    });
    add("GET", "/notices/unread-count", true, [](Call &c) { return ok({{"unread_count", unreadCount(*c.account)}}); });
    add("POST", "/notices/read-all", true, [](Call &c) {
        for (Json &notice : (*c.account)["notices"])
            notice["is_read"] = true;
        return ok({{"unread_count", 0}}, "All notices marked as read");
    });
    // The new count goes back with the reply, taken after the notice is marked, so marking one of
    // 3 unread gives 2.
    addPattern(
        "POST", "/notices/", "/read", true,
        [](Call &c) {
            Json *notice = findBy((*c.account)["notices"], "id", c.param.toStdString());
            if (!notice)
                return notFound("Notice");
            (*notice)["is_read"] = true;
            return ok({{"id", (*notice)["id"]}, {"is_read", true}, {"unread_count", unreadCount(*c.account)}});
        },
        [](FakeBackend &f) {
            QStringList ids;
            for (const Json &account : f.m_state["accounts"])
                for (const Json &notice : account["notices"])
                    ids << QString::fromStdString(str(notice, "id"));
            return ids;
        });
    add("POST", "/admin/notices", true, [this](Call &c) {
        if (str((*c.account)["user"], "role") != "admin")
            return failure(403, 403, "Admin only");
        // The number starts above 100: the first is n-101. Each account gets its own copy, the
        // admin's included, so reading it in one leaves it unread in the others.
        const Json notice = {{"id", "n-" + std::to_string(100 + next("notice"))},
                             {"title", str(c.body, "title")},
                             {"content", str(c.body, "content")},
                             {"status", "published"},
                             {"created_at", isoNow()},
                             {"is_read", false}};
        for (Json &account : m_state["accounts"])
            account["notices"].push_back(notice);
        return ok(notice, "Notice published");
    });

    add("GET", "/review", true, section("review"));
    // Stars must be a whole JSON number from 1 to 5, so 4.5 and the string "5" are refused. The
    // first rating sets both times to the same moment; later ones keep created_at and move
    // updated_at.
    add("POST", "/review", true, [](Call &c) {
        if (!c.body.contains("stars") || !c.body["stars"].is_number_integer())
            return failure(400, 400, "Stars must be an integer");
        const auto stars = c.body["stars"].get<std::int64_t>();
        if (stars < 1 || stars > 5)
            return failure(400, 400, "Stars must be between 1 and 5");
        Json &review = (*c.account)["review"];
        const std::string now = isoNow();
        if (!has(review, "created_at"))
            review["created_at"] = now;
        review["stars"] = stars;
        review["updated_at"] = now;
        return ok(review, "Thanks for rating");
    });

    add("GET", "/ticket", true, [](Call &c) { return ok({{"tickets", (*c.account)["tickets"]}}); });
    add("POST", "/ticket", true, [this](Call &c) {
        if (str(c.body, "subject").empty() || str(c.body, "content").empty())
            return failure(400, 400, "Subject and content are required");
        const std::string now = isoNow();
        // Ticket ids are numbers, the first being 101, and the opening text is also stored as the
        // first entry of responses.
        const Json ticket = {{"id", 100 + next("ticket")},
                             {"user_id", (*c.account)["user"]["id"]},
                             {"subject", str(c.body, "subject")},
                             {"content", str(c.body, "content")},
                             {"status", "open"},
                             {"responses", Json::array({{{"from", "user"}, {"time", now}, {"txt", str(c.body, "content")}}})},
                             {"created_at", now},
                             {"updated_at", now}};
        (*c.account)["tickets"].push_back(ticket);
        return ok(ticket, "Ticket created");
    });
    addPattern(
        "PUT", "/ticket/", "", true,
        [](Call &c) {
            Json *ticket = nullptr;
            for (Json &t : (*c.account)["tickets"]) {
                if (QString::number(t.value("id", std::int64_t(-1))) == c.param)
                    ticket = &t;
            }
            if (!ticket)
                return notFound("Ticket");
            if (str(c.body, "response").empty())
                return failure(400, 400, "Response is required");
            // A reply sets the status to open whatever it was, so it reopens a closed ticket.
            const std::string now = isoNow();
            (*ticket)["responses"].push_back({{"from", "user"}, {"time", now}, {"txt", str(c.body, "response")}});
            (*ticket)["status"] = "open";
            (*ticket)["updated_at"] = now;
            return ok(*ticket, "Reply added");
        },
        [](FakeBackend &f) {
            QStringList ids;
            for (const Json &account : f.m_state["accounts"])
                for (const Json &ticket : account["tickets"])
                    ids << QString::number(ticket.value("id", std::int64_t(0)));
            return ids;
        });

    add("POST", "/commission", true, section("commission_history"));
    add("GET", "/commission", true, section("commission_stats"));

    add("POST", "/subscribe", true, [this](Call &c) {
        const QString plan = QString::fromStdString(str(c.body, "plan_name"));
        const Json *product = nullptr;
        // A plan is named by its product's name in any case or by its exact id. There is no early
        // exit, so with several matches the last one is taken.
        for (const Json &p : m_state["products"]) {
            if (plan.compare(QString::fromStdString(str(p, "name")), Qt::CaseInsensitive) == 0
                || plan == QString::fromStdString(str(p, "id")))
                product = &p;
        }
        if (!product)
            return notFound("Plan");
        // One number serves both ids: the first gives sub-1 and pi_fake_1. The record is stored
        // under the intent, which is how confirm and status find it.
        const int n = next("subscription");
        const std::string intent = "pi_fake_" + std::to_string(n);
        const Json record = {{"subscription_id", "sub-" + std::to_string(n)},
                             {"payment_intent_id", intent},
                             {"user_id", (*c.account)["user"]["id"]},
                             {"product_id", (*product)["id"]},
                             {"status", "incomplete"}};
        m_state["subscriptions"][intent] = record;
        return ok({{"subscription_id", record["subscription_id"]},
                   {"payment_intent_id", intent},
                   {"pk", QByteArray("pk_test_tarnvale").toBase64().toStdString()},
                   {"status", "incomplete"}});
    });
    // A card needs a token and succeeds at once, without a redirect. Other methods go to pending
    // and get a page address; the status route then moves them on. Both ids must belong to the
    // same record, and contains is asked first because indexing an unknown intent would add an
    // entry.
    add("POST", "/subscribe/confirm", true, [this](Call &c) {
        Json &subscriptions = m_state["subscriptions"];
        const std::string intent = str(c.body, "payment_intent_id");
        if (!subscriptions.contains(intent) || str(subscriptions[intent], "subscription_id") != str(c.body, "subscription_id"))
            return notFound("Subscription");
        Json &record = subscriptions[intent];
        const bool card = str(c.body, "method") == "card";
        if (card && str(c.body, "token").empty())
            return failure(400, 400, "Card token required");
        record["status"] = card ? "succeeded" : "pending";
        return ok({{"status", record["status"]},
                   {"redirect_url", card ? Json(nullptr) : Json("https://pay.tarnvale.example/subscribe/" + intent)},
                   {"payment_intent_id", intent}});
    });
    // A pending record succeeds on the first status request, so that reply already says succeeded;
    // an incomplete one stays so until it is confirmed. Another user's intent is answered as not
    // found.
    addPattern(
        "GET", "/subscribe/status/", "", true,
        [this](Call &c) {
            Json &subscriptions = m_state["subscriptions"];
            const std::string intent = c.param.toStdString();
            if (!subscriptions.contains(intent) || subscriptions[intent]["user_id"] != (*c.account)["user"]["id"])
                return notFound("Subscription");
            Json &record = subscriptions[intent];
            // The payer finishes on the external page between two polls.
            if (str(record, "status") == "pending")
                record["status"] = "succeeded";
            return ok({{"status", record["status"]}, {"payment_intent_id", intent}});
        },
        [](FakeBackend &f) {
            QStringList ids;
            for (const auto &[intent, record] : f.m_state["subscriptions"].items())
                ids << QString::fromStdString(intent);
            return ids;
        });

    add("POST", "/payment", true, [this](Call &c) { return createPayment(c); });
    addPattern(
        "PUT", "/confirm/payment/", "", true,
        [this](Call &c) {
            Json &payments = m_state["payments"];
            const std::string id = c.param.toStdString();
            if (!payments.contains(id) || payments[id]["user_id"] != (*c.account)["user"]["id"])
                return notFound("Payment");
            Json &payment = payments[id];
            // The order is completed on the first confirmation only, as a repeat finds the status
            // no longer pending. If the order has been cancelled in between, the payment still
            // succeeds and no order is touched.
            if (str(payment, "status") == "pending") {
                payment["status"] = "succeeded";
                if (Json *order = findBy((*c.account)["orders"], "id", str(payment, "order_id")))
                    completeOrder(*c.account, *order, payment.value("amount", std::int64_t(0)));
            }
            return ok({{"id", payment["id"]}, {"status", payment["status"]}});
        },
        [](FakeBackend &f) {
            QStringList ids;
            for (const auto &[id, payment] : f.m_state["payments"].items())
                ids << QString::fromStdString(id);
            return ids;
        });

    // Codes are matched by case, and asking for one does not spend it. An unknown code is turned
    // away by contains before indexing could add it.
    add("POST", "/promo", true, [this](Call &c) {
        const std::string code = str(c.body, "code");
        if (!m_state["promo_codes"].contains(code))
            return notFound("Promo code");
        return ok({{"code", code}, {"discount", m_state["promo_codes"][code]}});
    });

    // Has to follow the last addPattern: the earlier call, inside resetState, ran with no patterns
    // and registered nothing.
    syncRoutes();
}

} // namespace tv::test
