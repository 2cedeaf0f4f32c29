/*
 * Runs the star rating sheet: once it enters a window it loads the account's earlier rating, and a
 * tap on a star sends a new one at once. Both coroutines report through stars, loading, submitting
 * and their shared stateChanged signal, and check after the wait that the sheet is still in a
 * window. An accepted rating ends in closeRequested; a failed one clears submitting so the user
 * can tap again.
 */
#include "notices/rating_dialog.h"

#include <QQuickWindow>

#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "notices/notice_popup_service.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "session/notices_holder.h"

namespace tv {

namespace {

const QString kRatingTag = QStringLiteral("[RatingDialog] ");

QString ratingText(const QObject *context, QString (AppLocalizations::*text)() const)
{
    // The texts found from the context come first; the application-wide ones serve when there are
    // none.
    const AppLocalizations *t = AppLocalizations::of(context);
    return ((t ? t : Localization::instance()->texts())->*text)();
}

} // namespace

RatingDialogState::RatingDialogState(QQuickItem *parent) : QQuickItem(parent) {}

void RatingDialogState::setAccount(QObject *account)
{
    if (m_account == account)
        return;
    m_account = account;
    emit accountChanged();
}

ApiProvider *RatingDialogState::holder()
{
    // An account set by the opener wins. One that is looked up is remembered without emitting
    // accountChanged, and is looked up again if that object is destroyed, since the QPointer then
    // turns null.
    if (!m_account)
        m_account = lookupApiProvider(this);
    return qobject_cast<ApiProvider *>(m_account.data());
}

void RatingDialogState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // A scene change with a null window means leaving one. m_started limits the load to the first
    // entry, even if the sheet later moves to another window.
    if (change != ItemSceneChange || !value.window || m_started)
        return;
    m_started = true;
    afterNextFrame(this, [this] { fireAndForget(loadExistingRating(), kRatingTag); });
}

QCoro::Task<void> RatingDialogState::loadExistingRating()
{
    QPointer<RatingDialogState> self(this);
    ApiProvider *p = holder();
    if (!p) {
        m_loading = false;
        emit stateChanged();
        co_return;
    }
    try {
        auto load = p->noticesHolder().loadRating();
        const std::optional<std::int64_t> rating = co_await load;
        if (!self || !self->live())
            co_return;
        // No earlier rating is shown as 0 stars.
        self->m_stars = int(rating.value_or(0));
        self->m_loading = false;
        emit self->stateChanged();
    } catch (const std::exception &e) {
        devLog(lcNotices(), kRatingTag + QString::fromUtf8(e.what()));
        if (self && self->live()) {
            self->m_loading = false;
            emit self->stateChanged();
        }
    }
}

void RatingDialogState::starTapped(int n)
{
    if (n < 1 || n > 5)
        return;
    fireAndForget(submitStars(n), kRatingTag);
}

QCoro::Task<void> RatingDialogState::submitStars(int n)
{
    // Taps made while a rating is being sent are ignored, so one request runs at a time.
    if (m_submitting)
        co_return;
    QPointer<RatingDialogState> self(this);
    tapFeedback();
    // The tapped star shows before the service answers, and it stays after a failure; only
    // submitting is reset.
    m_stars = n;
    m_submitting = true;
    emit stateChanged();
    const QString failed = ratingText(this, &AppLocalizations::ratingFailed);
    ApiProvider *p = holder();
    if (!p) {
        m_submitting = false;
        emit stateChanged();
        QevMessenger::error(this, failed);
        co_return;
    }
    bool accepted = false;
    try {
        auto submit = p->noticesHolder().submitRating(n);
        accepted = co_await submit;
    } catch (const std::exception &e) {
        devLog(lcNotices(), kRatingTag + QString::fromUtf8(e.what()));
        if (self && self->live()) {
            self->m_submitting = false;
            emit self->stateChanged();
            QevMessenger::error(self, failed);
        }
        co_return;
    }
    if (!self || !self->live())
        co_return;
    // An answer of false is handled like an exception, but without a log entry.
    if (!accepted) {
        self->m_submitting = false;
        emit self->stateChanged();
        QevMessenger::error(self, failed);
        co_return;
    }
    selectionFeedback();
    const QString thanks = ratingText(self, &AppLocalizations::ratingThanks);
    // The banner goes up first: the sheet and this state go once it closes.
    QevMessenger::success(self, thanks);
    // submitting is left true here, so taps made while the sheet closes send nothing.
    emit self->closeRequested();
}

} // namespace tv
