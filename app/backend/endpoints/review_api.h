#pragma once
// The user's rating of the app.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/review.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class ReviewApi {
public:
    explicit ReviewApi(ApiClient &client) : m_client(client) {}

    // GET "/review".
    QCoro::Task<ApiResponse<Review>> fetchReview();
    // POST "/review" {stars}.
    QCoro::Task<ApiResponse<Review>> submitReview(std::int64_t stars);

private:
    ApiClient &m_client;
};

} // namespace tv
