// The catalogue's calls to the backend.
#include "session/catalogue_calls.h"

#include <exception>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/models/rule.h"
#include "core/errors.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

// Wraps backend endpoint routines as coroutines that answer a typed reply. Each function hands
// authorisedCall a failure prefix, its options and a lambda that sends the request through the
// service's client, then awaits the result. Some reshape the reply before returning it: products
// are unwrapped from their envelope, a bonus reply is given a list, and a rule's display prices
// are applied on the way.
QCoro::Task<ApiResponse<std::vector<Product>>> CatalogueCalls::fetchProducts(ApiService &s)
{
    auto call = authorisedCall<ProductList>(s, QStringLiteral("Failed to get shop products: "), {},
                                            [](ApiService &s) { return ProductApi(s.client()).listProducts(); });
    const ApiResponse<ProductList> reply = co_await call;
    ApiResponse<std::vector<Product>> out = callAnswer<std::vector<Product>>(reply.code, reply.message);
    // callAnswer is given just the code and message, so the flag has to be carried over by hand.
    out.scopeEnded = reply.scopeEnded;
    // A success without a body becomes an empty list, so code 0 comes with data set.
    if (reply.code == 0)
        out.data = reply.data ? reply.data->products : std::vector<Product>();
    co_return out;
}

QCoro::Task<ApiResponse<std::vector<Server>>> CatalogueCalls::fetchServers(ApiService &s)
{
    auto call =
        authorisedCall<std::vector<Server>>(s, QStringLiteral("Failed to get servers: "), {.after = CallSteps::After::nothing},
                                            [](ApiService &s) { return ServerApi(s.client()).listServers(); });
    co_return co_await call;
}

QCoro::Task<ApiResponse<Json>> CatalogueCalls::fetchRule(ApiService &s)
{
    const QString failed = QStringLiteral("Failed to get rule: ");
    auto call = authorisedCall<Json>(s, failed, {.before = CallSteps::Before::sendAsIs, .after = CallSteps::After::serviceGone},
                                     [](ApiService &s) { return PublicApi(s.client()).fetchRule(); });
    ApiResponse<Json> reply = co_await call;
    if (reply.code != 0 || !reply.data)
        co_return reply;
    try {
        const Json &rule = *reply.data;
        const auto prices = rule.is_object() ? rule.find("display_prices") : rule.end();
        // A missing or null display_prices is accepted and passed on as null. A present value of
        // another kind, such as a list, throws and turns the whole reply into code 500.
        if (rule.is_object() && prices != rule.end() && !prices->is_null() && !prices->is_object())
            throw TypeError("display_prices is not a map");
        setDisplayPrices(rule.is_object() && prices != rule.end() ? *prices : Json(nullptr));
    } catch (const std::exception &e) {
        co_return callAnswer<Json>(500, failed + QString::fromUtf8(e.what()));
    }
    co_return reply;
}

QCoro::Task<ApiResponse<std::vector<Bonus>>> CatalogueCalls::fetchBonuses(ApiService &s)
{
    auto call = authorisedCall<std::vector<Bonus>>(s, QStringLiteral("Failed to get bonuses: "), {}, [](ApiService &s) {
        // The token is tested inside the lambda, so the choice between the two lists is made when
        // the request is sent, not when the call is built.
        if (s.token())
            return BonusApi(s.client()).listBonuses(false);
        return PublicApi(s.client()).listPublicBonuses();
    });
    ApiResponse<std::vector<Bonus>> reply = co_await call;
    // Callers can read the list of a successful reply without telling an empty answer from a
    // missing one.
    if (reply.code == 0 && !reply.data)
        reply.data.emplace();
    co_return reply;
}

QCoro::Task<ApiResponse<Bonus>> CatalogueCalls::claimBonus(ApiService &s, QString name)
{
    auto call = authorisedCall<Bonus>(s, QStringLiteral("Failed to claim bonus: "),
                                      {.after = CallSteps::After::nothing, .withoutToken = notAuthenticated<Bonus>},
                                      [name](ApiService &s) { return BonusApi(s.client()).claimBonus(name); });
    co_return co_await call;
}

} // namespace tv
