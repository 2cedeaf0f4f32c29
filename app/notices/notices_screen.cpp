/*
 * Backs the notices page and its compose form. The list rows are rebuilt from the account
 * provider's notices on each accountChanged, while the unread count and the flags are read from
 * the provider whenever they are asked for. Actions from the view start coroutines that call the
 * provider's notices holder; a message after a wait is shown only if the page still exists and is
 * live. The compose form checks and trims its two fields, and its result map comes back to
 * composeNotice, which publishes it.
 */
#include "notices/notices_screen.h"

#include <QPointer>

#include <QQuickWindow>

#include "backend/models/notice.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "notices/notice_popup_service.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/app_router.h"
#include "session/notices_holder.h"

namespace tv {

namespace {

const QString kNoticesTag = QStringLiteral("[NoticesScreen] ");

} // namespace

// The role names given to the model are the keys syncNotices fills in, with noticeId as the row
// key, so a rename has to be made in both places.
NoticesScreenState::NoticesScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/notices"), area::Session | area::Notices | area::Texts, parent),
      m_notices({"noticeId", "title", "content", "isRead", "meta"}, "noticeId", this)
{
    // unreadCount, loading and isAdmin notify through this same signal, so the rows change along
    // with them.
    connect(this, &AccountPageState::accountChanged, this, &NoticesScreenState::syncNotices);
}

void NoticesScreenState::firstShown()
{
    // The first load stays quiet: a backend out of reach shows the list the provider holds.
    afterNextFrame(this, [this] {
        // The page can leave its window before the next frame comes, so this is checked again at
        // the moment of loading.
        if (live())
            fireAndForget(refreshNotices(false), kNoticesTag);
    });
}

void NoticesScreenState::syncNotices()
{
    // Without an account the list stays empty and is still handed to the model, so the previous
    // user's notices do not remain on the page.
    QVariantList rows;
    if (const ApiProvider *p = account()) {
        for (const Notice &notice : p->noticesHolder().noticeList())
            rows.push_back(QVariantMap{{QStringLiteral("noticeId"), notice.id},
                                       {QStringLiteral("title"), notice.title},
                                       {QStringLiteral("content"), notice.content},
                                       {QStringLiteral("isRead"), notice.isRead},
                                       {QStringLiteral("meta"), noticeMetaTextOf(notice)}});
    }
    m_notices.setMaps(std::move(rows));
}

int NoticesScreenState::unreadCount() const
{
    const ApiProvider *p = account();
    return p ? std::max(0, p->noticesHolder().unreadNoticeCount()) : 0;
}

bool NoticesScreenState::loading() const
{
    const ApiProvider *p = account();
    return p && p->noticesHolder().isLoadingNotices();
}

bool NoticesScreenState::isAdmin() const
{
    const ApiProvider *p = account();
    return p && p->isAdmin();
}

void NoticesScreenState::back()
{
    // When there is no page to pop, the user is sent to the dashboard instead of being left here.
    if (!AppRouter::instance().pop())
        AppRouter::instance().go(QStringLiteral("/dashboard"));
}

void NoticesScreenState::handleNoticeTap(const QString &id)
{
    selectionFeedback();
    ApiProvider *p = account();
    if (!p)
        return;
    // The id comes from a card and may no longer be in the provider's list; then nothing is sent.
    // A notice already read sends no request either.
    for (const Notice &notice : p->noticesHolder().noticeList()) {
        if (notice.id != id)
            continue;
        // A failed mark leaves the card unread, without a message.
        if (!notice.isRead)
            fireAndForget(p->noticesHolder().markNoticeRead(id), kNoticesTag);
        return;
    }
}

void NoticesScreenState::markAllTapped() { fireAndForget(markAllRead(), kNoticesTag); }

void NoticesScreenState::composeTapped() { fireAndForget(composeNotice(), kNoticesTag); }

QCoro::QmlTask NoticesScreenState::refresh() { return refreshNotices(true); }

QCoro::Task<void> NoticesScreenState::refreshNotices(bool showError)
{
    // The page may be destroyed during the wait. After it, members are reached through this
    // guarded pointer and not through the bare this.
    QPointer<NoticesScreenState> self(this);
    // Stays false for a missing account, for a load that answers false and for one that throws, so
    // all three end in the same message when showError is set.
    bool loaded = false;
    try {
        if (ApiProvider *p = account()) {
            auto load = p->noticesHolder().loadNotices();
            loaded = co_await load;
        }
    } catch (const std::exception &e) {
        devLog(lcNotices(), kNoticesTag + QString::fromUtf8(e.what()));
    }
    if (!loaded && showError && self && self->live())
        QevMessenger::error(self, self->texts()->unableToRefreshNotices());
}

QCoro::Task<void> NoticesScreenState::markAllRead()
{
    QPointer<NoticesScreenState> self(this);
    ApiProvider *p = account();
    if (!p)
        co_return;
    try {
        auto mark = p->noticesHolder().markAllNoticesRead();
        co_await mark;
    } catch (const std::exception &e) {
        // The error is logged even if the page has gone; only the message needs a live page.
        devLog(lcNotices(), kNoticesTag + QString::fromUtf8(e.what()));
        if (self && self->live())
            QevMessenger::error(self, self->texts()->unableToRefreshNotices());
    }
}

QCoro::Task<void> NoticesScreenState::composeNotice()
{
    QPointer<NoticesScreenState> self(this);
    auto form = showDialogView(this, QStringLiteral("NoticeComposeForm.qml"), {});
    const QVariant result = co_await form;
    // The sheet answers from QML: a script object, not a plain map.
    const Json texts = fromVariant(result);
    // A result that is not an object, as when the sheet closes without one, publishes nothing and
    // shows no message.
    if (!texts.is_object() || !self || !self->live())
        co_return;
    bool published = false;
    try {
        // The account is read after the sheet has closed, since it may have changed while the user
        // was writing. A missing one is thrown into the catch below, so it ends in the same
        // message as a failed publish.
        ApiProvider *p = self->account();
        if (!p)
            throw Exception("no account holder");
        auto publish = p->noticesHolder().publishNotice(toQString(texts.value("title", std::string())),
                                                        toQString(texts.value("content", std::string())));
        published = co_await publish;
    } catch (const std::exception &e) {
        devLog(lcNotices(), kNoticesTag + QString::fromUtf8(e.what()));
    }
    if (!self || !self->live())
        co_return;
    if (published)
        QevMessenger::success(self, self->texts()->noticeSent());
    else
        QevMessenger::error(self, self->texts()->unableToSendNotice());
}

QString NoticeComposeFormState::validateTitle(const QString &title)
{
    // Outer spaces do not count: "  News  " has 4 characters and fails, while 5 and 100 both pass.
    const qsizetype length = characterCount(title.trimmed()); // as the holder counts them
    if (length < kTitleMin || length > kTitleMax)
        return Localization::instance()->texts()->noticeLengthRule();
    return {};
}

QString NoticeComposeFormState::validateContent(const QString &content)
{
    // Spaces alone trim to 0 characters, below the minimum of 10, so a blank text does not pass.
    if (characterCount(content.trimmed()) < kContentMin)
        return Localization::instance()->texts()->noticeLengthRule();
    return {};
}

QVariant NoticeComposeFormState::submit(const QString &title, const QString &content)
{
    // Both fields are checked before either result is used, so two faulty fields show their
    // messages together. The signal goes out on success as well, which clears messages from an
    // earlier try.
    m_titleError = validateTitle(title);
    m_contentError = validateContent(content);
    emit errorsChanged();
    if (!m_titleError.isEmpty() || !m_contentError.isEmpty())
        return QVariant();
    // composeNotice reads these two keys. The text returned is trimmed, the same text whose length
    // was checked.
    return QVariantMap{{QStringLiteral("title"), title.trimmed()}, {QStringLiteral("content"), content.trimmed()}};
}

} // namespace tv
