#pragma once
// The share panel's state: the chosen target (system share, WhatsApp, Telegram) and the share
// flow, which hands the invite message over, raises the share-bonus flag and claims the bonus.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;

class ReferralSharePanelState : public QObject, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariantMap rule MEMBER m_rule NOTIFY ruleChanged)
    // The panel's sheet: the share closes it, and it counts as shown while it is open.
    Q_PROPERTY(QQuickItem *panel MEMBER m_panel NOTIFY ruleChanged)
    Q_PROPERTY(bool shown MEMBER m_shown NOTIFY ruleChanged)
    // Name, icon code point and colour of each target, in order.
    Q_PROPERTY(QVariantList targets READ targets CONSTANT)

public:
    explicit ReferralSharePanelState(QObject *parent = nullptr);

    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    QVariantList targets() const;
    bool live() const override { return m_shown && m_panel; }
    Q_INVOKABLE void selectTarget(int index);
    Q_INVOKABLE void shareTapped();
    Q_INVOKABLE QString shareViaText() const;
    Q_INVOKABLE QString shareLabel() const;

    static QCoro::Task<void> shareTo(QPointer<ReferralSharePanelState> self, int target);

signals:
    void selectedIndexChanged();
    void ruleChanged();
    // Asks the view to close the panel.
    void closeRequested();

private:
    ApiProvider *holder() const;
    void closePanel();

    int m_selected = 0;
    QVariantMap m_rule;
    QPointer<QQuickItem> m_panel;
    bool m_shown = false;
};

// The code to share: the loaded one, else the user's own; empty when there is none.
QCoro::Task<QString> referralCodeText(ApiProvider *holder);
// Claims the bonus and reports it in a banner on the app's view.
QCoro::Task<void> claimShareBonus(const AppLocalizations *texts, ApiProvider *holder, QString name);

// Opens the share panel for a bonus rule over the window of `context`; completes once it closed.
QCoro::Task<void> openReferralSharePanel(QQuickItem *context, QVariantMap rule);

} // namespace tv
