/*
 * Checks the sign-in form and the two-step password reset, sends them through the account provider
 * and moves on to the dashboard on success. The tap handlers apply the guards and start a
 * coroutine, which validates, copies what it needs into locals, awaits the provider and then
 * checks that the screen is still there. In the reset panel, m_resetStep 0 takes the e-mail and
 * the new password and 1 takes the code. Both steps send the same fields, so these must stay
 * filled until the reset is done; closing the panel empties them once it has slid out.
 */
#include "account/login_screen.h"

#include <algorithm>

#include "account/account_validators.h"
#include "account/sign_in_notices.h"
#include "core/async.h"
#include "core/json.h"
#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/kit/verification_code.h"
#include "shell/nav/app_router.h"

#ifndef TARNVALE_SUPPORT_EMAIL
// A build may define its own address. It has to be a string literal, since supportEmail puts it
// inside QStringLiteral.
#define TARNVALE_SUPPORT_EMAIL "support@tarnvale.example"
#endif

namespace tv {
namespace {

const QString kLoginTag = QStringLiteral("[Login] ");

// An empty message counts as a missing one, so the user does not get a blank notice.
QString orFallback(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->isEmpty() ? *text : fallback;
}

} // namespace

LoginScreenState::LoginScreenState(QQuickItem *parent) : AccountPageState(QStringLiteral("/login"), 0, parent) {}

LoginScreenState::~LoginScreenState() = default;

QString LoginScreenState::supportEmail() { return QStringLiteral(TARNVALE_SUPPORT_EMAIL); }

// Setting the value already held emits nothing, which ends the round trip of a two-way binding;
// the other field setters do the same. The error texts stay until the next validation.
void LoginScreenState::setIdentifier(const QString &v)
{
    if (v == m_identifier)
        return;
    m_identifier = v;
    emit fieldsChanged();
}

void LoginScreenState::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    emit fieldsChanged();
}

void LoginScreenState::setResetEmail(const QString &v)
{
    if (v == m_resetEmail)
        return;
    m_resetEmail = v;
    emit fieldsChanged();
}

void LoginScreenState::setNewPassword(const QString &v)
{
    if (v == m_newPassword)
        return;
    m_newPassword = v;
    emit fieldsChanged();
}

void LoginScreenState::setConfirmPassword(const QString &v)
{
    if (v == m_confirmPassword)
        return;
    m_confirmPassword = v;
    emit fieldsChanged();
}

QObject *LoginScreenState::resetCodeInputObject() const { return m_codeInput.data(); }

void LoginScreenState::setResetCodeInput(QObject *input)
{
    // The input is held weakly: once the view destroys it, clearCodeInput does nothing and
    // confirmReset sees an empty code.
    if (holdCodeInput(m_codeInput, input))
        emit resetCodeInputChanged();
}

void LoginScreenState::firstShown()
{
    m_entryAnimation.start(LoginScreenTimings::entry, [this](double) { emit entryProgressChanged(); });
}

bool LoginScreenState::validateSignInForm()
{
    // Both fields are checked before the result is formed, so both errors can show at once. The
    // signal also goes out when all is well, to take old errors away.
    m_identifierError = signInIdentifierError(m_identifier, texts());
    m_passwordError = signInPasswordError(m_password, texts());
    emit errorsChanged();
    return m_identifierError.isEmpty() && m_passwordError.isEmpty();
}

bool LoginScreenState::validateResetForm()
{
    // The tv:: is needed: inside the class the plain name finds the getter resetEmailError() and
    // not the free function. The new password is checked later, in sendResetCode.
    m_resetEmailError = tv::resetEmailError(m_resetEmail, texts());
    emit errorsChanged();
    return m_resetEmailError.isEmpty();
}

// The button and Enter in the password field both land here: neither starts a second sign-in
// while one runs.
void LoginScreenState::signInTapped()
{
    const ApiProvider *provider = account();
    // m_signingIn covers this screen's own sign-in, isLoading() the work the provider reports. A
    // missing provider does not stop the tap, because submitLogin tells the user about it.
    if (m_signingIn || (provider && provider->isLoading()))
        return;
    // Asked last, so a tap turned away above does not count against the throttle.
    if (TapThrottle::allow(QStringLiteral("login_button")))
        fireAndForget(submitLogin(), kLoginTag);
}

