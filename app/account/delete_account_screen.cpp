/*
 * Drives the account page from its summary through the deletion steps. The view's taps enter
 * through plain methods, which start coroutines with fireAndForget; these call the account
 * provider, wait, and then update the view by signals and banners. Page and provider are held in
 * QPointers because either may be gone after a wait. While m_endingSession is set, a sign-out is
 * this page's own doing and leaveWhenSignedOut() stays quiet; it must be set before the request
 * that ends the session.
 */
#include "account/delete_account_screen.h"

#include <QClipboard>
#include <QGuiApplication>

#include "account/account_display.h"
#include "core/async.h"
#include "core/json.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "plans/store_purchase_client.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/kit/verification_code.h"
#include "shell/nav/app_router.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"

namespace tv {
namespace {

const QString kDeleteAccountTag = QStringLiteral("[DeleteAccount] ");

QString messageOf(const Json &reply)
{
    // A message that is missing or not a string gives an empty text, which callers replace with
    // their general failure text.
    if (reply.is_object() && reply.value("message", Json()).is_string())
        return QString::fromStdString(reply["message"].get<std::string>());
    return QString();
}

// The deletion's line for support: the store purchases of the account not credited yet, which
// stay in the held file.
void logDeletion(const QString &accountId, const QStringList &held)
{
    if (held.isEmpty())
        return;
    devLog(lcAccount(),
           kDeleteAccountTag
               + QStringLiteral("account %1 deleted with App Store purchases not credited, kept for support: %2")
                     .arg(accountId, held.join(QStringLiteral(", "))));
}

} // namespace

DeleteAccountScreenState::DeleteAccountScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/user"), area::Session | area::Busy | area::Membership | area::Referral | area::Texts,
                       parent)
{
    // An account change can both end the session and alter the list of held purchases, so it
    // drives both.
    connect(this, &AccountPageState::accountChanged, this, &DeleteAccountScreenState::leaveWhenSignedOut);
    connect(this, &AccountPageState::accountChanged, this, &DeleteAccountScreenState::heldPurchasesChanged);
}

DeleteAccountScreenState::~DeleteAccountScreenState() = default;

void DeleteAccountScreenState::firstShown()
{
    // The signal reports only later changes; a page opened without a session has to be checked
    // here.
    leaveWhenSignedOut();
    emit heldPurchasesChanged();
}

// Queues the move to the login guide rather than navigating inside the change signal. A missing
// provider is not treated as signed out, so the page then stays.
void DeleteAccountScreenState::leaveWhenSignedOut()
{
    const ApiProvider *p = account();
    if (!p || p->isAuthenticated() || m_endingSession || m_guideQueued || !inWindow())
        return;
    // Several changes in a row queue one move only, until the queued call clears the flag.
    m_guideQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_guideQueued = false;
            const ApiProvider *holder = account();
            // Checked again because the session may have come back, or this page's own deletion
            // may have begun, while the call was queued. If the page is destroyed first, Qt drops
            // the call.
            if (!holder || holder->isAuthenticated() || m_endingSession || !live())
                return;
            emit leaving();
            AppRouter::instance().go(QStringLiteral("/profile?showLoginGuide=true"));
        },
        Qt::QueuedConnection);
}

void DeleteAccountScreenState::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged();
}

QObject *DeleteAccountScreenState::codeInputObject() const { return m_codeInput.data(); }

void DeleteAccountScreenState::setCodeInput(QObject *input)
{
    if (holdCodeInput(m_codeInput, input))
        emit codeInputChanged();
}

QString DeleteAccountScreenState::accountState() const
{
    const ApiProvider *p = account();
    // Kept apart from "signedOut": without a provider nothing is known about the session.
    if (!p)
        return QStringLiteral("unavailable");
    return p->isAuthenticated() ? QStringLiteral("signedIn") : QStringLiteral("signedOut");
}

bool DeleteAccountScreenState::isGuest() const
{
    const ApiProvider *p = account();
    return p && p->isGuest();
}

bool DeleteAccountScreenState::isUsernameAccount() const
{
    const ApiProvider *p = account();
    return p && p->isUsernameAccount();
}

