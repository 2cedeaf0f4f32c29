/*
 * Posts the account calls that need no session: sign-up, sign-in, password reset and account
 * deletion. Each takes the name, serial and system out of the device JSON, joins them with the
 * credentials and sends the result without authorisation, marked as a write. Reset and deletion
 * each use one route for both of their steps, and the confirmation code is what can set the second
 * step apart.
 */
#include "backend/endpoints/auth_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"
#include "backend/models/requests.h"

namespace tv {

using namespace endpoint_options;

namespace {

// Fits any request type with name, serial and system members. The request is taken and returned by
// value, so callers can move it in and chain toJson, and its other fields stay as they were.
template <typename Request>
Request withDevice(Request request, const Json &device)
{
    const DeviceFields fields = DeviceFields::of(device);
    request.name = fields.name;
    request.serial = fields.serial;
    request.system = fields.system;
    return request;
}

} // namespace

QCoro::Task<ApiResponse<AuthToken>> AuthApi::registerAccount(Json device, std::optional<QString> email,
                                                             std::optional<QString> password, std::optional<QString> username,
                                                             std::optional<QString> code, std::optional<QString> referrer)
{
    RegisterRequest request;
    request.email = std::move(email);
    request.username = std::move(username);
    request.password = std::move(password);
    request.code = std::move(code);
    request.referrer = std::move(referrer);
    RequestOptions options = withoutAuth(RequestEffect::Writes, withDevice(std::move(request), device).toJson());
    // A repeat after a lost reply could meet the account that the first attempt had already
    // created, so this call alone in the file switches retry off.
    options.retry = false;
    return m_client.request<AuthToken>(QStringLiteral("/auth/register"), &AuthToken::fromJson, QStringLiteral("POST"),
                                       std::move(options));
}

// Uses the same route as registerAccount, but the body is built by hand and holds just the three
// device fields, with no member for an email, password or code.
QCoro::Task<ApiResponse<AuthToken>> AuthApi::registerGuest(Json device)
{
    const DeviceFields fields = DeviceFields::of(device);
    Json body = Json::object();
    body["name"] = fromQString(fields.name);
    body["serial"] = fromQString(fields.serial);
    body["system"] = fromQString(fields.system);
    return m_client.request<AuthToken>(QStringLiteral("/auth/register"), &AuthToken::fromJson, QStringLiteral("POST"),
                                       withoutAuth(RequestEffect::Writes, std::move(body)));
}

QCoro::Task<ApiResponse<AuthToken>> AuthApi::login(Json device, std::optional<QString> email, std::optional<QString> username,
                                                   QString password)
{
    // Email and username are passed on as given; nothing here checks that at least one of them is
    // set.
    LoginRequest request;
    request.email = std::move(email);
    request.username = std::move(username);
    request.password = std::move(password);
    // The client's task is returned without co_await, so this is a plain function whose locals are
    // gone before the reply arrives. All the request needs must therefore be moved or copied into
    // it.
    return m_client.request<AuthToken>(QStringLiteral("/auth/login"), &AuthToken::fromJson, QStringLiteral("POST"),
                                       withoutAuth(RequestEffect::Writes, withDevice(std::move(request), device).toJson()));
}

QCoro::Task<JsonResponse> AuthApi::requestPasswordReset(Json device, QString email, QString newPassword)
{
    // The first step of a reset is the same request with no code. The new password is already part
    // of it, and resetPassword sends it again together with the code.
    return resetPassword(std::move(device), std::move(email), std::move(newPassword), std::nullopt);
}

QCoro::Task<JsonResponse> AuthApi::resetPassword(Json device, QString email, QString newPassword, std::optional<QString> code)
{
    PasswordResetRequest request;
    request.email = std::move(email);
    request.password = std::move(newPassword);
    request.code = std::move(code);
    // The reply is handed back as Json, not parsed into a type of its own.
    return m_client.request<Json>(QStringLiteral("/auth/reset"), &passThroughMap, QStringLiteral("POST"),
                                  withoutAuth(RequestEffect::Writes, withDevice(std::move(request), device).toJson()));
}

QCoro::Task<JsonResponse> AuthApi::deleteAccount(Json device, std::optional<QString> email, std::optional<QString> username,
                                                 QString password)
{
    // The request's code is left unset here; confirmAccountDeletion is the call that can fill it.
    DeleteAccountRequest request;
    request.email = std::move(email);
    request.username = std::move(username);
    request.password = std::move(password);
    return m_client.request<Json>(QStringLiteral("/auth/delete"), &passThroughMap, QStringLiteral("POST"),
                                  withoutAuth(RequestEffect::Writes, withDevice(std::move(request), device).toJson()));
}

QCoro::Task<JsonResponse> AuthApi::confirmAccountDeletion(Json device, QString email, QString password,
                                                          std::optional<QString> code)
{
    // The username is left unset, so in this step the account is named by its email alone, even if
    // deleteAccount was called with a username.
    DeleteAccountRequest request;
    request.email = std::move(email);
    request.password = std::move(password);
    request.code = std::move(code);
    return m_client.request<Json>(QStringLiteral("/auth/delete"), &passThroughMap, QStringLiteral("POST"),
                                  withoutAuth(RequestEffect::Writes, withDevice(std::move(request), device).toJson()));
}

} // namespace tv