void LoginScreenState::resetButtonTapped()
{
    if (!TapThrottle::allow(QStringLiteral("reset_password_button")))
        return;
    if (m_resetStep == 0)
        fireAndForget(sendResetCode(), kLoginTag);
    else
        fireAndForget(confirmReset(), kLoginTag);
}

// confirmReset checks the code's length itself, so a call with an incomplete code ends in a notice
// and sends no request.
void LoginScreenState::resetCodeCompleted() { fireAndForget(confirmReset(), kLoginTag); }

QCoro::Task<void> LoginScreenState::submitLogin()
{
    if (!validateSignInForm())
        co_return;
    const AppLocalizations *t = texts();
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t ? t->serviceUnavailable() : QString());
        co_return;
    }
    // Spaces around the identifier are dropped, but the password goes out exactly as typed, since
    // a space can be part of it.
    const QString identifier = m_identifier.trimmed();
    const QString password = m_password;
    const QString contact = supportEmail();
    const QString failure = t ? t->loginFailed() : QStringLiteral("Login failed");
    const QString greeting = t ? t->welcomeBack() : QString();
    // Filled by position, so the order of the texts below must match the fields of
    // LoginErrorTexts. Without texts it keeps its defaults.
    LoginErrorTexts outage;
    if (t)
        outage = {t->serverUnreachableContact(contact), t->noNetworkConnectionContact(contact),
                  t->cloudflareBlockedContact(contact), t->urlShortenerBlockedContact(contact),
                  t->cdnBlockedContact(contact),        t->unknownErrorContact(contact)};
    const QString connecting = t ? t->connectingToServerPleaseWait() : QString();
    QPointer<LoginScreenState> self(this);
    // Set after the early returns, so a form that fails validation does not leave the screen
    // marked as signing in.
    m_signingIn = true;
    const std::optional<QString> profileFailed = t ? std::optional<QString>(t->profileReadAfterLoginFailed()) : std::nullopt;
    auto call = provider->login(identifier, password, failure, connecting, outage, profileFailed);
    const bool ok = co_await call;
    if (!self)
        co_return;
    // Cleared before the live() check: a screen that still exists but is not live must not keep
    // refusing sign-ins.
    m_signingIn = false;
    if (!self->live())
        co_return;
    if (!ok) {
        QevMessenger::error(this, orFallback(provider ? provider->errorMessage() : std::nullopt, failure));
        co_return;
    }
    QevMessenger::success(this, greeting);
    warnUnlessSignInRemembered(provider, this, t);
    // Leaves the greeting on screen for 500 ms. The user can leave meanwhile, so the screen is
    // checked again before it navigates.
    auto pause = Clock::instance().sleepFor(LoginScreenTimings::pauseBeforeDashboard);
    co_await pause;
    if (!self || !self->live())
        co_return;
    emit leaving();
    AppRouter::instance().go(QStringLiteral("/dashboard"));
}

void LoginScreenState::openPasswordReset()
{
    const QString id = m_identifier.trimmed();
    // An e-mail address gives false and is carried over into the reset field. A valid username
    // gives true: the notice appears and the field starts empty. Other input is carried over as
    // well, trimmed.
    const bool names = !id.isEmpty() && !looksLikeEmail(id) && isValidUsername(id);
    if (names) {
        const AppLocalizations *t = texts();
        QevMessenger::info(this, t ? t->usernameAccountCannotReset() : QString());
    }
    // Set before the slide starts, so back() during the slide already closes the panel instead of
    // leaving the page.
    m_showingReset = true;
    setResetEmail(names ? QString() : id);
    emit viewChanged();
    m_resetAnimation.start(LoginScreenTimings::resetSlide, [this](double v) {
        m_resetProgress = v;
        emit resetProgressChanged();
    });
}

