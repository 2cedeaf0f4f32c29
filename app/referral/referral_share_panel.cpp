/*
 * Runs the referral share sheet, from the choice among three targets to the claim of the share
 * bonus. A tap starts one coroutine that fetches the code, then the links, closes the sheet, and
 * only then opens the system share or an address built for the chosen app. Because the sheet may
 * be gone before the coroutine ends, it is held through a guarded pointer, what later steps need
 * is copied out beforehand, and banners go to the root context.
 */
#include "referral/referral_share_panel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "core/async.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "purchases/share_bonus.h"
#include "referral/referral_links.h"
#include "session/api_provider.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/system_share.h"
#include "session/wallet_holder.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

const QString kShareTag = QStringLiteral("[Referral] ");
const QString kSharePanelLoading = QStringLiteral("...");

const AppLocalizations *sharePanelTexts() { return Localization::instance()->texts(); }

// Text that is still the loading placeholder counts as no code, so the dots are never shared.
// Trimming comes first, so a placeholder with spaces around it is caught too.
QString usableReferralCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed == kSharePanelLoading ? QString() : trimmed;
}

// Accepts a code stored as a string or as a number, so 12345 gives the text 12345. A missing key
// or another type gives an empty string, on which the caller moves to its next source.
QString userReferralCode(const std::optional<Json> &user, const char *key)
{
    if (!user || !user->is_object() || !user->contains(key))
        return {};
    const Json &v = (*user)[key];
    if (v.is_string())
        return usableReferralCode(QString::fromStdString(v.get<std::string>()));
    if (v.is_number())
        return usableReferralCode(QString::fromStdString(v.dump()));
    return {};
}

} // namespace

ReferralSharePanelState::ReferralSharePanelState(QObject *parent) : QObject(parent) {}

void ReferralSharePanelState::setSelectedIndex(int index)
{
    if (index < 0 || index > 2 || index == m_selected)
        return;
    m_selected = index;
    emit selectedIndexChanged();
}

void ReferralSharePanelState::selectTarget(int index)
{
    tapFeedback();
    setSelectedIndex(index);
}

// The positions are a contract with setSelectedIndex, which accepts 0 to 2, and with shareTo,
// which takes 0 as the system share, 1 as WhatsApp and 2 as Telegram. A reordered or added entry
// needs changes in all three places.
QVariantList ReferralSharePanelState::targets() const
{
    return {QVariantMap{{QStringLiteral("name"), sharePanelTexts()->systemShare()},
                        {QStringLiteral("icon"), 0xe80d},
                        {QStringLiteral("color"), QStringLiteral("#9C27B0")}},
            QVariantMap{{QStringLiteral("name"), QStringLiteral("WhatsApp")},
                        {QStringLiteral("icon"), 0xe0b7},
                        {QStringLiteral("color"), QStringLiteral("#25D366")}},
            QVariantMap{{QStringLiteral("name"), QStringLiteral("Telegram")},
                        {QStringLiteral("icon"), 0xe163},
                        {QStringLiteral("color"), QStringLiteral("#0088CC")}}};
}

QString ReferralSharePanelState::shareViaText() const { return sharePanelTexts()->shareVia(); }
QString ReferralSharePanelState::shareLabel() const { return sharePanelTexts()->share(); }

ApiProvider *ReferralSharePanelState::holder() const
{
    // The search starts from the opener if the panel names one, else from the panel, else from the
    // parent.
    QObject *from = m_panel ? static_cast<QObject *>(m_panel.data()) : parent();
    if (m_panel) {
        // The sheet's opener sits in the page tree, where the holders are provided.
        const QVariant opener = m_panel->property("viewOpener");
        if (auto *o = opener.value<QObject *>())
            from = o;
    }
    return qobject_cast<ApiProvider *>(lookupApiProvider(from));
}

void ReferralSharePanelState::closePanel()
{
    m_shown = false;
    emit closeRequested();
}

void ReferralSharePanelState::shareTapped()
{
    selectionFeedback();
    // The selection is passed by value, so a later change does not redirect a share already under
    // way.
    fireAndForget(shareTo(QPointer<ReferralSharePanelState>(this), m_selected), kShareTag);
}

// Tries the wallet's code after a fresh load, then the user record's code field, then its
// referral_code field. A failed load is swallowed because one of these may still hold a value.
QCoro::Task<QString> referralCodeText(ApiProvider *holder)
{
    QPointer<ApiProvider> p(holder);
    if (!p)
        co_return QString();
    try {
        auto load = p->walletHolder().loadReferralCode();
        co_await load;
    } catch (...) {
    }
    // The holder may have been destroyed during the wait, so it is tested again before use.
    if (!p)
        co_return QString();
    QString code = usableReferralCode(p->walletHolder().referralCode());
    if (code.isEmpty())
        code = userReferralCode(p->user(), "code");
    if (code.isEmpty())
        code = userReferralCode(p->user(), "referral_code");
    co_return code;
}

