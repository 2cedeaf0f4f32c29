#pragma once
// The profile page's state: the account card's values for each account state, the settings,
// support and about entries, and the page's actions (logout, legal documents, language, theme,
// homepage, the about taps with the hidden service-log switch, support, refresh).
#include <functional>

#include <QColor>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include <QCoro/QCoroQmlTask>
#include "core/clock.h"
#include "core/json.h"
#include "shell/kit/clock_animation.h"
#endif

class QUrl;

namespace tv {

struct ProfileTimings {
    static constexpr Millis pulse{1200};
    static constexpr Millis afterLogout{100};
    static constexpr Millis uidNotice{4000};
    static constexpr Millis developerBanner{3000};
};

// Opens a web address outside the app; tests replace it. False when nothing could open it.
using UrlLauncher = std::function<bool(const QUrl &)>;
void setUrlLauncherForTests(UrlLauncher launcher);

class ProfileScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showLoginGuide READ showLoginGuide WRITE setShowLoginGuide NOTIFY showLoginGuideChanged)
    Q_PROPERTY(qreal pulse READ pulse NOTIFY pulseChanged)
    Q_PROPERTY(QString expandedSection READ expandedSection NOTIFY expandedSectionChanged)
    // "unavailable", "signedOut", "guest" or "registered"
    Q_PROPERTY(QString accountState READ accountState NOTIFY accountChanged)
    Q_PROPERTY(QString cardName READ cardName NOTIFY accountChanged)
    Q_PROPERTY(QString identifierLabel READ identifierLabel NOTIFY accountChanged)
    Q_PROPERTY(QString identifierValue READ identifierValue NOTIFY accountChanged)
    Q_PROPERTY(QString shownUserId READ shownUserId NOTIFY accountChanged)
    Q_PROPERTY(QString registrationText READ registrationText NOTIFY accountChanged)
    Q_PROPERTY(QString badgeWord READ badgeWord NOTIFY accountChanged)
    Q_PROPERTY(QColor badgeFrom READ badgeFrom NOTIFY accountChanged)
    Q_PROPERTY(QColor badgeTo READ badgeTo NOTIFY accountChanged)
    Q_PROPERTY(bool badgeRefreshing READ badgeRefreshing NOTIFY accountChanged)
    Q_PROPERTY(QString devicesSubtitle READ devicesSubtitle NOTIFY accountChanged)
    Q_PROPERTY(QString referralSubtitle READ referralSubtitle NOTIFY accountChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY accountChanged)
    Q_PROPERTY(QString languageName READ languageName NOTIFY accountChanged)
    Q_PROPERTY(bool supportDot READ supportDot NOTIFY accountChanged)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY accountChanged)

public:
    explicit ProfileScreenState(QQuickItem *parent = nullptr);
    ~ProfileScreenState() override;

    bool showLoginGuide() const { return m_showLoginGuide; }
    void setShowLoginGuide(bool on);
    qreal pulse() const { return m_pulse; }
    bool isPulsing() const { return m_pulseAnimation.isRunning(); }
    QString expandedSection() const { return m_expandedSection; }

    QString accountState() const;
    QString cardName() const;
    QString identifierLabel() const;
    QString identifierValue() const;
    QString shownUserId() const;
    QString registrationText() const;
    QString badgeWord() const;
    QColor badgeFrom() const;
    QColor badgeTo() const;
    bool badgeRefreshing() const;
    QString devicesSubtitle() const;
    QString referralSubtitle() const;
    bool isDark() const;
    QString languageName() const;
    bool supportDot() const;
    QString appVersion() const;

    // The picker's rows: {code, name, selected}, the system option first.
    Q_INVOKABLE QVariantList languageOptions() const;

    // The view's controls.
    Q_INVOKABLE void openRoute(const QString &path);
    Q_INVOKABLE void signInTapped();
    // Throttled; asks the view for the confirmation dialog with the guest flag of this moment.
    Q_INVOKABLE void logoutTapped();
    // `dialog`: any item inside the confirmation dialog, which closes first.
    Q_INVOKABLE void logoutConfirmed(bool guest, QObject *dialog);
    Q_INVOKABLE void copyAccountId();
    Q_INVOKABLE void toggleTheme();
    Q_INVOKABLE void languageChosen(const QString &code, QObject *dialog);
    Q_INVOKABLE void homepageTapped();
    // The speed rating sheet.
    Q_INVOKABLE void ratingTapped();
    Q_INVOKABLE void aboutTapped();
    Q_INVOKABLE void supportTapped();
    Q_INVOKABLE void termsTapped();
    Q_INVOKABLE void privacyTapped();
    Q_INVOKABLE void refreshTapped();
    // The pull-down refresh: a promise for the view.
    Q_INVOKABLE QCoro::QmlTask refresh();

    QCoro::Task<void> confirmLogout(bool guest);
    // Closes the picker (the dialog holding `dialog`) when one is given.
    QCoro::Task<void> selectLanguage(QString code, QPointer<QObject> dialog = {});
    QCoro::Task<void> openHomepage();
    QCoro::Task<void> onAboutTap();
    // kind: "user_agreement" or "privacy_policy".
    QCoro::Task<void> showLegalDocument(QString kind);
    QCoro::Task<void> refreshProfile();

signals:
    void showLoginGuideChanged();
    void pulseChanged();
    void expandedSectionChanged();
    void logoutDialogRequested(bool guest);

private:
    void firstShown() override;
    void startPulse();
    void stopPulse();
    bool signedIn() const;

    bool m_showLoginGuide = false;
    qreal m_pulse = 0;
    QString m_expandedSection;
    ClockAnimation m_pulseAnimation;
};

// The first complete legal document: the server's, else the cached copy; none when neither has
// one. Failures are logged, never thrown.
QCoro::Task<std::optional<Json>> loadLegalDocumentForDisplay(QPointer<ApiProvider> provider, QPointer<LocalStore> store);

} // namespace tv
