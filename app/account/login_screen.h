#pragma once
// The sign-in screen's state: the sign-in form, the password reset panel (details step, then
// the e-mailed code) and their actions. It sits inside the screen, so lookups find the holders
// above it; the actions run without a view.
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

struct LoginScreenTimings {
    static constexpr Millis entry{800};
    static constexpr Millis resetSlide{600};
    static constexpr Millis pauseBeforeDashboard{500};
};

class LoginScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString resetEmail READ resetEmail WRITE setResetEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscurePassword MEMBER m_obscurePassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscureNewPassword MEMBER m_obscureNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscureConfirmPassword MEMBER m_obscureConfirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString identifierError READ identifierError NOTIFY errorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged)
    Q_PROPERTY(QString resetEmailError READ resetEmailError NOTIFY errorsChanged)
    Q_PROPERTY(bool showingReset READ showingReset NOTIFY viewChanged)
    Q_PROPERTY(int resetStep READ resetStep NOTIFY viewChanged)
    Q_PROPERTY(qreal resetProgress READ resetProgress NOTIFY resetProgressChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY entryProgressChanged)
    Q_PROPERTY(QObject *resetCodeInput READ resetCodeInputObject WRITE setResetCodeInput NOTIFY resetCodeInputChanged)

public:
    explicit LoginScreenState(QQuickItem *parent = nullptr);
    ~LoginScreenState() override;

    const QString &identifier() const { return m_identifier; }
    const QString &password() const { return m_password; }
    const QString &resetEmail() const { return m_resetEmail; }
    const QString &newPassword() const { return m_newPassword; }
    const QString &confirmPassword() const { return m_confirmPassword; }
    void setIdentifier(const QString &v);
    void setPassword(const QString &v);
    void setResetEmail(const QString &v);
    void setNewPassword(const QString &v);
    void setConfirmPassword(const QString &v);

    QString identifierError() const { return m_identifierError; }
    QString passwordError() const { return m_passwordError; }
    QString resetEmailError() const { return m_resetEmailError; }
    bool showingReset() const { return m_showingReset; }
    int resetStep() const { return m_resetStep; }
    qreal resetProgress() const { return m_resetProgress; }
    qreal entryProgress() const { return m_entryAnimation.value(); }
    QObject *resetCodeInputObject() const;
    void setResetCodeInput(QObject *input);

    // The view's controls. Taps pass the throttle; the code's completion does not.
    Q_INVOKABLE void signInTapped();
    Q_INVOKABLE void resetButtonTapped();
    Q_INVOKABLE void resetCodeCompleted();
    Q_INVOKABLE void openPasswordReset();
    Q_INVOKABLE void back();
    // The registration screen goes on top, so its sign-in link comes back here.
    Q_INVOKABLE void openRegistration();

    QCoro::Task<void> submitLogin();
    QCoro::Task<void> sendResetCode();
    QCoro::Task<void> confirmReset();
    // Slides the panel out, then empties the reset fields and the code boxes.
    void closePasswordReset();

    // The build's support contact, part of each outage text.
    static QString supportEmail();

signals:
    void fieldsChanged();
    void errorsChanged();
    void viewChanged();
    void resetProgressChanged();
    void entryProgressChanged();
    void resetCodeInputChanged();
    // Just before the screen navigates away, so the view can take the focus out of its fields.
    void leaving();

private:
    void firstShown() override;
    bool validateSignInForm();
    bool validateResetForm();
    void setResetStep(int step);
    void clearCodeInput();

    QString m_identifier;
    QString m_password;
    QString m_resetEmail;
    QString m_newPassword;
    QString m_confirmPassword;
    bool m_obscurePassword = true;
    bool m_obscureNewPassword = true;
    bool m_obscureConfirmPassword = true;
    QString m_identifierError;
    QString m_passwordError;
    QString m_resetEmailError;
    bool m_showingReset = false;
    bool m_signingIn = false; // a sign-in of this screen runs (also while the tunnel stops)
    int m_resetStep = 0;
    QPointer<VerificationCodeInputState> m_codeInput;
    ClockAnimation m_entryAnimation;
    ClockAnimation m_resetAnimation;
    qreal m_resetProgress = 0;
};

} // namespace tv
