#pragma once
// Membership plans; no token is sent.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/product.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class ProductApi {
public:
    explicit ProductApi(ApiClient &client) : m_client(client) {}

    // POST "/public/product" {}: the empty body keeps it cacheable.
    QCoro::Task<ApiResponse<ProductList>> listProducts();

private:
    ApiClient &m_client;
};

} // namespace tv
