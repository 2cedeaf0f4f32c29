/*
 * Runs account creation along two paths: a username form that registers in one call, and an email
 * form that has a code sent first and registers once that code is entered. Both paths start at
 * validateForSubmit, call the ApiProvider and meet in finishRegistration, which leaves the page.
 * The code step is a state of this same screen, so the email, password and referral code typed in
 * the form are still held when the code is submitted. The screen can disappear during a network
 * call or pause, so the coroutines keep a QPointer to it and check that and live() before they go
 * on with the page.
 */
#include "account/register_screen.h"

#include <algorithm>

#include "account/account_validators.h"
#include "account/sign_in_notices.h"
#include "core/async.h"
#include "core/json.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/kit/verification_code.h"
#include "shell/nav/app_router.h"
#include "session/catalogue_holder.h"
#include "session/notices_holder.h"

namespace tv {
namespace {

const QString kRegisterTag = QStringLiteral("[Register] ");

// An empty text counts as missing, so a refusal that carries an empty message still shows the
// fallback.
QString orFallback(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->isEmpty() ? *text : fallback;
}

// The first legal document with both texts, or null.
Json firstCompleteDocument(const Json &documents)
{
    // Anything but an array ends in null, including the null that showLegalDocument passes when
    // the store has no copy.
    if (documents.is_array()) {
        for (const Json &d : documents)
            if (d.is_object() && !isLegalDocumentIncomplete(d))
                return d;
    }
    return Json(nullptr);
}

} // namespace

// Reports the full count at once and then after each one-second step. With seconds = 2, onChange
// runs at 2, 1 and 0, and the tick after that only stops the timer.
void ResendCountdown::start(int seconds, std::function<void()> onChange)
{
    m_seconds = seconds;
    onChange();
    m_timer.start(
        Millis(1000),
        [this, onChange] {
            // Zero was already reported by the tick before, so this one ends the timer without
            // calling onChange again.
            if (m_seconds <= 0) {
                m_timer.cancel();
                return;
            }
            --m_seconds;
            onChange();
        },
        true);
}

RegisterScreenState::RegisterScreenState(QQuickItem *parent) : AccountPageState(QStringLiteral("/register"), 0, parent) {}

// The members stop their timers and animations.
RegisterScreenState::~RegisterScreenState() = default;

QString RegisterScreenState::modeName() const
{
    return m_mode == SignupMode::email ? QStringLiteral("email") : QStringLiteral("username");
}

void RegisterScreenState::setUsername(const QString &v)
{
    const QString kept = filterUsernameInput(v);
    const bool changed = kept != m_username;
    m_username = kept;
    // Also when a dropped character left the value as it was: the field must lose it again.
    if (changed || kept != v)
        emit fieldsChanged();
}

// The email is kept as typed, spaces included; it is trimmed only when it is sent to the server.
void RegisterScreenState::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    emit fieldsChanged();
}

// The password is never trimmed or filtered: what is typed here is what gets checked and sent.
void RegisterScreenState::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    emit fieldsChanged();
}

void RegisterScreenState::setConfirmPassword(const QString &v)
{
    if (v == m_confirmPassword)
        return;
    m_confirmPassword = v;
    emit fieldsChanged();
}

void RegisterScreenState::setReferralCode(const QString &v)
{
    // Same rule as for the username: if the filter drops the character just typed, kept equals the
    // old value but differs from v, and the signal still goes out so that the field shows the kept
    // text.
    const QString kept = filterReferralInput(v);
    const bool changed = kept != m_referralCode;
    m_referralCode = kept;
    if (changed || kept != v)
        emit fieldsChanged();
}

void RegisterScreenState::setAgeConfirmed(bool v)
{
    if (v == m_ageConfirmed)
        return;
    m_ageConfirmed = v;
    emit fieldsChanged();
}

void RegisterScreenState::setTermsAccepted(bool v)
{
    if (v == m_termsAccepted)
        return;
    m_termsAccepted = v;
    emit fieldsChanged();
}

QObject *RegisterScreenState::codeInputObject() const { return m_codeInput.data(); }

void RegisterScreenState::setCodeInput(QObject *input)
{
    if (holdCodeInput(m_codeInput, input))
        emit codeInputChanged();
}

