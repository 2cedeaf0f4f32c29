#pragma once
// The referral page's state: its tab, period and loaded sections, the figures of the four
// sections worked out from the account holder, and the code tab's actions (copy, share as
// text, share or save the invitation card). It sits inside the page, so lookups find the
// holders above it.
#include <set>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"
#include "shell/kit/row_list_model.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;

struct ReferralScreenTimings {
    static constexpr Millis entry{500};
};

class ReferralScreenState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(QString period READ period WRITE setPeriod NOTIFY viewChanged)
    Q_PROPERTY(QVariantList loadedSections READ loadedSectionsVariant NOTIFY loadedChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY entryProgressChanged)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY viewChanged)
    // The invitation card's white face, the part that is captured.
    Q_PROPERTY(QQuickItem *captureTarget MEMBER m_capture NOTIFY captureTargetChanged)
    // The code tab's content area (the share sheet's anchor).
    Q_PROPERTY(QQuickItem *shareAnchor MEMBER m_anchor NOTIFY captureTargetChanged)
    // code tab
    Q_PROPERTY(QString code READ code NOTIFY viewChanged)
    Q_PROPERTY(bool codeValid READ codeValid NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap tierBadge READ tierBadge NOTIFY viewChanged)
    Q_PROPERTY(QString shortLink READ shortLink NOTIFY viewChanged)
    Q_PROPERTY(QString websiteLink READ websiteLink NOTIFY viewChanged)
    Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY viewChanged)
    Q_PROPERTY(double bonusDays READ bonusDays NOTIFY viewChanged)
    // levels tab
    Q_PROPERTY(QVariant firstCommissionPercent READ firstCommissionPercent NOTIFY viewChanged)
    Q_PROPERTY(bool hasTiers READ hasTiers NOTIFY viewChanged)
    Q_PROPERTY(tv::RowListModel *levelCards READ levelList CONSTANT)
    Q_PROPERTY(QVariantMap nextTier READ nextTier NOTIFY viewChanged)
    // downline tab: the ten members with the highest commission; roles: rank, distance, color,
    // count, commissionText
    Q_PROPERTY(tv::RowListModel *downline READ downline CONSTANT)
    // earnings tab
    Q_PROPERTY(QString earningsText READ earningsText NOTIFY viewChanged)
    Q_PROPERTY(QString earningsLabel READ earningsLabel NOTIFY viewChanged)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY viewChanged)
    // the ten newest commissions; roles: label, color, date, amountText
    Q_PROPERTY(tv::RowListModel *history READ history CONSTANT)

public:
    explicit ReferralScreenState(QQuickItem *parent = nullptr);
    ~ReferralScreenState() override;
    // In a window and still on the route stack.
    bool live() const override;

    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    QString period() const { return m_period; }
    void setPeriod(const QString &period);
    const std::set<int> &loadedSections() const { return m_loaded; }
    QVariantList loadedSectionsVariant() const;
    qreal entryProgress() const { return m_entryAnimation.value(); }
    bool hasAccount() const { return account() != nullptr; }

    QString code() const;
    bool codeValid() const;
    QVariantMap tierBadge() const;
    QString shortLink() const;
    QString websiteLink() const;
    QString inviteLink() const;
    double bonusDays() const;

    QVariant firstCommissionPercent() const;
    bool hasTiers() const;
    const QVariantList &levelCards() const { return m_levels.maps(); }
    RowListModel *levelList() { return &m_levels; }
    QVariantMap nextTier() const;

    RowListModel *downline() { return &m_downline; }

    QString earningsText() const;
    QString earningsLabel() const;
    int historyCount() const;
    RowListModel *history() { return &m_history; }

    QCoro::Task<void> loadSection(int section, bool force = false);
    QCoro::Task<void> onRefresh();

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void back();
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void copyLink(const QString &link);
    Q_INVOKABLE void shareInviteTextTapped(const QString &link);
    Q_INVOKABLE void shareInviteCardTapped();
    Q_INVOKABLE void saveInviteCardTapped();

    QCoro::Task<void> shareInviteCard(QString text, QString code);
    QCoro::Task<void> saveInviteCardToGallery(QString code);
    QCoro::Task<void> shareInviteText(QString code, QString link);

signals:
    void viewChanged();
    void currentIndexChanged();
    void loadedChanged();
    void entryProgressChanged();
    void captureTargetChanged();
    // Settles the pull-to-refresh once a refresh has finished.
    void refreshFinished();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    ApiProvider *account() const;
    const AppLocalizations *texts() const;
    void findHolders();
    void markLoaded(int section);
    QRectF shareOrigin() const;
    // The card's PNG at three pixels per unit; an error banner and empty bytes when it fails.
    QCoro::Task<QByteArray> captureCard();
    // The shown lists follow the holder's downline and commissions and the texts.
    void showLists();
    void showLevels();

    int m_index = 0;
    QString m_period = QStringLiteral("month");
    std::set<int> m_loaded;
    bool m_inWindow = false;
    bool m_started = false;
    QPointer<QObject> m_account;
    ClockAnimation m_entryAnimation;
    QQuickItem *m_capture = nullptr;
    QQuickItem *m_anchor = nullptr;
    EntryRows m_downlineRows;
    EntryRows m_historyRows;
    RowListModel m_downline{m_downlineRows.names(), this};
    RowListModel m_history{m_historyRows.names(), this};
    RowListModel m_levels{{"name", "members", "newThisMonth", "commissionText", "rateText", "icon", "color"}, "name", this};
};

} // namespace tv
