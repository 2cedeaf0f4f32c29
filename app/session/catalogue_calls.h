#pragma once
// The catalogue's calls to the backend: each gets the session ready, sends one endpoint routine
// and answers the typed reply. A reply of an account that ended while it ran comes back with
// scopeEnded set and code 401; a throw, or the service gone, is code 500. None fails to its caller.
#include <optional>
#include <vector>

#include <QString>

#include "backend/api_response.h"
#include "backend/models/bonus.h"
#include "backend/models/product.h"
#include "backend/models/server.h"
#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

struct CatalogueCalls {
    static QCoro::Task<ApiResponse<std::vector<Product>>> fetchProducts(ApiService &s);
    static QCoro::Task<ApiResponse<std::vector<Server>>> fetchServers(ApiService &s);
    // The rule document; the display prices it names are taken on the way.
    static QCoro::Task<ApiResponse<Json>> fetchRule(ApiService &s);
    // Without a token, the public list.
    static QCoro::Task<ApiResponse<std::vector<Bonus>>> fetchBonuses(ApiService &s);
    static QCoro::Task<ApiResponse<Bonus>> claimBonus(ApiService &s, QString name);
};

} // namespace tv