// Without an input the code is empty, which submitCode treats as incomplete.
QString RegisterScreenState::enteredCode() const { return m_codeInput ? m_codeInput->code() : QString(); }

// Needs account() to be set, since it is dereferenced here. The direct read after connecting picks
// up bonuses that were loaded earlier and would bring no signal.
void RegisterScreenState::accountFound()
{
    connect(&account()->catalogueHolder(), &CatalogueHolder::catalogueChanged, this, &RegisterScreenState::readReferralBonus);
    readReferralBonus();
}

void RegisterScreenState::readReferralBonus()
{
    // -1 stands for no known bonus: it stays when there is no provider, no "refer_bonus" entry, or
    // no numeric "days" in the first such entry.
    int days = -1;
    if (ApiProvider *provider = account()) {
        const Json &bonuses = provider->catalogueHolder().bonuses();
        if (bonuses.is_array()) {
            // The null default lets an entry without a name be passed over instead of throwing.
            const auto it = std::find_if(bonuses.begin(), bonuses.end(), [](const Json &b) {
                return b.is_object() && b.value("name", Json()) == Json("refer_bonus");
            });
            if (it != bonuses.end() && it->contains("days") && it->at("days").is_number())
                days = int(it->at("days").get<double>()); // a fraction is cut
        }
    }
    if (days == m_referralBonusDays)
        return;
    m_referralBonusDays = days;
    emit referralBonusDaysChanged();
}

void RegisterScreenState::firstShown()
{
    // The animation's value is ignored here; the signal only tells the view to read the progress
    // again.
    m_entryAnimation.start(RegisterScreenTimings::entry, [this](double) { emit entryProgressChanged(); });
}

void RegisterScreenState::leftWindow() { m_countdown.cancel(); }

void RegisterScreenState::setMode(SignupMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void RegisterScreenState::selectMode(const QString &mode)
{
    // Any word other than "email" selects the username mode.
    const SignupMode wanted = mode == QLatin1String("email") ? SignupMode::email : SignupMode::username;
    // Returning before the feedback keeps a tap on the mode already selected silent.
    if (wanted == m_mode)
        return;
    selectionFeedback();
    setMode(wanted);
}

void RegisterScreenState::setCodeError(const QString &text)
{
    if (text == m_codeError)
        return;
    m_codeError = text;
    emit errorsChanged();
}

// Fills in all field errors before deciding, so the form can mark every bad field in one go. The
// age and terms confirmations are looked at only when the fields pass, and they are reported one
// at a time as messages.
bool RegisterScreenState::validateForSubmit()
{
    const AppLocalizations *t = texts();
    if (m_mode == SignupMode::username) {
        m_usernameError = registerUsernameError(m_username, t);
        // The error of the mode not in use must go: the joint test below would otherwise refuse
        // the form for a field that no longer counts.
        m_emailError.clear();
    } else {
        m_emailError = registerEmailError(m_email, t);
        m_usernameError.clear();
    }
    m_passwordError = registerPasswordError(m_password, t);
    m_confirmPasswordError = registerConfirmationError(m_confirmPassword, m_password, t);
    emit errorsChanged();
    if (!m_usernameError.isEmpty() || !m_emailError.isEmpty() || !m_passwordError.isEmpty() || !m_confirmPasswordError.isEmpty())
        return false;
    if (!m_ageConfirmed) {
        QevMessenger::error(this, t ? t->confirmAgeRequired() : QString());
        return false;
    }
    if (!m_termsAccepted) {
        QevMessenger::error(this, t ? t->acceptTermsRequired() : QString());
        return false;
    }
    return true;
}

std::optional<QString> RegisterScreenState::referrer() const
{
    // A code of nothing but spaces counts as no referrer, so it is passed on as absent and not as
    // an empty text.
    const QString code = m_referralCode.trimmed();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

QString RegisterScreenState::refusalText(const std::optional<QString> &message) const
{
    const AppLocalizations *t = texts();
    const QString text = message.value_or(QString());
    // The refusal is recognised by its wording, whatever the case: "Username Already Taken"
    // becomes the translated text, while another non-empty message is shown as the server sent it.
    if (text.toLower().contains(QLatin1String("already taken")))
        return t ? t->usernameTaken() : text;
    return orFallback(message, t ? t->registrationFailed() : QStringLiteral("Registration failed"));
}

void RegisterScreenState::submitTapped()
{
    // Both modes share this throttle key, so changing the mode between two taps does not get past
    // it.
    if (!TapThrottle::allow(QStringLiteral("register_continue_button")))
        return;
    if (m_mode == SignupMode::username)
        fireAndForget(registerWithUsername(), kRegisterTag);
    else
        fireAndForget(sendEmailCode(), kRegisterTag);
}

QCoro::Task<void> RegisterScreenState::registerWithUsername()
{
    if (!validateForSubmit())
        co_return;
    const AppLocalizations *t = texts();
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t ? t->serviceUnavailable() : QString());
        co_return;
    }
    QPointer<RegisterScreenState> self(this);
    // Email and verification code are left out here; verifyAndRegister makes the same call with
    // them and without a username.
    auto call = provider->registerAccount(std::nullopt, m_password, std::nullopt, referrer(), m_username.trimmed());
    const bool ok = co_await call;
    // The pointer must be tested first, because live() may be called only while the screen still
    // exists.
    if (!self || !self->live())
        co_return;
    if (!ok) {
        // The provider may have gone during the wait too; refusalText then falls back to the
        // general failure text.
        QevMessenger::error(this, refusalText(provider ? provider->errorMessage() : std::nullopt));
        co_return;
    }
    auto finish = finishRegistration();
    co_await finish;
}

