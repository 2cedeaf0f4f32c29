#pragma once
// The envelope of every backend reply. Backend calls never throw to their callers: a failure is
// an envelope with a non-zero code, the backend's own or one of the local codes below.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QString>

#include "core/errors.h"
#include "core/json.h"

namespace tv {

namespace envelope_detail {

// Kind checks for the envelope's own members; a wrong kind is a TypeError.
std::int64_t readCode(const Json &reply);
QString readMessage(const Json &reply);
[[noreturn]] void failDataKind(const Json &data, const std::exception &error);
[[noreturn]] void failNoParser();

QString textOf(const Json &value);
inline QString textOf(const QString &value) { return value; }
inline QString textOf(const std::string &value) { return QString::fromStdString(value); }
inline QString textOf(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
template <typename T>
requires std::is_arithmetic_v<T> QString textOf(const T &value) { return QString::number(value); }
template <typename T>
requires requires(const T &v)
{
    {
        v.toString()
        } -> std::convertible_to<QString>;
}
QString textOf(const T &value) { return value.toString(); }
template <typename T>
QString textOf(const T &)
{
    return QStringLiteral("<data>");
}

} // namespace envelope_detail

template <typename T>
struct ApiResponse {
    // 0 = success; otherwise the backend's code or a local code.
    std::int64_t code = 0;
    // Never absent: "" when the reply has none.
    QString message;
    std::optional<T> data;
    // The account scope the call was sent in ended before its reply landed (another account
    // signed in, or the session ended): the reply was dropped unread and stands for nothing.
    bool scopeEnded = false;

    bool ok() const { return code == 0; }
    bool isUnauthorized() const { return code == 401; }
    bool isTooManyRequests() const { return code == 429; }
    bool isRateLimited() const { return code == 429 || message.toLower().contains(QLatin1String("rate limit")); }

    // Decodes a reply object. "code" must be an integer and "message" a text (absent or null:
    // 0 and ""); anything else throws TypeError. An absent or null "data" gives no data and the
    // parser is not called; failures of the parser pass through unchanged. Without a parser the
    // value itself must already be of type T.
    static ApiResponse fromJson(const Json &reply, const std::function<T(const Json &)> &parseData = {})
    {
        ApiResponse response;
        response.code = envelope_detail::readCode(reply);
        response.message = envelope_detail::readMessage(reply);
        const auto it = reply.find("data");
        if (it == reply.end() || it->is_null())
            return response;
        if (parseData) {
            response.data = parseData(*it);
        } else if constexpr (std::is_same_v<T, Json>) {
            response.data = *it;
        } else if constexpr (std::is_same_v<T, QString>) {
            if (!it->is_string())
                envelope_detail::failDataKind(*it, TypeError("expected a string"));
            response.data = QString::fromStdString(it->template get<std::string>());
        } else if constexpr (requires(const Json &j) { j.template get<T>(); }) {
            try {
                response.data = it->template get<T>();
            } catch (const Json::exception &error) {
                envelope_detail::failDataKind(*it, error);
            }
        } else {
            envelope_detail::failNoParser();
        }
        return response;
    }

    // {"code", "message", "data"} in this order; dataToJson also sees an absent data.
    Json toJson(const std::function<Json(const std::optional<T> &)> &dataToJson) const
    {
        Json out = Json::object();
        out["code"] = code;
        out["message"] = message.toStdString();
        out["data"] = dataToJson(data);
        return out;
    }

    Json toJson() const requires std::is_same_v<T, Json>
    {
        return toJson([](const std::optional<Json> &d) { return d ? *d : Json(nullptr); });
    }

    // "ApiResponse(code: 0, message: ok, data: null)"
    QString toString() const
    {
        return QStringLiteral("ApiResponse(code: %1, message: %2, data: %3)")
            .arg(QString::number(code), message, data ? envelope_detail::textOf(*data) : QStringLiteral("null"));
    }

    // The envelopes the request core makes itself, without a reply. Nothing else uses these codes.
    static ApiResponse authenticationRequired() { return local(401, QStringLiteral("Authentication required")); }
    static ApiResponse requestTimeout() { return local(408, QStringLiteral("Request timeout")); }
    static ApiResponse networkError(const QString &clientMessage)
    {
        return local(-1, QStringLiteral("Network error: ") + clientMessage);
    }
    static ApiResponse scopeEndedReply()
    {
        ApiResponse response = local(401, QStringLiteral("Authentication required"));
        response.scopeEnded = true;
        return response;
    }
    static ApiResponse invalidFormat() { return local(500, QStringLiteral("Invalid response format from server")); }
    static ApiResponse unexpected(const QString &errorText)
    {
        return local(500, QStringLiteral("Unexpected error: ") + errorText);
    }

private:
    static ApiResponse local(std::int64_t code, QString message)
    {
        ApiResponse response;
        response.code = code;
        response.message = std::move(message);
        return response;
    }
};

using JsonResponse = ApiResponse<Json>;

// The server's text, or the call's own where the server gave none.
inline QString withDefault(const QString &message, const char *fallback)
{
    return message.isEmpty() ? QString::fromUtf8(fallback) : message;
}

} // namespace tv
