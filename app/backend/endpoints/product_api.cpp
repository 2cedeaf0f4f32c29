/*
 * Fetches the product list from a public path without the token; the POST is declared a read, so
 * the client may repeat it after a network failure.
 */
#include "backend/endpoints/product_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<ProductList>> ProductApi::listProducts()
{
    return m_client.request<ProductList>(QStringLiteral("/public/product"), &ProductList::fromJson, QStringLiteral("POST"),
                                         withoutAuth(RequestEffect::Reads, Json::object()));
}

} // namespace tv
