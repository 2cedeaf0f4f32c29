#pragma once
// The registration screen's state: a user-name account in one step, or an e-mail account whose
// mailed code is entered on a second step; the optional referral code, the two consents and
// the resend countdown. It sits inside the screen, so lookups find the holders above it; the
// actions run without a view.
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;
class VerificationCodeInputState;

struct RegisterScreenTimings {
    static constexpr Millis entry{500};
    static constexpr Millis codeStepSlide{600};
    static constexpr Millis focusDelay{300};
    static constexpr Millis pauseBeforeLeaving{500};
    static constexpr Millis resendThrottle{1000};
    static constexpr int resendWaitSeconds = 60;
};

// The wait before a mailed code may be asked for again: 60 down to 0, one step a second. The
// timer stops on the first tick that finds 0.
class ResendCountdown {
public:
    void start(int seconds, std::function<void()> onChange);
    void cancel() { m_timer.cancel(); }
    int seconds() const { return m_seconds; }
    bool isRunning() const { return m_timer.isActive(); }

private:
    KitTimer m_timer;
    int m_seconds = 0;
};

class RegisterScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    Q_PROPERTY(bool fromPurchase MEMBER m_fromPurchase NOTIFY fromPurchaseChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString referralCode READ referralCode WRITE setReferralCode NOTIFY fieldsChanged)
    Q_PROPERTY(bool ageConfirmed READ ageConfirmed WRITE setAgeConfirmed NOTIFY fieldsChanged)
    Q_PROPERTY(bool termsAccepted READ termsAccepted WRITE setTermsAccepted NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscurePassword MEMBER m_obscurePassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscureConfirmPassword MEMBER m_obscureConfirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY errorsChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY errorsChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY errorsChanged)
    Q_PROPERTY(bool showingCodeStep READ showingCodeStep NOTIFY viewChanged)
    Q_PROPERTY(int resendCountdown READ resendCountdown NOTIFY resendCountdownChanged)
    Q_PROPERTY(int referralBonusDays READ referralBonusDays NOTIFY referralBonusDaysChanged)
    Q_PROPERTY(qreal stepProgress READ stepProgress NOTIFY stepProgressChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY entryProgressChanged)
    Q_PROPERTY(QObject *codeInput READ codeInputObject WRITE setCodeInput NOTIFY codeInputChanged)

public:
    enum class SignupMode { username, email };

    explicit RegisterScreenState(QQuickItem *parent = nullptr);
    ~RegisterScreenState() override;

    SignupMode mode() const { return m_mode; }
    QString modeName() const;
    bool fromPurchase() const { return m_fromPurchase; }
    const QString &username() const { return m_username; }
    const QString &email() const { return m_email; }
    const QString &password() const { return m_password; }
    const QString &confirmPassword() const { return m_confirmPassword; }
    const QString &referralCode() const { return m_referralCode; }
    bool ageConfirmed() const { return m_ageConfirmed; }
    bool termsAccepted() const { return m_termsAccepted; }
    // The user-name and referral fields keep only what their filters let through.
    void setUsername(const QString &v);
    void setEmail(const QString &v);
    void setPassword(const QString &v);
    void setConfirmPassword(const QString &v);
    void setReferralCode(const QString &v);
    void setAgeConfirmed(bool v);
    void setTermsAccepted(bool v);

    QString usernameError() const { return m_usernameError; }
    QString emailError() const { return m_emailError; }
    QString passwordError() const { return m_passwordError; }
    QString confirmPasswordError() const { return m_confirmPasswordError; }
    QString codeError() const { return m_codeError; }
    bool showingCodeStep() const { return m_showingCodeStep; }
    int resendCountdown() const { return m_countdown.seconds(); }
    bool resendTimerRunning() const { return m_countdown.isRunning(); }
    // The "refer_bonus" days of the account holder's bonuses; -1 when unknown.
    int referralBonusDays() const { return m_referralBonusDays; }
    qreal stepProgress() const { return m_stepProgress; }
    qreal entryProgress() const { return m_entryAnimation.value(); }
    QObject *codeInputObject() const;
    void setCodeInput(QObject *input);
    // The code boxes joined; empty without the code input.
    QString enteredCode() const;

    // The view's controls. Taps pass their throttles; the code's completion does not.
    Q_INVOKABLE void selectMode(const QString &mode);
    Q_INVOKABLE void submitTapped();
    Q_INVOKABLE void verifyTapped();
    Q_INVOKABLE void codeCompleted();
    Q_INVOKABLE void codeEdited();
    Q_INVOKABLE void resendTapped();
    Q_INVOKABLE void termsTapped();
    Q_INVOKABLE void privacyTapped();
    Q_INVOKABLE void back();
    Q_INVOKABLE void signInTapped();

    void setMode(SignupMode mode);
    // The fields, then the age box, then the terms box (each with its banner).
    bool validateForSubmit();
    QCoro::Task<void> registerWithUsername();
    QCoro::Task<void> sendEmailCode();
    // Six characters go to verifyAndRegister; anything else only sets the code error.
    QCoro::Task<void> submitCode();
    QCoro::Task<void> verifyAndRegister();
    QCoro::Task<void> resendCode();
    QCoro::Task<void> openUserAgreement();
    QCoro::Task<void> openPrivacyPolicy();
    void startResendCountdown();

signals:
    void modeChanged();
    void fromPurchaseChanged();
    void fieldsChanged();
    void errorsChanged();
    void viewChanged();
    void resendCountdownChanged();
    void referralBonusDaysChanged();
    void stepProgressChanged();
    void entryProgressChanged();
    void codeInputChanged();
    // Just before the screen navigates away, so the view can take the focus out of its fields.
    void leaving();
    // The code step asks the view to focus the first box.
    void focusCodeRequested();

private:
    void accountFound() override;
    void firstShown() override;
    void leftWindow() override;
    void readReferralBonus();
    void setCodeError(const QString &text);
    std::optional<QString> referrer() const;
    // The banner after a refused registration: the taken-name text, the server's own, or the
    // generic failure.
    QString refusalText(const std::optional<QString> &message) const;
    QCoro::Task<void> finishRegistration();
    QCoro::Task<void> showLegalDocument(bool terms);
    void closeCodeStep();

    SignupMode m_mode = SignupMode::username;
    bool m_fromPurchase = false;
    QString m_username;
    QString m_email;
    QString m_password;
    QString m_confirmPassword;
    QString m_referralCode;
    bool m_ageConfirmed = false; // consent is the user's to give, never assumed
    bool m_termsAccepted = false;
    bool m_obscurePassword = true;
    bool m_obscureConfirmPassword = true;
    QString m_usernameError;
    QString m_emailError;
    QString m_passwordError;
    QString m_confirmPasswordError;
    QString m_codeError;
    bool m_showingCodeStep = false;
    int m_referralBonusDays = -1;
    QPointer<VerificationCodeInputState> m_codeInput;
    ResendCountdown m_countdown;
    KitTimer m_focusTimer;
    ClockAnimation m_entryAnimation;
    ClockAnimation m_stepAnimation;
    qreal m_stepProgress = 0;
};

} // namespace tv
