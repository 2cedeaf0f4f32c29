#include "testkit/fake_backend.h"

#include <algorithm>

#include <QDateTime>
#include <QUrl>

#include "testkit/fake_backend_fixtures_data.h"

namespace tv::test {

namespace {

const QString kPrefix = QStringLiteral("/v1");

TestReply ok(const Json &data, const std::string &message = "")
{
    return reply(200, {{"code", 0}, {"message", message}, {"data", data}});
}

TestReply failure(int status, int code, const std::string &message)
{
    return reply(status, {{"code", code}, {"message", message}, {"data", nullptr}});
}

TestReply notFound(const std::string &what) { return failure(404, 404, what + " not found"); }

bool receiptRejected(const Json &state, const std::string &transactionId)
{
    const auto it = state.find("rejected_receipts");
    return it != state.end() && it->is_array() && std::find(it->begin(), it->end(), Json(transactionId)) != it->end();
}

std::string str(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool has(const Json &obj, const char *key) { return obj.is_object() && obj.contains(key) && !obj[key].is_null(); }

std::string isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

QString segment(const QString &id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

QByteArray keyOf(const QByteArray &method, const QString &path) { return method + ' ' + path.toUtf8(); }

Json *findBy(Json &list, const char *key, const std::string &value)
{
    if (!list.is_array())
        return nullptr;
    for (Json &element : list) {
        if (str(element, key) == value)
            return &element;
    }
    return nullptr;
}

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

const Json &fakeBackendFixtures()
{
    static const Json fixtures = parseJson(std::string_view(kFakeBackendFixturesText));
    return fixtures;
}

struct FakeBackend::Call {
    const TestRequest &request;
    QString path;  // without "/v1"
    Json body;     // an object ({} when none was sent)
    Json *account; // the token's account, or nullptr
    QString param; // the decoded path parameter of a pattern route
};

FakeBackend::FakeBackend() : m_server(std::make_unique<TestHttpsServer>(TestHttpsServer::Mode::Https)) { install(); }

FakeBackend::FakeBackend(const TestCertificate &certificate) : m_server(std::make_unique<TestHttpsServer>(certificate))
{
    install();
}

FakeBackend::~FakeBackend() = default;

void FakeBackend::resetState()
{
    const Json &fixtures = fakeBackendFixtures();
    m_state = Json::object();
    m_state["accounts"] = fixtures["accounts"];
    m_state["tokens"] = Json::object();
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
    serve(method, path);
    return m_knobs[keyOf(method, path)];
}

void FakeBackend::overrideRoute(const QByteArray &method, const QString &path, Handler handler)
{
    knob(method, path).handler = std::move(handler);
}

void FakeBackend::overrideRoute(const QByteArray &method, const QString &path, const TestReply &fixed)
{
    overrideRoute(method, path, [fixed](const TestRequest &) { return fixed; });
}

void FakeBackend::failRoute(const QByteArray &method, const QString &path, int status, std::optional<Json> body)
{
    overrideRoute(method, path, reply(status, body ? *body : Json{{"code", status}, {"message", "Injected failure"}}));
}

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

void FakeBackend::addPattern(const char *method, const char *prefix, const char *suffix, bool auth, Route handle,
                             std::function<QStringList(FakeBackend &)> ids)
{
    m_patterns.push_back(
        {method, QString::fromLatin1(prefix), QString::fromLatin1(suffix), auth, std::move(handle), std::move(ids)});
}

void FakeBackend::syncRoutes()
{
    for (const PatternDef &pattern : m_patterns) {
        for (const QString &id : pattern.ids(*this))
            serve(pattern.method, pattern.prefix + segment(id) + pattern.suffix);
    }
}

TestReply FakeBackend::answer(const TestRequest &request) { return dispatch(request, false); }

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
        result.hang = result.hang || k->hang;
        result.hold = result.hold || k->hold;
        if (k->delayMs > 0)
            result.delayMs = k->delayMs;
    }
    syncRoutes();
    return result;
}

TestReply FakeBackend::route(const TestRequest &request, const QString &path)
{
    const RouteDef *def = nullptr;
    RouteDef matched;
    QString param;
    if (const auto it = m_routes.find(keyOf(request.method, path)); it != m_routes.end()) {
        def = &it->second;
    } else {
        for (const PatternDef &pattern : m_patterns) {
            const qsizetype middle = path.size() - pattern.prefix.size() - pattern.suffix.size();
            if (pattern.method != request.method || middle <= 0 || !path.startsWith(pattern.prefix)
                || !path.endsWith(pattern.suffix))
                continue;
            const QString encoded = path.mid(pattern.prefix.size(), middle);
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

    Json *account = accountForToken(bearerOf(request));
    if (def->auth && !account)
        return failure(401, 401, "Unauthorized");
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
    auto section = [](const char *key) { return [key](Call &c) { return ok((*c.account)[key]); }; };

    add("GET", "/ed25519.pub", false, [this](Call &) { return ok(m_state["key_record"]); });
    add("POST", "/bootstrap", false, [this](Call &c) { return bootstrap(c); });

    add("POST", "/user", true, [](Call &c) { return ok((*c.account)["user"]); });
    add("POST", "/member", true, [](Call &c) { return ok({{"config", (*c.account)["config"]}}); });
    add("GET", "/member", true, section("membership"));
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
        for (const Json &p : m_state["products"]) {
            if (plan.compare(QString::fromStdString(str(p, "name")), Qt::CaseInsensitive) == 0
                || plan == QString::fromStdString(str(p, "id")))
                product = &p;
        }
        if (!product)
            return notFound("Plan");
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

    add("POST", "/promo", true, [this](Call &c) {
        const std::string code = str(c.body, "code");
        if (!m_state["promo_codes"].contains(code))
            return notFound("Promo code");
        return ok({{"code", code}, {"discount", m_state["promo_codes"][code]}});
    });

    syncRoutes();
}

TestReply FakeBackend::bootstrap(Call &call)
{
    static const std::map<std::string, std::pair<QByteArray, QString>> sections = {
        {"ed25519_pub", {"GET", QStringLiteral("/ed25519.pub")}},
        {"user", {"POST", QStringLiteral("/user")}},
        {"member", {"GET", QStringLiteral("/member")}},
        {"bonus", {"GET", QStringLiteral("/bonus")}},
        {"notices_unread", {"GET", QStringLiteral("/notices/unread-count")}},
        {"product", {"POST", QStringLiteral("/public/product")}},
        {"server", {"GET", QStringLiteral("/public/server")}},
    };
    if (!call.body.contains("sections") || !call.body["sections"].is_array())
        return failure(400, 400, "sections must be a list");
    Json out = Json::object();
    for (const Json &name : call.body["sections"]) {
        const auto it = name.is_string() ? sections.find(name.get<std::string>()) : sections.end();
        if (it == sections.end())
            continue;
        // Each section is answered as its own request would be, knobs included, under the
        // batch's token.
        TestRequest single = call.request;
        single.method = it->second.first;
        single.path = kPrefix + it->second.second;
        single.body = it->second.second == QLatin1String("/public/product") ? QByteArray("{}") : QByteArray();
        const TestReply answered = dispatch(single, false);
        Json body;
        try {
            body = parseJson(answered.body);
        } catch (const std::exception &) {
            body = nullptr;
        }
        out[it->first] = {{"status", answered.status}, {"body", body}};
    }
    return ok({{"sections", out}});
}

Json FakeBackend::newAccount(const QString &email, const QString &username, const QString &password, bool guest)
{
    const int n = next("account");
    const std::string id = "u-" + std::to_string(1000 + n);
    const std::string now = isoNow();
    Json account = m_state["new_account"];
    Json &user = account["user"];
    user["id"] = id;
    user["email"] = email.toStdString();
    user["username"] = username.isEmpty() ? Json(nullptr) : Json(username.toStdString());
    const std::string code = "NEW" + std::to_string(1000 + n);
    user["code"] = code;
    user["referral_code"] = code;
    user["created_at"] = now;
    user["updated_at"] = now;
    if (guest) {
        user["role"] = "guest";
        user["status"] = "guest"; // the app tells guests by their status
        // A trial with a usage cap, so a guest's dashboard has something to show.
        if (const auto trial = m_state.find("guest_account"); trial != m_state.end() && trial->is_object())
            for (const auto &[key, value] : trial->items()) {
                if (key == "membership" && value.is_object())
                    account[key].update(value);
                else
                    account[key] = value;
            }
    }
    account["membership"]["id"] = "m-" + std::to_string(1000 + n);
    account["membership"]["updated_at"] = now;
    account["wallet"]["wallet_id"] = "w-" + std::to_string(1000 + n);
    account["balance"]["id"] = account["wallet"]["wallet_id"];
    account["referral_code"]["id"] = 5000 + n;
    account["referral_code"]["code"] = code;
    if (!email.isEmpty())
        account["email"] = email.toStdString();
    if (!username.isEmpty())
        account["username"] = username.toStdString();
    if (!password.isEmpty())
        account["password"] = password.toStdString();
    return account;
}

Json *FakeBackend::deviceFor(Json &account, const Json &body)
{
    const std::string serial = str(body, "serial");
    if (serial.empty())
        return nullptr;
    Json &devices = account["devices"]["devices"];
    if (Json *known = findBy(devices, "serial", serial))
        return known;
    const std::string now = isoNow();
    devices.push_back({{"id", "d-" + std::to_string(5000 + next("device"))},
                       {"user_id", account["user"]["id"]},
                       {"name", str(body, "name")},
                       {"serial", serial},
                       {"system", str(body, "system")},
                       {"created_at", now},
                       {"updated_at", now}});
    return &devices.back();
}

// A registration from a guest's device upgrades that guest in place, as the real service does:
// the same user, membership (the trial), wallet and devices, now under a sign-in of its own.
Json *FakeBackend::upgradeGuestOf(const QString &serial, const QString &email, const QString &username, const QString &password)
{
    if (serial.isEmpty())
        return nullptr;
    Json *guest = nullptr;
    for (Json &account : m_state["accounts"])
        if (str(account, "guest_serial") == serial.toStdString())
            guest = &account;
    if (!guest)
        return nullptr;
    const Json &fresh = m_state["new_account"]["user"];
    Json &user = (*guest)["user"];
    user["role"] = fresh.value("role", Json("member"));
    user["status"] = fresh.value("status", Json("active"));
    user["email"] = email.toStdString();
    user["username"] = username.isEmpty() ? Json(nullptr) : Json(username.toStdString());
    user["updated_at"] = isoNow();
    guest->erase("guest_serial");
    guest->erase("username"); // the guest's own name signs nobody in
    if (!email.isEmpty())
        (*guest)["email"] = email.toStdString();
    if (!username.isEmpty())
        (*guest)["username"] = username.toStdString();
    (*guest)["password"] = password.toStdString();
    return guest;
}

TestReply FakeBackend::registerAccount(Call &c)
{
    const QString email = QString::fromStdString(str(c.body, "email")).trimmed();
    const QString username = QString::fromStdString(str(c.body, "username")).trimmed();
    const QString password = QString::fromStdString(str(c.body, "password"));
    const QString serial = QString::fromStdString(str(c.body, "serial"));
    Json *target = nullptr;

    if (email.isEmpty() && username.isEmpty() && password.isEmpty()) {
        // Guest: the same machine gets its guest account back.
        for (Json &account : m_state["accounts"]) {
            if (!serial.isEmpty() && str(account, "guest_serial") == serial.toStdString())
                target = &account;
        }
        if (!target) {
            Json account = newAccount({}, QStringLiteral("guest-%1").arg(next("guest")), {}, true);
            account["guest_serial"] = serial.toStdString();
            m_state["accounts"].push_back(std::move(account));
            target = &m_state["accounts"].back();
        }
    } else if (!username.isEmpty() && email.isEmpty()) {
        if (account(username))
            return failure(409, 409, "Username already taken");
        if (password.isEmpty())
            return failure(400, 400, "Password required");
        target = upgradeGuestOf(serial, {}, username, password);
        if (!target) {
            m_state["accounts"].push_back(newAccount({}, username, password, false));
            target = &m_state["accounts"].back();
        }
    } else {
        if (!email.contains(QLatin1Char('@')))
            return failure(400, 400, "Invalid email address");
        if (account(email))
            return failure(409, 409, "Email already registered");
        if (password.isEmpty())
            return failure(400, 400, "Password required");
        if (!has(c.body, "code"))
            return failure(401, 401, "Verification required: a code was sent to " + email.toStdString());
        if (str(c.body, "code") != str(m_state["codes"], "register"))
            return failure(400, 400, "Invalid verification code");
        target = upgradeGuestOf(serial, email, username, password);
        if (!target) {
            m_state["accounts"].push_back(newAccount(email, username, password, false));
            target = &m_state["accounts"].back();
        }
        if (has(c.body, "referrer"))
            (*target)["user"]["referrer"] = str(c.body, "referrer");
    }

    const QString userId = QString::fromStdString(str((*target)["user"], "id"));
    if (Json *device = deviceFor(*target, c.body))
        (*target)["user"]["device"] = {{"id", (*device)["id"]},
                                       {"name", (*device)["name"]},
                                       {"serial", (*device)["serial"]},
                                       {"system", (*device)["system"]},
                                       {"status", "active"},
                                       {"address", "127.0.0.1"},
                                       {"user_id", userId.toStdString()},
                                       {"created_at", (*device)["created_at"]},
                                       {"updated_at", (*device)["updated_at"]}};
    const QString token = newToken(userId, serial);
    return ok({{"id", "at-" + std::to_string(next("auth"))}, {"token", token.toStdString()}}, "Registration successful");
}

TestReply FakeBackend::login(Call &c)
{
    const QString identifier = QString::fromStdString(has(c.body, "email") ? str(c.body, "email") : str(c.body, "username"));
    Json *target = account(identifier);
    if (!target || !has(*target, "password") || str(*target, "password") != str(c.body, "password"))
        return failure(401, 401, "Invalid credentials");
    deviceFor(*target, c.body);
    const QString token =
        newToken(QString::fromStdString(str((*target)["user"], "id")), QString::fromStdString(str(c.body, "serial")));
    return ok({{"id", "at-" + std::to_string(next("auth"))}, {"token", token.toStdString()}}, "Login successful");
}

TestReply FakeBackend::resetPassword(Call &c)
{
    Json *target = account(QString::fromStdString(str(c.body, "email")));
    if (!target)
        return notFound("User");
    if (!has(c.body, "code"))
        return failure(401, 401, "Verification code required");
    if (str(c.body, "code") != str(m_state["codes"], "reset"))
        return failure(400, 400, "Invalid verification code");
    if (str(c.body, "password").empty())
        return failure(400, 400, "Password required");
    (*target)["password"] = str(c.body, "password");
    Json *device = deviceFor(*target, c.body);
    const QString token =
        newToken(QString::fromStdString(str((*target)["user"], "id")), QString::fromStdString(str(c.body, "serial")));
    return ok({{"token", token.toStdString()}, {"id", device ? (*device)["id"] : (*target)["user"]["id"]}},
              "Password reset successful");
}

TestReply FakeBackend::deleteAccount(Call &c)
{
    const bool byEmail = has(c.body, "email");
    Json *target = account(QString::fromStdString(byEmail ? str(c.body, "email") : str(c.body, "username")));
    if (!target)
        return notFound("User");
    if (!has(*target, "password") || str(*target, "password") != str(c.body, "password"))
        return failure(401, 401, "Invalid credentials");
    if (byEmail) {
        if (!has(c.body, "code"))
            return failure(401, 401, "Verification required: a code was sent to " + str(c.body, "email"));
        if (str(c.body, "code") != str(m_state["codes"], "delete"))
            return failure(400, 400, "Invalid verification code");
    }
    const std::string userId = str((*target)["user"], "id");
    Json &accounts = m_state["accounts"];
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if (str((*it)["user"], "id") == userId) {
            accounts.erase(it);
            break;
        }
    }
    Json &tokens = m_state["tokens"];
    for (auto t = tokens.begin(); t != tokens.end();)
        t = str(*t, "user_id") == userId ? tokens.erase(t) : std::next(t);
    return ok({{"deleted", true}}, "Account deleted");
}

TestReply FakeBackend::createOrder(Call &c)
{
    const std::string productId = str(c.body, "product_id");
    if (!findBy(m_state["products"], "id", productId))
        return notFound("Product");
    std::int64_t amount = 1;
    if (has(c.body, "amount")) {
        if (!c.body["amount"].is_number_integer() || c.body["amount"].get<std::int64_t>() < 1)
            return failure(400, 400, "Amount must be a positive integer");
        amount = c.body["amount"].get<std::int64_t>();
    }
    const std::string now = isoNow();
    const Json order = {{"id", "ord-" + std::to_string(6000 + next("order"))},
                        {"product_id", productId},
                        {"amount", amount},
                        {"status", "pending"},
                        {"payment_methods", Json::array({"card", "alipay", "wechat_pay", "balance"})},
                        {"pk", QByteArray("pk_test_tarnvale").toBase64().toStdString()},
                        {"created_at", now},
                        {"updated_at", now}};
    (*c.account)["orders"].push_back(order);
    return ok(order, "Order created");
}

void FakeBackend::completeOrder(Json &account, Json &order, std::int64_t paid)
{
    order["status"] = "completed";
    order["paid_amount"] = paid;
    order["updated_at"] = isoNow();
    const Json *product = findBy(m_state["products"], "id", str(order, "product_id"));
    const auto days = std::int64_t(product ? product->value("period", 0.0) : 0.0) * order.value("amount", std::int64_t(1));
    Json &membership = account["membership"];
    // A plan bought over a running membership extends it.
    QDateTime from = QDateTime::currentDateTimeUtc();
    if (membership.is_object() && membership.contains("expired_at") && membership["expired_at"].is_string()) {
        const QDateTime current = QDateTime::fromString(QString::fromStdString(str(membership, "expired_at")), Qt::ISODate);
        if (current.isValid() && current > from)
            from = current.toUTC();
    }
    membership["status"] = "active";
    membership["paid"] = true;
    membership["expired_at"] = from.addDays(days).toString(Qt::ISODate).toStdString();
    membership["updated_at"] = isoNow();
    // A promo below 100 % is paid back into the wallet once the order is paid.
    const std::int64_t cashback = order.value("promo_cashback", std::int64_t(0));
    if (cashback > 0 && !order.value("cashback_paid", false)) {
        order["cashback_paid"] = true;
        Json &wallet = account["wallet"];
        wallet["balance"] = wallet.value("balance", std::int64_t(0)) + cashback;
        account["balance"]["balance"] = wallet["balance"];
        if (account["balance"].contains("available_balance"))
            account["balance"]["available_balance"] = account["balance"]["available_balance"].get<std::int64_t>() + cashback;
        wallet["transactions"].push_back({{"id", "t-cb-" + std::to_string(next("cashback"))},
                                          {"type", "credit"},
                                          {"amount", cashback},
                                          {"currency", wallet.value("currency", std::string("AUD"))},
                                          {"status", "completed"},
                                          {"reason", "promo_cashback"},
                                          {"reference", "order:" + str(order, "id")},
                                          {"created_at", isoNow()}});
    }
}

void FakeBackend::rejectReceipt(const QString &transactionId)
{
    m_state["rejected_receipts"].push_back(transactionId.toStdString());
}

TestReply FakeBackend::createPayment(Call &c)
{
    Json &account = *c.account;
    Json *order = findBy(account["orders"], "id", str(c.body, "id"));
    if (!order)
        return notFound("Order");
    if (str(*order, "status") != "pending")
        return failure(400, 400, "Order is not pending");
    const Json *product = findBy(m_state["products"], "id", str(*order, "product_id"));
    std::int64_t price = (product ? product->value("price", std::int64_t(0)) : 0) * order->value("amount", std::int64_t(1));
    std::optional<std::int64_t> discount;
    std::int64_t cashback = 0;
    if (has(c.body, "promo_code")) {
        const std::string code = str(c.body, "promo_code");
        if (!m_state["promo_codes"].contains(code))
            return failure(400, 400, "Invalid promo code");
        discount = m_state["promo_codes"][code].get<std::int64_t>();
        // 100 % makes the order free; less is charged in full and credited back afterwards.
        if (*discount >= 100)
            price = 0;
        else if (*discount > 0)
            cashback = price * *discount / 100;
    }
    const std::string method = str(c.body, "method");
    std::string status = "pending";
    Json redirect = nullptr;
    if (method == "balance") {
        Json &wallet = account["wallet"];
        // The cash-back comes straight back, so the balance needs to cover the rest only.
        if (wallet.value("balance", std::int64_t(0)) < price - cashback)
            return failure(400, 400, "Insufficient balance");
        wallet["balance"] = wallet.value("balance", std::int64_t(0)) - price;
        account["balance"]["balance"] = wallet["balance"];
        if (account["balance"].contains("available_balance"))
            account["balance"]["available_balance"] = account["balance"]["available_balance"].get<std::int64_t>() - price;
        status = "succeeded";
    } else if (method == "card") {
        // A code that makes the order free needs no card.
        if (str(c.body, "token").empty() && price > 0)
            return failure(400, 400, "Card token required");
        status = "succeeded";
    } else if (method == "apple") {
        // The store transaction id stands for a receipt the server verifies.
        if (str(c.body, "token").empty())
            return failure(400, 400, "Transaction id required");
        if (receiptRejected(m_state, str(c.body, "token")))
            return failure(400, 400, "Receipt rejected");
        status = "succeeded";
    }
    const int id = 8000 + next("payment");
    (*order)["promo_cashback"] = cashback;
    if (status == "pending")
        redirect = "https://pay.tarnvale.example/checkout/" + std::to_string(id);
    else
        completeOrder(account, *order, price);
    m_state["payments"][std::to_string(id)] = {{"id", id},
                                               {"order_id", (*order)["id"]},
                                               {"user_id", account["user"]["id"]},
                                               {"method", method},
                                               {"amount", price},
                                               {"status", status}};
    Json data = {{"id", id}, {"status", status}, {"redirect_url", redirect}};
    if (discount)
        data["promo_discount"] = *discount;
    return ok(data, "Payment created");
}

} // namespace tv::test