void LoginScreenState::closePasswordReset()
{
    // The slide out starts where the panel stands now. Closed at 0.6 while still opening, it is at
    // 0.3 when v is 0.5, without a jump to 1.
    const qreal from = m_resetProgress;
    m_resetAnimation.start(
        LoginScreenTimings::resetSlide,
        [this, from](double v) {
            m_resetProgress = from * (1 - v);
            emit resetProgressChanged();
        },
        [this] {
            // The state is emptied when the slide has ended, so the fields do not go blank while
            // the panel is still in view.
            m_showingReset = false;
            m_resetStep = 0;
            m_resetEmail.clear();
            m_newPassword.clear();
            m_confirmPassword.clear();
            m_resetEmailError.clear();
            clearCodeInput();
            emit fieldsChanged();
            emit errorsChanged();
            emit viewChanged();
        });
}

// Undoes one layer at a time: from the code to the details, then the panel, then the page. Going
// from step 1 to step 0 keeps the e-mail and the passwords.
void LoginScreenState::back()
{
    if (!m_showingReset) {
        // Back to the page the user came from (also through Create Account); opened on its own,
        // to the profile.
        if (!AppRouter::instance().pop())
            AppRouter::instance().go(QStringLiteral("/profile"));
        return;
    }
    if (m_resetStep == 1) {
        // The code typed goes with the step: a new code is typed from the first box.
        clearCodeInput();
        setResetStep(0);
        return;
    }
    closePasswordReset();
}

void LoginScreenState::openRegistration()
{
    auto push = AppRouter::instance().push(QStringLiteral("/register"));
    fireAndForget(std::move(push), kLoginTag);
}

void LoginScreenState::setResetStep(int step)
{
    if (step == m_resetStep)
        return;
    m_resetStep = step;
    emit viewChanged();
}

void LoginScreenState::clearCodeInput()
{
    if (m_codeInput)
        m_codeInput->clear();
}

QCoro::Task<void> LoginScreenState::sendResetCode()
{
    if (!validateResetForm())
        co_return;
    const AppLocalizations *t = texts();
    // Mismatch first, so two different short passwords read as a mismatch.
    if (m_newPassword != m_confirmPassword) {
        QevMessenger::error(this, t ? t->passwordsDoNotMatch() : QString());
        co_return;
    }
    // The two entries are equal by now, so testing one is enough. Eight UTF-16 units pass, seven
    // do not.
    if (m_newPassword.size() < 8) {
        QevMessenger::error(this, t ? t->passwordTooShort() : QString());
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t ? t->serviceUnavailable() : QString());
        co_return;
    }
    const QString generic = t ? t->somethingWentWrong() : QString();
    const QString sent = t ? t->verificationCodeSent() : QString();
    QPointer<LoginScreenState> self(this);
    auto call = provider->sendPasswordResetCode(m_resetEmail.trimmed(), m_newPassword);
    const Json reply = co_await call;
    if (!self || !self->live())
        co_return;
    // value() throws on anything but an object, hence the test before it. The boolean true is
    // required; a missing field, 1 or "true" counts as a failure.
    if (reply.is_object() && reply.value("success", Json()) == Json(true)) {
        QevMessenger::success(this, sent);
        setResetStep(1);
        co_return;
    }
    QString message;
    if (reply.is_object() && reply.contains("message") && reply["message"].is_string())
        message = QString::fromStdString(reply["message"].get<std::string>());
    QevMessenger::error(this, message.isEmpty() ? generic : message);
}

QCoro::Task<void> LoginScreenState::confirmReset()
{
    const AppLocalizations *t = texts();
    // Without a code input the code is empty and fails the length check below.
    const QString code = m_codeInput ? m_codeInput->code() : QString();
    if (code.size() != VerificationCodeInputState::kLength) {
        QevMessenger::error(this, t ? t->enterVerificationCode() : QString());
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const QString generic = t ? t->somethingWentWrong() : QString();
    const QString done = t ? t->passwordResetDone() : QString();
    QPointer<LoginScreenState> self(this);
    // Sends the e-mail and password from step 0 a second time, now with the code.
    auto call = provider->resetPassword(m_resetEmail.trimmed(), m_newPassword, code);
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (!ok) {
        QevMessenger::error(this, orFallback(provider ? provider->errorMessage() : std::nullopt, generic));
        co_return;
    }
    // A finished reset goes straight to the dashboard, without a pass through submitLogin or its
    // pause.
    QevMessenger::success(this, done);
    warnUnlessSignInRemembered(provider, this, t);
    emit leaving();
    AppRouter::instance().go(QStringLiteral("/dashboard"));
}

} // namespace tv
