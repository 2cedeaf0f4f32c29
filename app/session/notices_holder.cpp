// The account's notices, support tickets, rating and legal documents.
#include "session/notices_holder.h"

#include "session/account_common.h"

#include <algorithm>

#include "backend/api_result.h"
#include "backend/models/legal_document.h"
#include "backend/models/notice.h"
#include "backend/models/support_ticket.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/notices_calls.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

// Skipping low surrogates counts a surrogate pair once, by its high half: "a" followed by one
// emoji is three UTF-16 units and gives 2. publishNotice measures its limits with this.
qsizetype characterCount(QStringView text)
{
    qsizetype n = 0;
    for (const QChar c : text)
        n += c.isLowSurrogate() ? 0 : 1;
    return n;
}

NoticesHolder::NoticesHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    // The pieces capture this and read the fields below. m_accountState is declared last in the
    // class, so it is destroyed first, while those fields still exist; keep it last.
    m_accountState = AccountState::Registration(accountPieces());
    m_owner.followSession(this, [this] {
        emit noticesChanged();
        emit legalChanged();
    });
}

LocalStore *NoticesHolder::store() const { return m_owner.localStore(); }

std::vector<AccountState::Piece> NoticesHolder::accountPieces()
{
    // The three callables go together: the first resets the state, the second tells whether it is
    // in that reset form, the third writes it as text, "[]/0" when nothing is held. A new account
    // field belongs in the reset and in the check alike. The reset emits no signal itself.
    return {AccountState::Piece{QStringLiteral("notices"),
                                [this] {
                                    m_notices.clear();
                                    m_unreadNoticeCount = 0;
                                    m_isLoadingNotices = false;
                                },
                                [this] { return m_notices.empty() && m_unreadNoticeCount == 0 && !m_isLoadingNotices; },
                                [this] { return notices().dump() + "/" + std::to_string(m_unreadNoticeCount); }}};
}

namespace {

// Every key is present in each map; a notice that was never updated carries a null "updated_at".
Json noticeMap(const Notice &n)
{
    return Json{{"id", fromQString(n.id)},
                {"title", fromQString(n.title)},
                {"content", fromQString(n.content)},
                {"status", fromQString(n.status)},
                {"created_at", n.createdAt.toIso8601()},
                {"updated_at", n.updatedAt ? Json(n.updatedAt->toIso8601()) : Json(nullptr)},
                {"is_read", n.isRead}};
}

} // namespace

Json NoticesHolder::notices() const
{
    Json out = Json::array();
    for (const Notice &notice : m_notices)
        out.push_back(noticeMap(notice));
    return out;
}

// --- notices ---

