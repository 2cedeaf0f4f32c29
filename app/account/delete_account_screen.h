#pragma once
// The account page at "/user": the account summary, then the deletion steps. An e-mail account
// confirms with its password and an e-mailed code; a user-name account with its password alone;
// a guest is only signed out on this device.
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

class VerificationCodeInputState;

struct DeleteAccountTimings {
    static constexpr Millis step{600};
    static constexpr Millis pauseAfterDeletion{500};
    static constexpr Millis focusCode{300};
    static constexpr int resendSeconds = 60;
};

class DeleteAccountScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showingSteps READ showingSteps NOTIFY viewChanged)
    Q_PROPERTY(bool showingCodeStep READ showingCodeStep NOTIFY viewChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY viewChanged)
    Q_PROPERTY(int resendCountdown READ resendCountdown NOTIFY viewChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(qreal stepProgress READ stepProgress NOTIFY stepProgressChanged)
    Q_PROPERTY(QObject *codeInput READ codeInputObject WRITE setCodeInput NOTIFY codeInputChanged)
    // "unavailable", "signedOut" or "signedIn"
    Q_PROPERTY(QString accountState READ accountState NOTIFY accountChanged)
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY accountChanged)
    Q_PROPERTY(bool isUsernameAccount READ isUsernameAccount NOTIFY accountChanged)
    Q_PROPERTY(QString shownName READ shownName NOTIFY accountChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY accountChanged)
    Q_PROPERTY(QString loginLabel READ loginLabel NOTIFY accountChanged)
    Q_PROPERTY(QString loginValue READ loginValue NOTIFY accountChanged)
    Q_PROPERTY(QString shownUserId READ shownUserId NOTIFY accountChanged)
    Q_PROPERTY(QString registrationText READ registrationText NOTIFY accountChanged)
    Q_PROPERTY(QString referralCode READ referralCode NOTIFY accountChanged)
    Q_PROPERTY(bool activeMembership READ activeMembership NOTIFY accountChanged)
    Q_PROPERTY(QString membershipStatus READ membershipStatus NOTIFY accountChanged)
    Q_PROPERTY(bool membershipRunning READ membershipRunning NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    // One text per store purchase of the account not credited yet: its order and what to do.
    Q_PROPERTY(QStringList heldPurchaseTexts READ heldPurchaseTexts NOTIFY heldPurchasesChanged)

public:
    explicit DeleteAccountScreenState(QQuickItem *parent = nullptr);
    ~DeleteAccountScreenState() override;

    bool showingSteps() const { return m_showingSteps; }
    bool showingCodeStep() const { return m_showingCodeStep; }
    QString codeError() const { return m_codeError; }
    int resendCountdown() const { return m_resendCountdown; }
    const QString &password() const { return m_password; }
    void setPassword(const QString &password);
    qreal stepProgress() const { return m_stepProgress; }
    QObject *codeInputObject() const;
    void setCodeInput(QObject *input);

    QString accountState() const;
    bool isGuest() const;
    bool isUsernameAccount() const;
    QString shownName() const;
    QString avatarLetter() const;
    QString loginLabel() const;
    QString loginValue() const;
    QString shownUserId() const;
    QString registrationText() const;
    QString referralCode() const;
    bool activeMembership() const;
    // The status row: active, trial, or expired once the expiry has passed (or is unknown).
    QString membershipStatus() const;
    // Active or on a trial, its expiry still ahead.
    bool membershipRunning() const;
    QString email() const;
    QStringList heldPurchaseTexts() const;

    // The view's controls; the buttons pass their throttles, the code's completion does not.
    Q_INVOKABLE void deleteTapped();
    Q_INVOKABLE void copyUserId();
    Q_INVOKABLE void copyReferralCode();
    Q_INVOKABLE void continueTapped();
    Q_INVOKABLE void verifyTapped();
    Q_INVOKABLE void codeCompleted();
    Q_INVOKABLE void codeEdited();
    Q_INVOKABLE void resendTapped();
    // The back control and the cancel link.
    Q_INVOKABLE void back();

    QCoro::Task<void> startDeletion(bool guest);
    QCoro::Task<void> copyValue(QString text, QString message);
    QCoro::Task<void> continueDeletion();
    QCoro::Task<void> resendDeletionCode();
    QCoro::Task<void> verifyAndDelete();

signals:
    void viewChanged();
    void passwordChanged();
    void stepProgressChanged();
    void codeInputChanged();
    void heldPurchasesChanged();
    // The view empties its password field.
    void passwordCleared();
    // Just before the page navigates away, so the view can take the focus out of its fields.
    void leaving();

private:
    void firstShown() override;
    // A session that ended while the page is open, not by this page's own action, leaves for the
    // profile's login guide once the view has followed the change.
    void leaveWhenSignedOut();
    // A deletion that failed: the session's end is no longer this page's doing.
    void sessionKept();
    void playStep(bool forward, std::function<void()> done = {});
    void startResendCountdown();
    // The success banner, the pause, then the profile (when the page is still open).
    QCoro::Task<void> leaveAfterDeletion(QString message);
    void clearCodeInput();
    QString failureText() const;
    // The account's store purchases not credited yet, as "order (transaction)"; they stay on this
    // device for support whatever becomes of the account.
    QStringList heldPurchases() const;

    // This page's own action is ending the session and navigates by itself.
    bool m_endingSession = false;
    bool m_guideQueued = false;
    bool m_showingSteps = false;
    bool m_showingCodeStep = false;
    QString m_codeError;
    int m_resendCountdown = 0;
    QString m_password;
    qreal m_stepProgress = 0;
    QPointer<VerificationCodeInputState> m_codeInput;
    ClockAnimation m_stepAnimation;
    KitTimer m_resendTimer;
    KitTimer m_focusTimer;
};

} // namespace tv