QCoro::Task<void> RegisterScreenState::sendEmailCode()
{
    if (!validateForSubmit())
        co_return;
    const AppLocalizations *t = texts();
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t ? t->serviceUnavailable() : QString());
        co_return;
    }
    // Fetched before the wait, so the code after it does not depend on the t pointer.
    const QString failure = t ? t->registrationFailed() : QString();
    QPointer<RegisterScreenState> self(this);
    auto call = provider->sendRegistrationCode(m_email.trimmed(), m_password);
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (!ok) {
        QevMessenger::error(this, orFallback(provider ? provider->errorMessage() : std::nullopt, failure));
        co_return;
    }
    // The first code does not start the countdown: the resend link is there at once.
    // A new code is typed from the first box, also when the form came back before the step had
    // slid out (the slide-out that drops the old digits was cut short).
    if (m_codeInput)
        m_codeInput->clear();
    // Set before the signals, so that whatever reads the state in response already sees the code
    // step.
    m_showingCodeStep = true;
    m_codeError.clear();
    emit errorsChanged();
    emit viewChanged();
    m_stepAnimation.start(RegisterScreenTimings::codeStepSlide, [this](double v) {
        m_stepProgress = v;
        emit stepProgressChanged();
    });
    // closeCodeStep cancels this timer, so going back early does not pull the focus into a step
    // that is sliding out. The input is looked up only when the timer fires and may be missing
    // then.
    m_focusTimer.start(RegisterScreenTimings::focusDelay, [this] {
        if (!live() || !m_codeInput)
            return;
        m_codeInput->focusFirstEmpty(); // digits typed meanwhile stay where they went
        emit focusCodeRequested();
    });
}

void RegisterScreenState::verifyTapped()
{
    if (TapThrottle::allow(QStringLiteral("verify_code_button")))
        fireAndForget(submitCode(), kRegisterTag);
}

// A fully typed code submits itself by the same route as the verify button.
void RegisterScreenState::codeCompleted() { fireAndForget(submitCode(), kRegisterTag); }

void RegisterScreenState::codeEdited()
{
    if (!m_codeError.isEmpty())
        setCodeError(QString());
}

QCoro::Task<void> RegisterScreenState::submitCode()
{
    // A short code is refused here with an error at the input, without a call to the server.
    if (enteredCode().size() != VerificationCodeInputState::kLength) {
        const AppLocalizations *t = texts();
        setCodeError(t ? t->enterVerificationCode() : QStringLiteral("Enter verification code"));
        co_return;
    }
    auto verify = verifyAndRegister();
    co_await verify;
}

