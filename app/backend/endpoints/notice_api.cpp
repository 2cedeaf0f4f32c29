/*
 * Lists and counts notices as reads, and marks or publishes them as writes, with the token
 * required on all five calls.
 */
#include "backend/endpoints/notice_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<JsonResponse> NoticeApi::listNotices()
{
    return m_client.request<Json>(QStringLiteral("/notices"), &passThroughMap, QStringLiteral("GET"),
                                  withAuth(RequestEffect::Reads));
}

QCoro::Task<JsonResponse> NoticeApi::unreadCount()
{
    return m_client.request<Json>(QStringLiteral("/notices/unread-count"), &passThroughMap, QStringLiteral("GET"),
                                  withAuth(RequestEffect::Reads));
}

QCoro::Task<JsonResponse> NoticeApi::markAllRead()
{
    // The body is an empty object, not a missing one as in the two reads above.
    return m_client.request<Json>(QStringLiteral("/notices/read-all"), &passThroughMap, QStringLiteral("POST"),
                                  withAuth(RequestEffect::Writes, Json::object()));
}

QCoro::Task<JsonResponse> NoticeApi::markRead(QString noticeId)
{
    // Only the id is encoded, so the slashes around it stay separators: "a/b" gives
    // "/notices/a%2Fb/read".
    return m_client.request<Json>(QStringLiteral("/notices/") + encodePathSegment(noticeId) + QStringLiteral("/read"),
                                  &passThroughMap, QStringLiteral("POST"), withAuth(RequestEffect::Writes, Json::object()));
}

QCoro::Task<JsonResponse> NoticeApi::publishNotice(QString title, QString content)
{
    // Both texts are added as given, empty ones included. As a write, the request is not repeated
    // once it may have reached the server, where a second copy could publish the notice twice.
    Json body = Json::object();
    body["title"] = fromQString(title);
    body["content"] = fromQString(content);
    return m_client.request<Json>(QStringLiteral("/admin/notices"), &passThroughMap, QStringLiteral("POST"),
                                  withAuth(RequestEffect::Writes, std::move(body)));
}

} // namespace tv
