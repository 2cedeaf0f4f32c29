#pragma once
// Public documents and lists; no token is sent.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/bonus.h"
#include "backend/models/legal_document.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class PublicApi {
public:
    explicit PublicApi(ApiClient &client) : m_client(client) {}

    // POST "/public/bonus": a bare list.
    QCoro::Task<ApiResponse<std::vector<Bonus>>> listPublicBonuses();
    // GET "/public/rule": the rule map.
    QCoro::Task<JsonResponse> fetchRule();
    // GET "/public/legal".
    QCoro::Task<ApiResponse<LegalDocument>> fetchLegalDocument();

private:
    ApiClient &m_client;
};

} // namespace tv