QCoro::Task<void> RegisterScreenState::verifyAndRegister()
{
    const AppLocalizations *t = texts();
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t ? t->serviceUnavailable() : QString());
        co_return;
    }
    const QString failure = t ? t->registrationFailed() : QString();
    const QString invalid = t ? t->invalidVerificationCode() : QString();
    QPointer<RegisterScreenState> self(this);
    // The code is read before the wait, so edits made while the call runs do not change what was
    // sent.
    auto call = provider->registerAccount(m_email.trimmed(), m_password, enteredCode(), referrer());
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (!ok) {
        const std::optional<QString> message = provider ? provider->errorMessage() : std::nullopt;
        const QString lower = message.value_or(QString()).toLower();
        // The server's wording decides where the error appears. "Invalid code" marks the code
        // input and shows the translated text, while "Network error" appears only as a message and
        // leaves the input unmarked.
        if (lower.contains(QLatin1String("verification")) || lower.contains(QLatin1String("invalid"))) {
            setCodeError(invalid);
            QevMessenger::error(this, invalid);
        } else {
            QevMessenger::error(this, orFallback(message, failure));
        }
        co_return;
    }
    auto finish = finishRegistration();
    co_await finish;
}

// The common end of both paths. It shows the success message, pauses, and then navigates; if the
// page goes away during the pause, the navigation is dropped.
QCoro::Task<void> RegisterScreenState::finishRegistration()
{
    const AppLocalizations *t = texts();
    QevMessenger::success(this, t ? t->registrationSuccessful() : QString());
    warnUnlessSignInRemembered(account(), this, t);
    QPointer<RegisterScreenState> self(this);
    auto pause = Clock::instance().sleepFor(RegisterScreenTimings::pauseBeforeLeaving);
    co_await pause;
    if (!self || !self->live())
        co_return;
    // Sent before the router moves, while the page is still in place to react.
    emit leaving();
    AppRouter &router = AppRouter::instance();
    // A purchase flow gets its page back with true as the result. The depth test makes sure there
    // is a page below to return to; otherwise the dashboard opens.
    if (m_fromPurchase && router.depth() > 1) {
        router.pop(true);
        co_return;
    }
    router.go(QStringLiteral("/dashboard"));
}

void RegisterScreenState::resendTapped()
{
    // Taps do nothing while the countdown runs. After the first code it has not been started, so
    // resendCode's throttle is then the only limit.
    if (m_countdown.seconds() > 0)
        return;
    fireAndForget(resendCode(), kRegisterTag);
}

QCoro::Task<void> RegisterScreenState::resendCode()
{
    if (!TapThrottle::allow(QStringLiteral("resend_code_button"), RegisterScreenTimings::resendThrottle))
        co_return;
    tapFeedback();
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    const QString failure = t ? t->registrationFailed() : QString();
    const QString sent = t ? t->verificationCodeSent() : QString();
    QPointer<RegisterScreenState> self(this);
    auto call = provider->sendRegistrationCode(m_email.trimmed(), m_password);
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (!ok) {
        QevMessenger::error(this, orFallback(provider ? provider->errorMessage() : std::nullopt, failure));
        co_return;
    }
    // The wait begins only after the server accepted the request, so a failed resend can be tried
    // again as soon as the throttle allows it.
    startResendCountdown();
    QevMessenger::info(this, sent);
}

void RegisterScreenState::startResendCountdown()
{
    m_countdown.start(RegisterScreenTimings::resendWaitSeconds, [this] { emit resendCountdownChanged(); });
}

void RegisterScreenState::termsTapped() { fireAndForget(openUserAgreement(), kRegisterTag); }

void RegisterScreenState::privacyTapped() { fireAndForget(openPrivacyPolicy(), kRegisterTag); }

QCoro::Task<void> RegisterScreenState::openUserAgreement()
{
    auto show = showLegalDocument(true);
    co_await show;
}

QCoro::Task<void> RegisterScreenState::openPrivacyPolicy()
{
    auto show = showLegalDocument(false);
    co_await show;
}