QCoro::Task<bool> NoticesHolder::loadNotices()
{
    // Without a session the kept notices are dropped and no request is sent.
    if (!m_owner.isAuthenticated()) {
        m_notices.clear();
        m_unreadNoticeCount = 0;
        emit noticesChanged();
        co_return false;
    }
    // A second call during a load returns false at once without waiting for the first, so false
    // does not always mean that a load failed.
    if (m_isLoadingNotices)
        co_return false;
    // The holder may be destroyed while the coroutine is suspended. The QPointer then turns null,
    // so it is tested after the await, in the normal path and in the catch, before a member is
    // touched.
    QPointer<NoticesHolder> self(this);
    m_isLoadingNotices = true;
    emit noticesChanged();
    bool loaded = false;
    try {
        auto fetch = NoticesCalls::fetchNotices(m_service);
        ApiResponse<NoticeList> reply = co_await fetch;
        if (!self)
            co_return false;
        // A refused reply or one without data leaves the earlier list and count as they were; only
        // the result tells the caller.
        if (reply.ok() && reply.data) {
            m_notices = std::move(reply.data->notices);
            m_unreadNoticeCount = reply.data->unreadCount;
            loaded = true;
        }
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("[ApiProvider] Notice load failed: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return false;
    }
    // Success, refusal and exception all arrive here, so the flag cannot stay set and block later
    // loads.
    m_isLoadingNotices = false;
    emit noticesChanged();
    co_return loaded;
}

QCoro::Task<bool> NoticesHolder::markNoticeRead(QString id)
{
    // Only a notice in the kept list can be marked; an unknown id gives false without a request.
    // The iterator must not be used after the await below, since a reload may replace the vector.
    const auto held = std::find_if(m_notices.begin(), m_notices.end(), [&id](const Notice &n) { return n.id == id; });
    if (held == m_notices.end())
        co_return false;
    // An already read notice counts as done, and the unread count is not lowered again for it.
    if (held->isRead)
        co_return true;
    QPointer<NoticesHolder> self(this);
    auto mark = NoticesCalls::markNoticeRead(m_service, id);
    const ApiResponse<NoData> reply = co_await mark;
    if (!self)
        co_return false;
    if (!reply.ok()) {
        emit noticesChanged();
        co_return false;
    }
    // The list may have been replaced meanwhile: mark the notice where it is now.
    for (Notice &notice : m_notices) {
        if (notice.id == id) {
            notice = notice.asRead();
            break;
        }
    }
    // The count arrives as a value of its own beside the list, so it may already be 0 when a
    // notice is marked; the test keeps it from becoming -1.
    if (m_unreadNoticeCount > 0)
        --m_unreadNoticeCount;
    emit noticesChanged();
    co_return true;
}

QCoro::Task<bool> NoticesHolder::markAllNoticesRead()
{
    // The kept count decides here, not the isRead flags of the list.
    if (m_unreadNoticeCount == 0)
        co_return true;
    QPointer<NoticesHolder> self(this);
    auto mark = NoticesCalls::markAllNoticesRead(m_service);
    const ApiResponse<NoData> reply = co_await mark;
    if (!self)
        co_return false;
    if (!reply.ok()) {
        emit noticesChanged();
        co_return false;
    }
    // This runs over the list as it is after the await, including notices that a reload brought in
    // meanwhile.
    for (Notice &notice : m_notices)
        notice = notice.asRead();
    m_unreadNoticeCount = 0;
    emit noticesChanged();
    co_return true;
}

QCoro::Task<bool> NoticesHolder::refreshUnreadNoticeCount()
{
    if (!m_owner.isAuthenticated()) {
        // Signed out, listeners are told only if the count really changes; a successful fetch
        // below signals even for an equal count.
        if (m_unreadNoticeCount != 0) {
            m_unreadNoticeCount = 0;
            emit noticesChanged();
        }
        co_return false;
    }
    QPointer<NoticesHolder> self(this);
    try {
        auto fetch = NoticesCalls::fetchUnreadNoticeCount(m_service);
        const ApiResponse<std::int64_t> reply = co_await fetch;
        if (!self)
            co_return false;
        if (reply.ok() && reply.data) {
            // A count below zero means none, so -1 is kept as 0. The explicit template argument is
            // needed because the literal 0 is an int and std::max wants both arguments of one
            // type.
            m_unreadNoticeCount = std::max<std::int64_t>(0, *reply.data);
            emit noticesChanged();
            co_return true;
        }
    } catch (const std::exception &) {
    }
    co_return false;
}

QCoro::Task<bool> NoticesHolder::publishNotice(QString title, QString content)
{
    // The limits apply to the trimmed texts, and the same trimmed texts are sent.
    const QString t = title.trimmed();
    const QString c = content.trimmed();
    const qsizetype titleLength = characterCount(t);
    const qsizetype contentLength = characterCount(c);
    // Both ends of each range are allowed: 5 to 100 characters for the title, 10 to 5000 for the
    // content. A title of five emoji passes although it has ten UTF-16 units. A rejected call
    // returns false with no request and no signal.
    if (!m_owner.isAdmin() || titleLength < 5 || titleLength > 100 || contentLength < 10 || contentLength > 5000)
        co_return false;
    QPointer<NoticesHolder> self(this);
    auto publish = NoticesCalls::publishNotice(m_service, t, c);
    const ApiResponse<NoData> reply = co_await publish;
    if (!self)
        co_return false;
    if (reply.ok()) {
        // The notice is already published, so the outcome of the reload does not change the
        // answer. No member is used after this await, which is why self is not tested again.
        auto reload = loadNotices();
        co_await reload;
        co_return true;
    }
    emit noticesChanged();
    co_return false;
}

// --- support tickets ---

QCoro::Task<Json> NoticesHolder::ticketsCall(QPointer<NoticesHolder> self)
{
    if (!self)
        co_return Json::array();
    auto fetch = NoticesCalls::fetchSupportTickets(self->m_service);
    const ApiResponse<std::vector<SupportTicket>> reply = co_await fetch;
    // This test comes before the one for failure, so an ended scope leaves as ScopeEnded and not
    // as an Exception with a failure text.
    if (reply.scopeEnded)
        throw ScopeEnded();
    if (!reply.ok())
        throw Exception(withDefault(reply.message, "Failed to get support tickets"));
    Json list = Json::array();
    // A success without data gives an empty array. value_or returns a vector by value, and the
    // range-for keeps that temporary alive for the whole loop.
    for (const SupportTicket &ticket : reply.data.value_or(std::vector<SupportTicket>{}))
        list.push_back(ticket.toJson());
    co_return list;
}

QCoro::Task<ApiResult<Json>> NoticesHolder::loadSupportTicketList()
{
    QPointer<NoticesHolder> self(this);
    // The lambda passes the guarded pointer as an argument to a static coroutine, which keeps its
    // own copy, so the running call depends neither on the lambda's captures nor on this.
    auto run = runApiCall([self] { return ticketsCall(self); }, nullptr, false);
    ApiResult<Json> result = co_await run;
    // A dropped result is not recorded as an error, and a destroyed holder has no owner to tell.
    if (self && !result.isSuccess() && !result.isDropped())
        self->m_owner.setError(result.errorMessage());
    co_return result;
}

QCoro::Task<Json> NoticesHolder::loadSupportTickets()
{
    auto load = loadSupportTicketList();
    const ApiResult<Json> result = co_await load;
    if (!result.isSuccess() && !result.isDropped())
        co_return Json::array();
    Json list = *result.value();
    co_return list;
}

QCoro::Task<Json> NoticesHolder::submitSupportTicket(QString subject, QString content)
{
    // The texts go out as given, without trimming or length limits. No member is used after the
    // await, so no QPointer is needed.
    auto submit = NoticesCalls::submitSupportTicket(m_service, subject, content);
    const ApiResponse<SupportTicket> reply = co_await submit;
    if (!reply.ok())
        throw Exception(withDefault(reply.message, "Support request failed"));
    co_return reply.data ? reply.data->toJson() : Json(nullptr);
}

QCoro::Task<Json> NoticesHolder::replyCall(QPointer<NoticesHolder> self, std::int64_t ticketId, QString message)
{
    if (!self)
        co_return Json{{"success", false}};
    auto send = NoticesCalls::replyToTicket(self->m_service, ticketId, message);
    const ApiResponse<SupportTicket> reply = co_await send;
    if (reply.scopeEnded)
        throw ScopeEnded();
    // A refusal is returned as an answer map and not thrown, so replyToTicket passes its text on
    // without setting the owner's error.
    if (reply.ok())
        co_return Json{{"success", true}};
    co_return Json{{"success", false}, {"error", fromQString(withDefault(reply.message, "Unknown error"))}};
}

QCoro::Task<Json> NoticesHolder::replyToTicket(std::int64_t ticketId, QString message)
{
    QPointer<NoticesHolder> self(this);
    auto run = runApiCall([self, ticketId, message] { return replyCall(self, ticketId, message); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return Json{{"success", false}};
    if (result.isDropped())
        co_return Json{{"success", false}};
    // This branch handles a call that itself failed, for example by an exception; unlike a
    // refusal, it is also recorded as the owner's error.
    if (!result.isSuccess()) {
        m_owner.setError(result.errorMessage());
        co_return Json{{"success", false}, {"error", fromQString(result.errorMessage().value_or(QString()))}};
    }
    Json answer = result.value()->is_object() ? *result.value() : Json{{"success", false}};
    co_return answer;
}

// --- rating ---

QCoro::Task<std::optional<std::int64_t>> NoticesHolder::loadRating()
{
    if (!m_owner.isAuthenticated())
        co_return std::nullopt;
    try {
        auto fetch = NoticesCalls::fetchRating(m_service);
        const ApiResponse<Review> reply = co_await fetch;
        // Signed out, refused, failed and not yet rated all end in the same nullopt, so a caller
        // cannot tell them apart.
        if (reply.ok() && reply.data && reply.data->stars)
            co_return *reply.data->stars;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading rating: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> NoticesHolder::submitRating(std::int64_t stars)
{
    if (!m_owner.isAuthenticated())
        co_return false;
    try {
        // The number of stars is passed on unchecked; this method sets no range.
        auto submit = NoticesCalls::submitRating(m_service, stars);
        const ApiResponse<NoData> reply = co_await submit;
        co_return reply.ok();
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error submitting rating: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// --- legal documents ---

QCoro::Task<Json> NoticesHolder::legalSyncOf(QPointer<NoticesHolder> self)
{
    if (!self)
        co_return Json::array();
    auto sync = self->runLegalSync();
    co_return co_await sync;
}

QCoro::Task<Json> NoticesHolder::runLegalSync()
{
    QPointer<NoticesHolder> self(this);
    const std::optional<Json> stored = store() ? store()->loadLegalDocuments() : std::nullopt;
    // The stored documents, or null when there are none, are completed first, so there is an
    // answer to return if the fetch fails or the holder goes away.
    const Json fallback = completeLegalDocuments(stored.value_or(Json(nullptr)));
    emit legalChanged();
    Json documents = fallback;
    try {
        auto fetch = NoticesCalls::fetchLegalDocuments(m_service);
        const ApiResponse<LegalDocument> reply = co_await fetch;
        if (!self)
            co_return fallback;
        // The reply carries one document, while completeLegalDocuments is given a list as from the
        // store, so it is wrapped in an array.
        const Json list = completeLegalDocuments(reply.ok() && reply.data ? Json::array({reply.data->toJson()}) : Json(nullptr));
        // Throwing sends a refusal or an empty list to the catch below like any other failure,
        // before the save, so the stored documents are not overwritten.
        if (!reply.ok() || list.empty())
            throw FormatException(fromQString(withDefault(reply.message, "Invalid legal response")));
        // The store is asked for again after the await rather than kept from before it, and it may
        // be null.
        if (store())
            store()->saveLegalDocuments(list);
        documents = list;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Failed to sync legal documents: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return fallback;
    }
    // Listeners are signalled after a failure too; documents then still holds the fallback.
    emit legalChanged();
    co_return documents;
}

QCoro::Task<Json> NoticesHolder::syncLegalDocuments()
{
    QPointer<NoticesHolder> self(this);
    // The lambda holds the guarded pointer instead of this: if the holder is gone when the work
    // starts, legalSyncOf answers with an empty array.
    auto sync = m_legalDocumentsSync.run([self] { return legalSyncOf(self); });
    co_return co_await sync;
}

} // namespace tv
