#pragma once
// Notices of the service. Replies are passed through as maps.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class NoticeApi {
public:
    explicit NoticeApi(ApiClient &client) : m_client(client) {}

    // GET "/notices".
    QCoro::Task<JsonResponse> listNotices();
    // GET "/notices/unread-count".
    QCoro::Task<JsonResponse> unreadCount();
    // POST "/notices/read-all" {}.
    QCoro::Task<JsonResponse> markAllRead();
    // POST "/notices/<id>/read" {}.
    QCoro::Task<JsonResponse> markRead(QString noticeId);
    // POST "/admin/notices" {title, content}.
    QCoro::Task<JsonResponse> publishNotice(QString title, QString content);

private:
    ApiClient &m_client;
};

} // namespace tv
