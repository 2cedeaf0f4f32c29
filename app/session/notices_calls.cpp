// The notices area's calls.
#include "session/notices_calls.h"

#include <algorithm>
#include <utility>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

namespace notices_calls_detail {

// Success or the reply's refusal, as sent.
ApiResponse<NoData> doneAsSent(ApiService &, const JsonResponse &reply) { return callAnswer(reply.code, reply.message); }

// Success with the reply's model, else the refusal with its text.
template <typename T>
ApiResponse<T> modelOrRefusal(const ApiResponse<T> &reply, const char *successText, const char *failureText)
{
    // A refusal goes on without data, even if the reply had some, and with failureText for a reply
    // that brings no text.
    if (reply.code != 0)
        return callAnswer<T>(reply.code, withDefault(reply.message, failureText));
    // The server's own text is replaced, and the data is not checked: code 0 without a model still
    // reads as success, so callers must test the data before using it.
    return callAnswer<T>(0, QString::fromUtf8(successText), reply.data);
}

// The caller must have checked that data is an object with a "notices" array, as fetchNotices
// does: operator[] on a const map must not be given a missing key.
NoticeList keptNotices(const Json &data)
{
    NoticeList out;
    std::int64_t unread = 0;
    for (const auto &item : data["notices"]) {
        if (!item.is_object())
            continue;
        const Notice notice = Notice::fromJson(item);
        // A notice lacking its id, title or content is left out before the count, so it doesn't
        // add to the unread ones either.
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

QCoro::Task<ApiResponse<NoticeList>> NoticesCalls::fetchNotices(ApiService &s)
{
    auto call = authorisedCall<NoticeList>(
        s, QStringLiteral("Failed to get notices: "), {}, [](ApiService &s) { return NoticeApi(s.client()).listNotices(); },
        [](ApiService &, const JsonResponse &reply) {
            const std::optional<Json> &data = reply.data;
            std::optional<NoticeList> list;
            // The order matters: data must be there before it is looked into, and the key must
            // exist before operator[] on the const map. If a test fails the list stays unset,
            // while code and text go on as sent, so code 0 can come without a list.
            if (reply.code == 0 && data && data->is_object() && data->contains("notices") && (*data)["notices"].is_array())
                list = keptNotices(*data);
            return callAnswer<NoticeList>(reply.code, reply.message, std::move(list));
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<NoData>> NoticesCalls::markNoticeRead(ApiService &s, QString id)
{
    // The id is captured by value, so the request function has its own copy. doneAsSent then
    // passes on the reply's code and text, with no default text added.
    auto call = authorisedCall<NoData>(
        s, QStringLiteral("Failed to mark notice as read: "), {},
        [id](ApiService &s) { return NoticeApi(s.client()).markRead(id); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<ApiResponse<NoData>> NoticesCalls::markAllNoticesRead(ApiService &s)
{
    // The answer carries no notices or count, so a caller that shows them has to update or fetch
    // them itself.
    auto call = authorisedCall<NoData>(
        s, QStringLiteral("Failed to mark all notices as read: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).markAllRead(); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<ApiResponse<std::int64_t>> NoticesCalls::fetchUnreadNoticeCount(ApiService &s)
{
    auto call = authorisedCall<std::int64_t>(
        s, QStringLiteral("Failed to get unread notice count: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).unreadCount(); },
        [](ApiService &, const JsonResponse &reply) {
            const std::optional<Json> &data = reply.data;
            // Unset unless the reply holds a number, so that an unread count of 0 can be told from
            // a reply that gave none.
            std::optional<std::int64_t> count;
            if (reply.code == 0 && data && data->is_object() && data->contains("unread_count")
                && (*data)["unread_count"].is_number())
                count = provider_support::intOr(*data, "unread_count", 0);
            return callAnswer<std::int64_t>(reply.code, reply.message, count);
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<NoData>> NoticesCalls::publishNotice(ApiService &s, QString title, QString content)
{
    // Neither text is checked here, though keptNotices leaves out a notice whose title or content
    // is empty when the list is read.
    auto call = authorisedCall<NoData>(
        s, QStringLiteral("Failed to publish notice: "), {},
        [title, content](ApiService &s) { return NoticeApi(s.client()).publishNotice(title, content); }, doneAsSent);
    co_return co_await call;
}

QCoro::Task<ApiResponse<std::vector<SupportTicket>>> NoticesCalls::fetchSupportTickets(ApiService &s)
{
    using Tickets = std::vector<SupportTicket>;
    // The reply function gets a typed reply here, not the raw JSON that the notice calls work on,
    // so it has no shape of its own to check.
    auto call = authorisedCall<Tickets>(
        s, QStringLiteral("Failed to get support tickets: "), {.before = CallSteps::Before::passToken},
        [](ApiService &s) { return TicketApi(s.client()).listTickets(); },
        [](ApiService &, const ApiResponse<Tickets> &reply) {
            if (reply.code != 0)
                return callAnswer<Tickets>(reply.code, withDefault(reply.message, "Failed to get support tickets"));
            // Code 0 without data becomes an empty list, so on success the caller can go through
            // the tickets without testing for a missing list. modelOrRefusal makes no such
            // substitute.
            return callAnswer<Tickets>(0, QStringLiteral("Support tickets retrieved"), reply.data.value_or(Tickets{}));
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<SupportTicket>> NoticesCalls::submitSupportTicket(ApiService &s, QString subject, QString content)
{
    // Unlike fetchSupportTickets, this sets the after step to nothing as well. The created ticket
    // comes back as the answer's data when the reply has one.
    auto call = authorisedCall<SupportTicket>(
        s, QStringLiteral("Failed to submit support ticket: "),
        {.before = CallSteps::Before::passToken, .after = CallSteps::After::nothing},
        [subject, content](ApiService &s) { return TicketApi(s.client()).createTicket(subject, content); },
        [](ApiService &, const ApiResponse<SupportTicket> &reply) {
            return modelOrRefusal(reply, "Support ticket submitted successfully", "Failed to submit support ticket");
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<SupportTicket>> NoticesCalls::replyToTicket(ApiService &s, std::int64_t ticketId, QString message)
{
    // Same steps as submitSupportTicket; the answer carries the ticket from the reply, not just
    // the message that was sent.
    auto call = authorisedCall<SupportTicket>(
        s, QStringLiteral("Failed to reply to ticket: "),
        {.before = CallSteps::Before::passToken, .after = CallSteps::After::nothing},
        [ticketId, message](ApiService &s) { return TicketApi(s.client()).replyTicket(ticketId, message); },
        [](ApiService &, const ApiResponse<SupportTicket> &reply) {
            return modelOrRefusal(reply, "Reply sent successfully", "Failed to reply to ticket");
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<Review>> NoticesCalls::fetchRating(ApiService &s)
{
    // Without a token the answer comes from notAuthenticated, in the same typed form as a reply,
    // so callers need no separate path for it.
    auto call = authorisedCall<Review>(
        s, QStringLiteral("Failed to get rating: "),
        {.after = CallSteps::After::nothing, .withoutToken = notAuthenticated<Review>},
        [](ApiService &s) { return ReviewApi(s.client()).fetchReview(); },
        [](ApiService &, const ApiResponse<Review> &reply) {
            return modelOrRefusal(reply, "Rating retrieved successfully", "Failed to get rating");
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<NoData>> NoticesCalls::submitRating(ApiService &s, std::int64_t stars)
{
    // The stars go out as given; no range is applied here.
    auto call = authorisedCall<NoData>(
        s, QStringLiteral("Failed to submit rating: "),
        {.after = CallSteps::After::nothing, .withoutToken = notAuthenticated<NoData>},
        [stars](ApiService &s) { return ReviewApi(s.client()).submitReview(stars); },
        [](ApiService &, const ApiResponse<Review> &reply) {
            if (reply.code != 0)
                return callAnswer<NoData>(reply.code, withDefault(reply.message, "Failed to submit rating"));
            // The reply holds a Review, but only success or refusal is passed on; fetchRating is
            // the call that hands out the rating itself.
            return callAnswer<NoData>(0, QStringLiteral("Rating submitted successfully"), NoData{});
        });
    co_return co_await call;
}

QCoro::Task<ApiResponse<LegalDocument>> NoticesCalls::fetchLegalDocuments(ApiService &s)
{
    // Sent with the client as it stands, with no token step before and no step after.
    auto call = authorisedCall<LegalDocument>(
        s, QStringLiteral("Failed to get legal documents: "),
        {.before = CallSteps::Before::sendAsIs, .after = CallSteps::After::nothing},
        [](ApiService &s) { return PublicApi(s.client()).fetchLegalDocument(); },
        [](ApiService &, const ApiResponse<LegalDocument> &reply) {
            // Success needs both code 0 and a document. Code 0 without one gets the failure text
            // below but keeps its code, so the caller has to test the data too.
            if (reply.code == 0 && reply.data)
                return callAnswer<LegalDocument>(0, QStringLiteral("Legal documents retrieved"), reply.data);
            return callAnswer<LegalDocument>(reply.code, withDefault(reply.message, "Failed to get legal documents"));
        });
    co_return co_await call;
}

} // namespace tv
