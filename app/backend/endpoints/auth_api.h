#pragma once
// Sign-in, registration, password reset and account deletion. None of these send the
// token. `device` is the descriptor map {"name", "serial", "system"}; a missing entry (or a
// null descriptor) is sent as the empty text.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/user.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class AuthApi {
public:
    explicit AuthApi(ApiClient &client) : m_client(client) {}

    // POST "/auth/register". A single attempt: a repeated registration could create two accounts.
    QCoro::Task<ApiResponse<AuthToken>> registerAccount(Json device, std::optional<QString> email,
                                                        std::optional<QString> password,
                                                        std::optional<QString> username = std::nullopt,
                                                        std::optional<QString> code = std::nullopt,
                                                        std::optional<QString> referrer = std::nullopt);
    // POST "/auth/register" {name, serial, system}: the silent guest account.
    QCoro::Task<ApiResponse<AuthToken>> registerGuest(Json device);
    // POST "/auth/login".
    QCoro::Task<ApiResponse<AuthToken>> login(Json device, std::optional<QString> email, std::optional<QString> username,
                                              QString password);
    // POST "/auth/reset" without a code: asks for the e-mail code.
    QCoro::Task<JsonResponse> requestPasswordReset(Json device, QString email, QString newPassword);
    // POST "/auth/reset" with the code; the data carries "token" and "id".
    QCoro::Task<JsonResponse> resetPassword(Json device, QString email, QString newPassword, std::optional<QString> code);
    // POST "/auth/delete" without a code (e-mail or username account).
    QCoro::Task<JsonResponse> deleteAccount(Json device, std::optional<QString> email, std::optional<QString> username,
                                            QString password);
    // POST "/auth/delete" with the e-mail code.
    QCoro::Task<JsonResponse> confirmAccountDeletion(Json device, QString email, QString password, std::optional<QString> code);

private:
    ApiClient &m_client;
};

} // namespace tv
