// The catalogue's calls to the backend.
#include "session/catalogue_calls.h"

#include <exception>
#include <utility>

#include <QPointer>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/models/rule.h"
#include "core/errors.h"
#include "session/api_service.h"

namespace tv {

namespace {

template <typename T>
ApiResponse<T> refusal(std::int64_t code, QString message)
{
    ApiResponse<T> out;
    out.code = code;
    out.message = std::move(message);
    return out;
}

// How a call departs from the usual: the session reloaded and the client given its token first,
// the reply of an ended account scope dropped.
struct Rules {
    bool reload = true;
    enum class After { sessionChange, serviceGone, nothing } after = After::sessionChange;
    bool tokenRequired = false;
};

// `send(s)` returns the endpoint's task. failureText ends in ": " and leads the failure texts.
template <typename T, typename Send>
QCoro::Task<ApiResponse<T>> envelope(ApiService &s, QString failureText, Rules rules, Send send)
{
    QPointer<ApiService> self(&s);
    try {
        if (rules.reload) {
            auto reload = s.reloadSession();
            co_await reload;
            if (!self)
                co_return refusal<T>(500, failureText + QStringLiteral("service gone"));
            s.syncClientToken();
        }
        if (rules.tokenRequired && !s.token())
            co_return refusal<T>(401, QStringLiteral("Not authenticated"));
        auto call = send(s);
        ApiResponse<T> reply = co_await call;
        if (rules.after != Rules::After::nothing && !self)
            co_return refusal<T>(500, failureText + QStringLiteral("service gone"));
        if (rules.after == Rules::After::sessionChange && reply.scopeEnded) {
            // The account before's reply: neither kept nor taken as this one's refusal.
            ApiResponse<T> dropped = refusal<T>(401, QStringLiteral("Session changed during the request"));
            dropped.scopeEnded = true;
            co_return dropped;
        }
        co_return reply;
    } catch (const std::exception &e) {
        co_return refusal<T>(500, failureText + QString::fromUtf8(e.what()));
    }
}

} // namespace

QCoro::Task<ApiResponse<std::vector<Product>>> CatalogueCalls::fetchProducts(ApiService &s)
{
    auto call = envelope<ProductList>(s, QStringLiteral("Failed to get shop products: "), {},
                                      [](ApiService &s) { return ProductApi(s.client()).listProducts(); });
    const ApiResponse<ProductList> reply = co_await call;
    ApiResponse<std::vector<Product>> out = refusal<std::vector<Product>>(reply.code, reply.message);
    out.scopeEnded = reply.scopeEnded;
    if (reply.code == 0)
        out.data = reply.data ? reply.data->products : std::vector<Product>();
    co_return out;
}

QCoro::Task<ApiResponse<std::vector<Server>>> CatalogueCalls::fetchServers(ApiService &s)
{
    auto call = envelope<std::vector<Server>>(s, QStringLiteral("Failed to get servers: "), {.after = Rules::After::nothing},
                                              [](ApiService &s) { return ServerApi(s.client()).listServers(); });
    co_return co_await call;
}

QCoro::Task<ApiResponse<Json>> CatalogueCalls::fetchRule(ApiService &s)
{
    const QString failed = QStringLiteral("Failed to get rule: ");
    auto call = envelope<Json>(s, failed, {.reload = false, .after = Rules::After::serviceGone},
                               [](ApiService &s) { return PublicApi(s.client()).fetchRule(); });
    ApiResponse<Json> reply = co_await call;
    if (reply.code != 0 || !reply.data)
        co_return reply;
    try {
        const Json &rule = *reply.data;
        const auto prices = rule.is_object() ? rule.find("display_prices") : rule.end();
        if (rule.is_object() && prices != rule.end() && !prices->is_null() && !prices->is_object())
            throw TypeError("display_prices is not a map");
        setDisplayPrices(rule.is_object() && prices != rule.end() ? *prices : Json(nullptr));
    } catch (const std::exception &e) {
        co_return refusal<Json>(500, failed + QString::fromUtf8(e.what()));
    }
    co_return reply;
}

QCoro::Task<ApiResponse<std::vector<Bonus>>> CatalogueCalls::fetchBonuses(ApiService &s)
{
    auto call = envelope<std::vector<Bonus>>(s, QStringLiteral("Failed to get bonuses: "), {}, [](ApiService &s) {
        if (s.token())
            return BonusApi(s.client()).listBonuses(false);
        return PublicApi(s.client()).listPublicBonuses();
    });
    ApiResponse<std::vector<Bonus>> reply = co_await call;
    if (reply.code == 0 && !reply.data)
        reply.data.emplace();
    co_return reply;
}

QCoro::Task<ApiResponse<Bonus>> CatalogueCalls::claimBonus(ApiService &s, QString name)
{
    auto call =
        envelope<Bonus>(s, QStringLiteral("Failed to claim bonus: "), {.after = Rules::After::nothing, .tokenRequired = true},
                        [name](ApiService &s) { return BonusApi(s.client()).claimBonus(name); });
    co_return co_await call;
}

} // namespace tv
