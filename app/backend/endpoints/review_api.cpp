/*
 * Reads and submits the user's rating on one path; both replies are parsed as a Review, so a
 * submission returns the same type as a fetch.
 */
#include "backend/endpoints/review_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/requests.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<Review>> ReviewApi::fetchReview()
{
    return m_client.request<Review>(QStringLiteral("/review"), &Review::fromJson, QStringLiteral("GET"),
                                    withAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<Review>> ReviewApi::submitReview(std::int64_t stars)
{
    // stars is passed on as given; no range is enforced here.
    return m_client.request<Review>(QStringLiteral("/review"), &Review::fromJson, QStringLiteral("POST"),
                                    withAuth(RequestEffect::Writes, ReviewRequest{stars}.toJson()));
}

} // namespace tv