// A missing holder, an exception and a refused claim all count as not claimed and end in the same
// error banner.
QCoro::Task<void> claimShareBonus(const AppLocalizations *texts, ApiProvider *holder, QString name)
{
    QPointer<ApiProvider> p(holder);
    QObject *view = QevMessenger::rootContext();
    bool claimed = false;
    try {
        if (p) {
            auto claim = p->catalogueHolder().claimBonus(name);
            claimed = co_await claim;
        }
    } catch (...) {
        claimed = false;
    }
    if (claimed) {
        tapFeedback();
        QevMessenger::success(view, texts->bonusClaimed());
    } else {
        QevMessenger::error(view, texts->failedToClaimBonus());
    }
}

QCoro::Task<void> ReferralSharePanelState::shareTo(QPointer<ReferralSharePanelState> self, int target)
{
    if (!self)
        co_return;
    const AppLocalizations *t = sharePanelTexts();
    QPointer<ApiProvider> p = self->holder();
    // Read before the first wait, while the sheet is known to exist. A rule without a name falls
    // back to share_bonus.
    QString bonusName = self->m_rule.value(QStringLiteral("name")).toString();
    if (bonusName.isEmpty())
        bonusName = QStringLiteral("share_bonus");
    QObject *view = QevMessenger::rootContext();

    auto codeTask = referralCodeText(p.data());
    const QString code = co_await codeTask;
    // Two separate questions after each wait: whether the object still exists, and whether the
    // sheet is still in use. Closing the sheet while the code loads thus cancels the share.
    if (!self || !self->live())
        co_return;
    if (code.isEmpty()) {
        self->closePanel();
        QevMessenger::error(view, QStringLiteral("Could not load your referral code. Please try again."));
        co_return;
    }
    auto linksTask = loadReferralLinks(p.data(), code);
    const ReferralLinks links = co_await linksTask;
    if (!self || !self->live())
        co_return;
    const QString link = links.preferredLink();
    const QString message = referralInviteText(t, links);
    // Worked out before closePanel(), while the panel still has its place and size. Without a size
    // the middle of its window is used, so a window of 400 by 800 gives a one by one rectangle at
    // 200, 400.
    QRectF origin;
    if (QQuickItem *panel = self->m_panel; panel && panel->width() > 0 && panel->height() > 0)
        origin = QRectF(panel->mapToGlobal(QPointF(0, 0)), panel->size());
    else if (QQuickItem *panel2 = self->m_panel; panel2 && panel2->window())
        origin = QRectF(panel2->window()->width() / 2.0, panel2->window()->height() / 2.0, 1, 1);
    else
        origin = QRectF(0, 0, 1, 1);
    self->closePanel();
    tapFeedback();

    if (target != 0) {
        const QString key = target == 1 ? QStringLiteral("whatsapp") : target == 2 ? QStringLiteral("telegram") : QString();
        const ShareUrlTemplate *entry = key.isEmpty() ? nullptr : shareUrlTemplate(key);
        // A target without a template ends here quietly, with the sheet already closed and no
        // bonus claimed.
        if (!entry)
            co_return;
        const QString title = QStringLiteral("Join ") + t->appName() + QStringLiteral(" with my referral code!");
        // Strict parsing rejects a badly encoded address instead of repairing it, so message, link
        // and title must already be percent-encoded when they come out of the template.
        const QUrl address(fillShareUrlTemplate(entry->urlTemplate, message, link, title), QUrl::StrictMode);
        const QString failure = QStringLiteral("Could not open ") + entry->errorName;
        bool opened = false;
        try {
            // The launch is attempted only if the address can be handled, and an exception from
            // either call counts as not opened.
            opened = UrlLauncher::canLaunch(address) && UrlLauncher::launch(address);
        } catch (...) {
            opened = false;
        }
        if (!opened) {
            QevMessenger::error(view, failure);
            co_return;
        }
        // Set before the claim is awaited, so the mark stands whatever the claim returns.
        setShareBonusPending(true);
        auto claim = claimShareBonus(t, p.data(), bonusName);
        co_await claim;
        co_return;
    }

    ShareOutcome outcome = ShareOutcome::unavailable;
    try {
        outcome = SystemShare::share(ShareRequest{message, {}, origin});
    } catch (...) {
        QevMessenger::error(view, QStringLiteral("Could not open ") + t->systemShare());
        co_return;
    }
    // Only a dismissed share stops short of the bonus; the other outcomes, copying to the
    // clipboard included, go on to the claim.
    if (outcome == ShareOutcome::dismissed)
        co_return;
    setShareBonusPending(true);
    auto claim = claimShareBonus(t, p.data(), bonusName);
    co_await claim;
}

QCoro::Task<void> openReferralSharePanel(QQuickItem *context, QVariantMap rule)
{
    auto panel = showDialogView(context, QStringLiteral("ReferralSharePanel.qml"), {{QStringLiteral("rule"), std::move(rule)}});
    // Waiting here keeps this task open until the dialog's own task is done, so a caller can await
    // the whole visit to the sheet.
    co_await panel;
}

} // namespace tv
