// The notices area's calls.
#include "session/notices_calls.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

namespace notices_calls_detail {

template <typename T>
NoticesReply<T> noticesReply(std::int64_t code, const QString &message, std::optional<T> data = std::nullopt)
{
    NoticesReply<T> out;
    out.code = code;
    if (!message.isEmpty())
        out.message = message;
    out.data = std::move(data);
    return out;
}

QString orText(const QString &message, const char *fallback) { return message.isEmpty() ? QString::fromUtf8(fallback) : message; }

// The envelope with a typed answer: `decode(reply)` turns a reply that passed its checks into
// the answer; the envelope's own answers (no token, service gone, session changed, a throw)
// keep their code and text.
template <typename T, typename Send, typename Decode>
QCoro::Task<NoticesReply<T>> typedCall(ApiService &s, QString failureText, CallRules rules, Send send, Decode decode)
{
    auto decoded = std::make_shared<std::optional<NoticesReply<T>>>();
    auto call = authorisedCall(s, std::move(failureText), std::move(rules), std::move(send),
                               [decoded, decode](ApiService &, const auto &reply) {
                                   *decoded = decode(reply);
                                   return Json(nullptr);
                               });
    const Json answer = co_await call;
    if (*decoded)
        co_return std::move(**decoded);
    NoticesReply<T> out;
    out.code = provider_support::codeOf(answer);
    out.message = provider_support::messageOf(answer);
    out.sessionChanged = sessionChanged(answer);
    co_return out;
}

// Success or the reply's refusal, as sent.
NoticesReply<> doneAsSent(const JsonResponse &reply) { return noticesReply<std::monostate>(reply.code, reply.message, {}); }

// Success with the reply's model, else the refusal with its text.
template <typename T>
NoticesReply<T> modelOrRefusal(const ApiResponse<T> &reply, const char *successText, const char *failureText)
{
    if (reply.code != 0)
        return noticesReply<T>(reply.code, orText(reply.message, failureText));
    return noticesReply<T>(0, QString::fromUtf8(successText), reply.data);
}

NoticeList keptNotices(const Json &data)
{
    NoticeList out;
    std::int64_t unread = 0;
    for (const auto &item : data["notices"]) {
        if (!item.is_object())
            continue;
        const Notice notice = Notice::fromJson(item);
        if (notice.id.isEmpty() || notice.title.isEmpty() || notice.content.isEmpty())
            continue;
        if (!notice.isRead)
            ++unread;
        out.notices.push_back(notice);
    }
    const auto count = data.find("unread_count");
    // A count below zero means none.
    out.unreadCount = count != data.end() && count->is_number()
        ? std::max<std::int64_t>(0, provider_support::intOr(data, "unread_count", 0))
        : unread;
    return out;
}

} // namespace notices_calls_detail

using namespace notices_calls_detail;