// Asks the server first; the holder falls back on its stored copy, and without a holder the
// local store's copy is all there is.
QCoro::Task<void> RegisterScreenState::showLegalDocument(bool terms)
{
    tapFeedback();
    QPointer<RegisterScreenState> self(this);
    QPointer<ApiProvider> provider = account();
    // Looked up before the wait, because the lookup needs the screen, and held weakly because the
    // store may go away meanwhile.
    QPointer<LocalStore> store = qobject_cast<LocalStore *>(lookupLocalStore(this));
    Json document(nullptr);
    if (provider) {
        // A failed sync is logged and not passed on, so the stored copy below still gets its
        // chance.
        try {
            auto sync = provider->noticesHolder().syncLegalDocuments();
            const Json documents = co_await sync;
            document = firstCompleteDocument(documents);
        } catch (const std::exception &e) {
            devLog(lcAccount(),
                   QStringLiteral("Failed to synchronize legal document for display: ") + QString::fromUtf8(e.what()));
        }
        if (!self)
            co_return;
    }
    // Also reached when the server answered without a complete document, not just after a failure.
    if (document.is_null() && store) {
        const std::optional<Json> stored = store->loadLegalDocuments();
        document = firstCompleteDocument(stored.value_or(Json(nullptr)));
    }
    if (!self || !self->live())
        co_return;
    const AppLocalizations *t = texts();
    const char *key = terms ? "user_agreement" : "privacy_policy";
    QString body;
    // The key is tested before it is read. A missing key, a value that is not text or a blank text
    // leaves body empty, and the dialog then shows the service message instead.
    if (document.is_object() && document.contains(key) && document[key].is_string())
        body = QString::fromStdString(document[key].get<std::string>()).trimmed();
    AppDialogOptions options;
    options.title = terms ? (t ? t->termsOfUse() : QString()) : (t ? t->privacyPolicy() : QString());
    options.icon = 0xe873; // description
    options.message = body.isEmpty() ? (t ? t->serviceUnavailable() : QString()) : body;
    auto dialog = showAppDialog(this, options);
    co_await dialog;
}

void RegisterScreenState::closeCodeStep()
{
    // The slide starts from the current position, so closing during the slide-in does not jump.
    // From 0.6, halfway through (v = 0.5) the progress is 0.6 * 0.5 = 0.3.
    const qreal from = m_stepProgress;
    m_focusTimer.cancel();
    // This is the animation that also slides the step in. m_showingCodeStep stays true until it
    // finishes, so another back() in the meantime starts the slide again from where it is and does
    // not leave the page.
    m_stepAnimation.start(
        RegisterScreenTimings::codeStepSlide,
        [this, from](double v) {
            m_stepProgress = from * (1 - v);
            emit stepProgressChanged();
        },
        [this] {
            // The form keeps its text and the countdown keeps running.
            m_showingCodeStep = false;
            // The error and the digits are dropped only at the end of the slide, so they stay
            // visible while the step moves out.
            m_codeError.clear();
            if (m_codeInput)
                m_codeInput->clear();
            emit errorsChanged();
            emit viewChanged();
        });
}

// Goes back one level at a time: from the code step to the form, and from the form off the page.
void RegisterScreenState::back()
{
    if (m_showingCodeStep) {
        closeCodeStep();
        return;
    }
    AppRouter &router = AppRouter::instance();
    if (m_fromPurchase && router.depth() > 1) {
        // false tells the purchase flow that no registration took place, in contrast to the true
        // from finishRegistration.
        router.pop(false);
        return;
    }
    router.go(QStringLiteral("/profile"));
}

void RegisterScreenState::signInTapped()
{
    tapFeedback();
    emit leaving();
    AppRouter &router = AppRouter::instance();
    const auto &pages = router.stack();
    // The size test comes first, since size() - 2 is a valid index only with two or more pages.
    // With /profile, /login, /register, index 1 is /login and one pop reaches it; with /profile,
    // /register the sign-in page has to be opened instead.
    const bool loginBelow = pages.size() > 1 && pages[pages.size() - 2].location.path == QLatin1String("/login");
    if (loginBelow) {
        router.pop();
        return;
    }
    // No sign-in screen below (a guest who came from the profile or the dashboard): the sign-in
    // screen takes this one's place, so going back from it returns where the user came from.
    if (router.pop())
        fireAndForget(router.push(QStringLiteral("/login")), QStringLiteral("[Register] "));
    else
        router.go(QStringLiteral("/login"));
}

} // namespace tv