QString DeleteAccountScreenState::shownName() const
{
    const ApiProvider *p = account();
    if (!p)
        return QString();
    if (p->isGuest())
        return texts() ? texts()->guest() : QStringLiteral("Guest");
    return p->displayName();
}

QString DeleteAccountScreenState::avatarLetter() const
{
    const QString name = shownName();
    // The letter follows the shown name, so a guest gets the first letter of the translated word,
    // "G" in English.
    return name.isEmpty() ? QStringLiteral("U") : name.left(1).toUpper();
}

QString DeleteAccountScreenState::loginLabel() const { return accountLoginLabel(account(), texts()); }

QString DeleteAccountScreenState::loginValue() const { return accountLoginValue(account(), texts()); }

QString DeleteAccountScreenState::shownUserId() const
{
    const ApiProvider *p = account();
    return p ? maskAccountId(p->userId()) : QString();
}

QString DeleteAccountScreenState::registrationText() const
{
    const ApiProvider *p = account();
    return registrationDateText(p ? p->registrationDate() : std::nullopt);
}

QString DeleteAccountScreenState::referralCode() const
{
    const ApiProvider *p = account();
    return p ? p->walletHolder().referralCode() : QString();
}

namespace {

// The membership's status word while its expiry lies ahead; empty without one or once it passed.
QString runningStatus(const ApiProvider *p)
{
    // The order matters: the optional membership is tested before it is dereferenced, and its JSON
    // type before a field is read.
    if (!p || !p->membershipHolder().membership() || !p->membershipHolder().membership()->is_object()
        || p->membershipHolder().isMembershipExpired())
        return {};
    const Json status = p->membershipHolder().membership()->value("status", Json());
    // A status of another JSON type counts as none, since get<std::string>() would throw on it.
    return status.is_string() ? QString::fromStdString(status.get<std::string>()) : QString();
}

} // namespace

bool DeleteAccountScreenState::activeMembership() const { return runningStatus(account()) == QLatin1String("active"); }

bool DeleteAccountScreenState::membershipRunning() const
{
    const QString status = runningStatus(account());
    return status == QLatin1String("active") || status == QLatin1String("trial");
}

// A trial runs until its expiry as a membership does: the word says which it is, and only the
// expiry makes either expired.
QString DeleteAccountScreenState::membershipStatus() const
{
    const AppLocalizations *t = texts();
    const QString status = runningStatus(account());
    if (status == QLatin1String("active"))
        return t ? t->active() : QStringLiteral("Active");
    if (status == QLatin1String("trial"))
        return t ? t->trial() : QStringLiteral("Trial");
    // Also reached by an unexpired membership whose status is neither word.
    return t ? t->expired() : QStringLiteral("Expired");
}

QString DeleteAccountScreenState::email() const
{
    const ApiProvider *p = account();
    return p ? p->email().value_or(QString()) : QString();
}

QStringList DeleteAccountScreenState::heldPurchaseTexts() const
{
    const ApiProvider *p = account();
    const AppLocalizations *t = texts();
    QStringList out;
    // Needs the translated texts as well, as these messages have no English fallback.
    if (!p || !p->isAuthenticated() || !t)
        return out;
    for (const QString &order : AppleIAP::instance().heldOrders(p->userId()))
        out << t->heldStorePurchaseBeforeDeletion(order);
    return out;
}

QStringList DeleteAccountScreenState::heldPurchases() const
{
    const ApiProvider *p = account();
    QStringList out;
    // Signed out, the list is empty, so a caller that wants it for the log has to read it before
    // the deletion.
    if (!p || !p->isAuthenticated())
        return out;
    AppleIAP &iap = AppleIAP::instance();
    // An order without a transaction yet reads "A17 (transaction running)".
    for (const QString &order : iap.heldOrders(p->userId()))
        out << QStringLiteral("%1 (transaction %2)").arg(order, iap.heldTransaction(order).value_or(QStringLiteral("running")));
    return out;
}