QCoro::Task<NoticesReply<NoticeList>> NoticesCalls::fetchNotices(ApiService &s)
{
    auto call = typedCall<NoticeList>(
        s, QStringLiteral("Failed to get notices: "), {}, [](ApiService &s) { return NoticeApi(s.client()).listNotices(); },
        [](const JsonResponse &reply) {
            const std::optional<Json> &data = reply.data;
            std::optional<NoticeList> list;
            if (reply.code == 0 && data && data->is_object() && data->contains("notices") && (*data)["notices"].is_array())
                list = keptNotices(*data);
            return noticesReply<NoticeList>(reply.code, reply.message, std::move(list));
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<>> NoticesCalls::markNoticeRead(ApiService &s, QString id)
{
    auto call = typedCall<std::monostate>(
        s, QStringLiteral("Failed to mark notice as read: "), {},
        [id](ApiService &s) { return NoticeApi(s.client()).markRead(id); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<NoticesReply<>> NoticesCalls::markAllNoticesRead(ApiService &s)
{
    auto call = typedCall<std::monostate>(
        s, QStringLiteral("Failed to mark all notices as read: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).markAllRead(); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<NoticesReply<std::int64_t>> NoticesCalls::fetchUnreadNoticeCount(ApiService &s)
{
    auto call = typedCall<std::int64_t>(
        s, QStringLiteral("Failed to get unread notice count: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).unreadCount(); },
        [](const JsonResponse &reply) {
            const std::optional<Json> &data = reply.data;
            std::optional<std::int64_t> count;
            if (reply.code == 0 && data && data->is_object() && data->contains("unread_count")
                && (*data)["unread_count"].is_number())
                count = provider_support::intOr(*data, "unread_count", 0);
            return noticesReply<std::int64_t>(reply.code, reply.message, count);
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<>> NoticesCalls::publishNotice(ApiService &s, QString title, QString content)
{
    auto call = typedCall<std::monostate>(
        s, QStringLiteral("Failed to publish notice: "), {},
        [title, content](ApiService &s) { return NoticeApi(s.client()).publishNotice(title, content); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<NoticesReply<std::vector<SupportTicket>>> NoticesCalls::fetchSupportTickets(ApiService &s)
{
    using Tickets = std::vector<SupportTicket>;
    auto call = typedCall<Tickets>(
        s, QStringLiteral("Failed to get support tickets: "), {.before = CallRules::Before::passToken},
        [](ApiService &s) { return TicketApi(s.client()).listTickets(); },
        [](const ApiResponse<Tickets> &reply) {
            if (reply.code != 0)
                return noticesReply<Tickets>(reply.code, orText(reply.message, "Failed to get support tickets"));
            return noticesReply<Tickets>(0, QStringLiteral("Support tickets retrieved"), reply.data.value_or(Tickets{}));
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<SupportTicket>> NoticesCalls::submitSupportTicket(ApiService &s, QString subject, QString content)
{
    auto call = typedCall<SupportTicket>(
        s, QStringLiteral("Failed to submit support ticket: "),
        {.before = CallRules::Before::passToken, .after = CallRules::After::nothing},
        [subject, content](ApiService &s) { return TicketApi(s.client()).createTicket(subject, content); },
        [](const ApiResponse<SupportTicket> &reply) {
            return modelOrRefusal(reply, "Support ticket submitted successfully", "Failed to submit support ticket");
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<SupportTicket>> NoticesCalls::replyToTicket(ApiService &s, std::int64_t ticketId, QString message)
{
    auto call = typedCall<SupportTicket>(
        s, QStringLiteral("Failed to reply to ticket: "),
        {.before = CallRules::Before::passToken, .after = CallRules::After::nothing},
        [ticketId, message](ApiService &s) { return TicketApi(s.client()).replyTicket(ticketId, message); },
        [](const ApiResponse<SupportTicket> &reply) {
            return modelOrRefusal(reply, "Reply sent successfully", "Failed to reply to ticket");
        });
    co_return co_await call;
}

namespace notices_calls_detail {

// The rating calls' answers without a token.
Json ratingNotAuthenticated(ApiService &) { return replyMap(401, QStringLiteral("Not authenticated")); }

} // namespace notices_calls_detail

QCoro::Task<NoticesReply<Review>> NoticesCalls::fetchRating(ApiService &s)
{
    auto call = typedCall<Review>(
        s, QStringLiteral("Failed to get rating: "), {.after = CallRules::After::nothing, .withoutToken = ratingNotAuthenticated},
        [](ApiService &s) { return ReviewApi(s.client()).fetchReview(); },
        [](const ApiResponse<Review> &reply) {
            return modelOrRefusal(reply, "Rating retrieved successfully", "Failed to get rating");
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<>> NoticesCalls::submitRating(ApiService &s, std::int64_t stars)
{
    auto call = typedCall<std::monostate>(
        s, QStringLiteral("Failed to submit rating: "),
        {.after = CallRules::After::nothing, .withoutToken = ratingNotAuthenticated},
        [stars](ApiService &s) { return ReviewApi(s.client()).submitReview(stars); },
        [](const ApiResponse<Review> &reply) {
            if (reply.code != 0)
                return noticesReply<std::monostate>(reply.code, orText(reply.message, "Failed to submit rating"));
            return noticesReply<std::monostate>(0, QStringLiteral("Rating submitted successfully"), std::monostate{});
        });
    co_return co_await call;
}

QCoro::Task<NoticesReply<LegalDocument>> NoticesCalls::fetchLegalDocuments(ApiService &s)
{
    auto call = typedCall<LegalDocument>(
        s, QStringLiteral("Failed to get legal documents: "),
        {.before = CallRules::Before::sendAsIs, .after = CallRules::After::nothing},
        [](ApiService &s) { return PublicApi(s.client()).fetchLegalDocument(); },
        [](const ApiResponse<LegalDocument> &reply) {
            if (reply.code == 0 && reply.data)
                return noticesReply<LegalDocument>(0, QStringLiteral("Legal documents retrieved"), reply.data);
            return noticesReply<LegalDocument>(reply.code, orText(reply.message, "Failed to get legal documents"));
        });
    co_return co_await call;
}

} // namespace tv