QString DeleteAccountScreenState::failureText() const
{
    return texts() ? texts()->accountDeletionFailed() : QStringLiteral("Account deletion failed");
}

void DeleteAccountScreenState::playStep(bool forward, std::function<void()> done)
{
    // The start value is fixed here because m_stepProgress changes on every tick. Going back from
    // 0.6, a tick with v = 0.5 gives 0.6 * 0.5 = 0.3, so an interrupted step returns from where it
    // stood without a jump.
    const qreal from = forward ? 0 : m_stepProgress;
    m_stepAnimation.start(
        DeleteAccountTimings::step,
        [this, forward, from](double v) {
            m_stepProgress = forward ? v : from * (1 - v);
            emit stepProgressChanged();
        },
        std::move(done));
}

void DeleteAccountScreenState::deleteTapped() { fireAndForget(startDeletion(isGuest()), kDeleteAccountTag); }

QCoro::Task<void> DeleteAccountScreenState::startDeletion(bool guest)
{
    tapFeedback();
    // Other accounts only open the password step here; nothing is sent until they continue.
    if (!guest) {
        m_showingSteps = true;
        emit viewChanged();
        emit heldPurchasesChanged();
        playStep(true);
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    QPointer<DeleteAccountScreenState> self(this);
    // Set before the logout: the account change it causes would otherwise lead to the login guide
    // instead of the plain profile.
    m_endingSession = true;
    auto logout = provider->logout(true);
    co_await logout;
    // The page may have been destroyed during the wait, so self is tested before anything is
    // called on it.
    if (self && self->live()) {
        emit self->leaving();
        AppRouter::instance().go(QStringLiteral("/profile"));
    }
}

void DeleteAccountScreenState::copyUserId()
{
    const ApiProvider *p = account();
    // Copies the full identifier, not the masked one on the page.
    fireAndForget(copyValue(p ? p->userId() : QString(), texts() ? texts()->uidCopied() : QString()), kDeleteAccountTag);
}

void DeleteAccountScreenState::copyReferralCode()
{
    fireAndForget(copyValue(referralCode(), texts() ? texts()->codeCopied() : QString()), kDeleteAccountTag);
}

QCoro::Task<void> DeleteAccountScreenState::copyValue(QString text, QString message)
{
    tapFeedback();
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    if (live())
        QevMessenger::success(this, message);
    // With nothing to await, this statement is what makes the function a coroutine.
    co_return;
}

void DeleteAccountScreenState::continueTapped()
{
    const ApiProvider *p = account();
    // These checks come before the throttle, so a tap refused here is not counted by it.
    if (!p || p->isLoading() || m_password.isEmpty())
        return;
    if (TapThrottle::allow(QStringLiteral("delete_account_continue")))
        fireAndForget(continueDeletion(), kDeleteAccountTag);
}

// Takes the password step further: a user-name account is deleted at once, any other is sent a
// code and moves to the code step.
QCoro::Task<void> DeleteAccountScreenState::continueDeletion()
{
    const AppLocalizations *t = texts();
    if (m_password.isEmpty()) {
        QevMessenger::error(this, t ? t->enterYourPassword() : QString());
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    QPointer<DeleteAccountScreenState> self(this);
    // The texts are copied before the waits, so nothing has to be read through the page or the
    // texts pointer afterwards.
    const QString failed = failureText();
    if (provider->isUsernameAccount()) {
        const QString deleted = t ? t->accountDeleted() : QString();
        const QString accountId = provider->userId();
        // Identifier and purchases are read while the session still exists; after the deletion
        // heldPurchases() would return nothing.
        const QStringList held = heldPurchases();
        m_endingSession = true;
        auto call = provider->deleteUsernameAccount(m_password);
        const bool ok = co_await call;
        // Comes before the page checks so that the support line is written even when the page was
        // closed meanwhile.
        if (ok)
            logDeletion(accountId, held);
        if (!self)
            co_return;
        // Comes before the live() check, so the flag is cleared also on a page that is no longer
        // live.
        if (!ok)
            sessionKept();
        if (!self->live())
            co_return;
        if (!ok) {
            // The provider may be gone after the wait; then, or with an empty message, the general
            // text is shown.
            const auto message = provider ? provider->errorMessage() : std::nullopt;
            QevMessenger::error(this, message && !message->isEmpty() ? *message : failed);
            co_return;
        }
        auto leave = leaveAfterDeletion(deleted);
        co_await leave;
        co_return;
    }
    // Sending the code does not end the session, so m_endingSession stays false and a sign-out
    // during this wait still leads to the login guide.
    auto call = provider->sendAccountDeletionCode(m_password);
    const Json result = co_await call;
    if (!self || !self->live())
        co_return;
    // Only the JSON boolean true passes; 1 or "true" counts as a failure.
    if (!(result.is_object() && result.value("success", Json()) == Json(true))) {
        const QString message = messageOf(result);
        QevMessenger::error(this, message.isEmpty() ? failed : message);
        co_return;
    }
    m_showingCodeStep = true;
    m_codeError.clear();
    emit viewChanged();
    playStep(true);
    // Fires 300 ms into the 600 ms step. The input is looked up when the timer fires, since the
    // view may set or replace it until then.
    m_focusTimer.start(DeleteAccountTimings::focusCode, [self] {
        if (self && self->live() && self->m_codeInput)
            self->m_codeInput->focusFirstEmpty(); // digits typed meanwhile stay where they went
    });
}

void DeleteAccountScreenState::sessionKept()
{
    // Cleared first, because leaveWhenSignedOut() returns at once while it is set.
    m_endingSession = false;
    // The session may have ended some other way while the request ran.
    leaveWhenSignedOut();
}

// Runs with m_endingSession still set, so the ended session does not open the login guide during
// the 500 ms pause.
QCoro::Task<void> DeleteAccountScreenState::leaveAfterDeletion(QString message)
{
    QevMessenger::success(this, message);
    QPointer<DeleteAccountScreenState> self(this);
    auto pause = Clock::instance().sleepFor(DeleteAccountTimings::pauseAfterDeletion);
    co_await pause;
    if (self && self->live()) {
        emit self->leaving();
        AppRouter::instance().go(QStringLiteral("/profile"));
    }
}

void DeleteAccountScreenState::resendTapped() { fireAndForget(resendDeletionCode(), kDeleteAccountTag); }

QCoro::Task<void> DeleteAccountScreenState::resendDeletionCode()
{
    // Taps during the countdown end here, before they reach the throttle.
    if (m_resendCountdown > 0)
        co_return;
    if (!TapThrottle::allow(QStringLiteral("resend_delete_code_button"), Millis(1000)))
        co_return;
    tapFeedback();
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    const QString sent = t ? t->verificationCodeSent() : QString();
    const QString failed = failureText();
    QPointer<DeleteAccountScreenState> self(this);
    auto call = provider->sendAccountDeletionCode(m_password);
    const Json result = co_await call;
    if (!self || !self->live())
        co_return;
    if (result.is_object() && result.value("success", Json()) == Json(true)) {
        // Starts only after a success, so a failed resend can be tried again without waiting out
        // the 60 seconds.
        startResendCountdown();
        QevMessenger::info(this, sent);
        co_return;
    }
    const QString message = messageOf(result);
    QevMessenger::error(this, message.isEmpty() ? failed : message);
}

void DeleteAccountScreenState::startResendCountdown()
{
    m_resendCountdown = DeleteAccountTimings::resendSeconds;
    emit viewChanged();
    QPointer<DeleteAccountScreenState> self(this);
    m_resendTimer.start(
        Millis(1000),
        [self] {
            if (!self)
                return;
            // Sixty ticks bring the count from 60 to 0; the next tick finds 0 and stops the timer
            // without another signal.
            if (self->m_resendCountdown <= 0) {
                self->m_resendTimer.cancel();
                return;
            }
            --self->m_resendCountdown;
            emit self->viewChanged();
        },
        true);
}

void DeleteAccountScreenState::verifyTapped()
{
    const ApiProvider *p = account();
    // A missing account passes on to verifyAndDelete(), which handles it.
    if (p && p->isLoading())
        return;
    if (TapThrottle::allow(QStringLiteral("delete_account_verify")))
        fireAndForget(verifyAndDelete(), kDeleteAccountTag);
}

// Not throttled; the test at the start of verifyAndDelete() holds back repeats.
void DeleteAccountScreenState::codeCompleted() { fireAndForget(verifyAndDelete(), kDeleteAccountTag); }

void DeleteAccountScreenState::codeEdited()
{
    // Any edit takes back the error of the last try; without one, the view is spared a needless
    // update.
    if (m_codeError.isEmpty())
        return;
    m_codeError.clear();
    emit viewChanged();
}

QCoro::Task<void> DeleteAccountScreenState::verifyAndDelete()
{
    // A completed code arrives again when its last digit is typed again: one deletion at a time.
    const ApiProvider *busy = account();
    // The flag is set below with no wait in between, so a second call sees it. After a success it
    // stays set, which also blocks a new deletion during the closing pause.
    if (m_endingSession || (busy && busy->isLoading()))
        co_return;
    const AppLocalizations *t = texts();
    const QString code = m_codeInput ? m_codeInput->code() : QString();
    // A missing input gives an empty code and so the same message as an incomplete one.
    if (code.size() != VerificationCodeInputState::kLength) {
        m_codeError = t ? t->enterVerificationCode() : QString();
        emit viewChanged();
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const QString failed = failureText();
    const QString deleted = t ? t->accountDeleted() : QString();
    const QString invalid = t ? t->invalidVerificationCode() : QString();
    QPointer<DeleteAccountScreenState> self(this);
    const QString accountId = provider->userId();
    const QStringList held = heldPurchases();
    // Set before the request, so that the sign-out a success brings is not taken for a foreign
    // one; sessionKept() clears it after a failure.
    m_endingSession = true;
    auto call = provider->deleteAccount(m_password, code);
    const bool ok = co_await call;
    if (ok)
        logDeletion(accountId, held);
    if (!self)
        co_return;
    if (!ok)
        sessionKept();
    if (!self->live())
        co_return;
    if (ok) {
        auto leave = leaveAfterDeletion(deleted);
        co_await leave;
        co_return;
    }
    const QString message = provider ? provider->errorMessage().value_or(QString()) : QString();
    const QString lower = message.toLower();
    // The cause is recognised by words in the lower-cased message: "Verification failed" marks the
    // code field. The banner below appears either way.
    if (lower.contains(QLatin1String("verification")) || lower.contains(QLatin1String("invalid"))
        || lower.contains(QLatin1String("code"))) {
        m_codeError = invalid;
        emit viewChanged();
    }
    QevMessenger::error(this, message.isEmpty() ? failed : message);
}

void DeleteAccountScreenState::clearCodeInput()
{
    if (!m_codeInput)
        return;
    for (int i = 0; i < VerificationCodeInputState::kLength; ++i)
        m_codeInput->boxEdited(i, QString());
    // Focus is set after all boxes are emptied, so it ends in the first one whatever the edits did
    // to it.
    m_codeInput->focusBox(0);
}

// Goes back one level at a time: code step to password step, password step to summary, summary to
// the previous page.
void DeleteAccountScreenState::back()
{
    if (!m_showingSteps) {
        emit leaving();
        AppRouter::instance().pop();
        return;
    }
    if (!m_showingCodeStep) {
        m_showingSteps = false;
        // Empties the stored password, while the signal after it has the view empty its field, so
        // neither keeps it for the next visit to the steps.
        setPassword(QString());
        emit passwordCleared();
        emit viewChanged();
        playStep(false);
        return;
    }
    // Back to the password step; the typed password stays for a second try.
    QPointer<DeleteAccountScreenState> self(this);
    // The step first runs back to 0 and only then switches its content, so the code step stays in
    // place until the animation is done; the password step then plays forward.
    playStep(false, [self] {
        if (!self)
            return;
        self->m_showingCodeStep = false;
        self->m_codeError.clear();
        self->clearCodeInput();
        emit self->viewChanged();
        self->playStep(true);
    });
}

} // namespace tv
