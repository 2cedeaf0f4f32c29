// The account holder's sign-in half: login, registration, guest account, password reset,
// account deletion, the authentication check and the authenticated data load.
#include "session/api_provider.h"

#include "backend/api_client.h"
#include "backend/api_result.h"
#include "backend/discovery_types.h"
#include "core/log.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/catalogue_holder.h"
#include "session/local_store.h"
#include "session/notices_holder.h"
#include "session/membership_holder.h"

namespace tv {

using namespace provider_support;

namespace {

// Looks the text up by the reason's numeric value, so the table must hold its texts in the order
// of DiscoveryFailureReason, with one for each reason. With no failure on record the text for the
// unknown reason is used.
QString outageText(const LoginErrorTexts &texts, const std::optional<DiscoveryFailure> &failure)
{
    const auto reason = failure ? failure->reason : DiscoveryFailureReason::unknown;
    return texts[static_cast<std::size_t>(reason)];
}

} // namespace

// The loading callbacks guard the holder, which may be gone by the time the call ends.
std::function<void(bool)> ApiProvider::loadingCallback(void (ApiProvider::*set)(bool))
{
    QPointer<ApiProvider> self(this);
    return [self, set](bool value) {
        if (self)
            (self.data()->*set)(value);
    };
}

std::function<void(bool)> ApiProvider::loadingClearingError() { return loadingCallback(&ApiProvider::setLoadingClearingError); }

std::function<void(bool)> ApiProvider::loadingOnly() { return loadingCallback(&ApiProvider::setLoadingOnly); }

// Signs in with an identifier and password. Without an endpoint it stops before the tunnel or the
// loading flag is touched and just sets a message. Otherwise runSignInStep() frames the exchange
// and loginCall() is its body. The lambda hands its captures to a static coroutine that takes them
// by value, so that coroutine does not depend on the lambda's lifetime.
QCoro::Task<bool> ApiProvider::login(QString identifier, QString password, std::optional<QString> failureText,
                                     std::optional<QString> discoveringText, LoginErrorTexts outageTexts,
                                     std::optional<QString> profileFailedText)
{
    QPointer<ApiProvider> self(this);
    ApiClient &client = m_service.client();
    if (!client.hasEndpoint()) {
        // While discovery still runs the caller's discovering text is shown. An absent one leaves
        // the message empty rather than claiming an outage. Once discovery has stopped, the
        // client's last failure picks the text.
        m_errorMessage = client.isDiscovering() ? discoveringText : std::optional(outageText(outageTexts, client.lastFailure()));
        announceBusy();
        co_return false;
    }
    auto step = runSignInStep(false, [self, identifier, password, failureText, outageTexts, profileFailedText] {
        return loginCall(self, identifier, password, failureText, outageTexts, profileFailedText);
    });
    co_return co_await step;
}

// The frame shared by login, the registration code request and the registration. The order
// matters: the tunnel stop is awaited first, then the device descriptor is adopted, and then the
// call runs under the loading flag. The call reports its own refusals by setting m_errorMessage
// and returning false.
QCoro::Task<bool> ApiProvider::runSignInStep(bool fallbackToCollected, std::function<QCoro::Task<bool>()> call)
{
    QPointer<ApiProvider> self(this);
    auto stop = stopTunnelForAuth();
    co_await stop;
    // The holder can be destroyed during any await, so members may be touched again only after
    // this test. The same test follows the other awaits that go on to use the holder.
    if (!self)
        co_return false;
    adoptStoreDescriptor(fallbackToCollected);
    auto run = runApiCallWithLoading(std::move(call), nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    // Covers a call that failed as a whole. A call that ran and returned false has already set its
    // message, and overwriting it here would lose the more exact text.
    if (!result.isSuccess())
        m_errorMessage = result.errorMessage();
    // Both announcements are made on failure too, so that listeners see the new message and the
    // end of the loading state.
    announceSession();
    announceBusy();
    // A result that carries no value counts as not signed in.
    co_return result.value().value_or(false);
}

// Turns the login reply into state. Code 0 clears the recorded outage and loads the account; any
// other code picks one error text and returns false. Static, with a guarded pointer, because it
// may start or resume after the holder is gone.
QCoro::Task<bool> ApiProvider::loginCall(QPointer<ApiProvider> self, QString identifier, QString password,
                                         std::optional<QString> failureText, LoginErrorTexts outageTexts,
                                         std::optional<QString> profileFailedText)
{
    if (!self)
        co_return false;
    ApiService &service = self->m_service;
    auto call = service.login(identifier, password);
    const Json reply = co_await call;
    if (!self)
        co_return false;
    const std::int64_t code = codeOf(reply);
    if (code == 0) {
        // The recorded failure chooses the outage text both here and in login(), so it is dropped
        // as soon as a login gets through.
        service.client().clearLastFailure();
        auto reload = self->reloadSignedIn();
        co_return co_await reload;
    }
    const auto failure = service.client().lastFailure();
    // The first match wins: outage text, then the profile text, then the server's message, then
    // failureText. Codes -1 and 408 count as an outage only when the client recorded a failure.
    // For example, code 408 with the message "Try later" and no recorded failure shows "Try
    // later".
    if ((code == -1 || code == 408) && failure)
        self->m_errorMessage = outageText(outageTexts, failure);
    else if (profileFailedText && reply.value("profile_read_failed", false))
        self->m_errorMessage = profileFailedText;
    else
        self->m_errorMessage = messageOf(reply) ? messageOf(reply) : failureText;
    co_return false;
}

// What a sign-in loads next: the account's data, then its membership. False when this holder went
// before the membership could be asked for.
QCoro::Task<bool> ApiProvider::reloadSignedIn()
{
    QPointer<ApiProvider> self(this);
    auto load = loadAuthData(false);
    co_await load;
    if (!self)
        co_return false;
    // Asked for after loadAuthData(), which applies the membership the service already keeps, so
    // the fresh answer comes last.
    auto membership = m_membership->refreshMembership();
    co_await membership;
    // True says that both steps were run, not that they brought data: neither outcome is looked
    // at. No member is used after the last await, so the holder needs no further test.
    co_return true;
}

// Sends the same request as the registration but without code, referrer or username. The final
// false makes registrationCall() stop once the server has accepted it.
QCoro::Task<bool> ApiProvider::sendRegistrationCode(QString email, QString password)
{
    QPointer<ApiProvider> self(this);
    auto step =
        runSignInStep(true, [self, email, password] { return registrationCall(self, email, password, {}, {}, {}, false); });
    co_return co_await step;
}

// Completes the registration. As with the code request, true is passed for the descriptor
// fallback, where login passes false.
QCoro::Task<bool> ApiProvider::registerAccount(std::optional<QString> email, QString password, std::optional<QString> code,
                                               std::optional<QString> referrer, std::optional<QString> username)
{
    QPointer<ApiProvider> self(this);
    auto step = runSignInStep(true, [self, email, password, code, referrer, username] {
        return registrationCall(self, email, password, code, referrer, username, true);
    });
    co_return co_await step;
}

// One body for the code request (complete = false) and the registration itself.
QCoro::Task<bool> ApiProvider::registrationCall(QPointer<ApiProvider> self, std::optional<QString> email, QString password,
                                                std::optional<QString> code, std::optional<QString> referrer,
                                                std::optional<QString> username, bool complete)
{
    if (!self)
        co_return false;
    auto call = self->m_service.registerAccount(email, password, code, referrer, username);
    const Json reply = co_await call;
    if (!self)
        co_return false;
    // A reply without a numeric code reads as 500, so a malformed reply ends here as a failure and
    // is not taken for an accepted registration.
    if (codeOf(reply) != 0) {
        self->m_errorMessage = messageOr(
            reply, complete ? QStringLiteral("Registration failed") : QStringLiteral("Failed to send verification code"));
        co_return false;
    }
    // For the code request, acceptance is the whole result: nothing is loaded and no bonus is
    // claimed.
    if (!complete)
        co_return true;
    auto load = self->loadAuthData(false);
    co_await load;
    if (!self)
        co_return false;
    // The claims come after the account data is loaded. Their results are not read, so a claim
    // that merely reports a refusal does not turn a finished registration into a failed one.
    auto welcome = self->catalogueHolder().claimBonus(QStringLiteral("welcome_bonus"));
    co_await welcome;
    // The holder is tested again because the welcome claim was awaited. An empty referrer is
    // treated like none and claims nothing.
    if (self && referrer && !referrer->isEmpty()) {
        auto refer = self->catalogueHolder().claimBonus(QStringLiteral("refer_bonus"));
        co_await refer;
    }
    co_return true;
}

// Creates a guest account without involving the user: it bypasses runSignInStep(), raises no
// loading flag and sets no error message itself, so failures are reported through the log and the
// result. Exceptions derived from std::exception end here as false and do not reach the caller.
QCoro::Task<bool> ApiProvider::createGuestAccountSilently()
{
    QPointer<ApiProvider> self(this);
    try {
        if (!m_service.client().hasEndpoint()) {
            devLog(lcSession(), QStringLiteral("[ApiProvider] Cannot create guest account - client not initialized"));
            co_return false;
        }
        // A tunnel that is already started ends the attempt before stopTunnelForAuth() is reached,
        // so the silent path does not interrupt a running connection. Any other tunnel state
        // carries on.
        if (tunnelStatus() == apphost::TunnelStatus::Started) {
            devLog(lcSession(), QStringLiteral("[ApiProvider] Silent guest bootstrap skipped: tunnel is up"));
            co_return false;
        }
        auto stop = stopTunnelForAuth();
        co_await stop;
        if (!self)
            co_return false;
        adoptStoreDescriptor(true);
        auto call = m_service.createGuestAccount();
        const Json reply = co_await call;
        if (!self)
            co_return false;
        // Tested before the code, which is therefore not read for a guarded reply. Standing down
        // counts as success, but no account data is loaded and no session is announced.
        if (reply.value("guarded", false)) {
            devLog(lcSession(), QStringLiteral("[ApiProvider] Silent guest bootstrap stood down"));
            co_return true;
        }
        if (codeOf(reply) != 0) {
            devLog(lcSession(),
                   QStringLiteral("[ApiProvider] Silent guest account creation failed: ") + messageOr(reply, QString()));
            co_return false;
        }
        m_service.client().clearLastFailure();
        auto reload = reloadSignedIn();
        co_await reload;
        // The server has already created the account at this point, so the answer stays true even
        // though nobody is left to announce it.
        if (!self)
            co_return true;
        devLog(lcSession(), QStringLiteral("[ApiProvider] Guest account created silently"));
        announceSession();
        co_return true;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("[ApiProvider] Silent guest account creation error: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// Waits for the token operations queued so far before answering; ApiService::tokenRemembered()
// holds the rule.
QCoro::Task<bool> ApiProvider::sessionRemembered() { return m_service.tokenRemembered(); }

QCoro::Task<Json> ApiProvider::sendPasswordResetCode(QString identifier, QString password)
{
    const Json descriptor = descriptorForCall();
    // The lambda holds a plain pointer and no guard on the holder, so the service must stay alive
    // until the call has run. The descriptor is taken now and travels by value.
    ApiService *service = &m_service;
    auto request = requestCode(
        [service, descriptor, identifier, password] { return service->sendPasswordResetCode(descriptor, identifier, password); });
    co_return co_await request;
}

// A successful reset continues as a sign-in: the account and membership are reloaded, then the
// shop data, and only then is the session announced. Both kinds of failure set a message and share
// the tail of the method.
QCoro::Task<bool> ApiProvider::resetPassword(QString identifier, QString password, QString code)
{
    QPointer<ApiProvider> self(this);
    const Json descriptor = descriptorForCall();
    ApiService *service = &m_service;
    auto run = runApiCallWithLoading([service, descriptor, identifier, password,
                                      code] { return service->resetPassword(descriptor, identifier, password, code); },
                                     nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        m_errorMessage = result.errorMessage();
    } else if (codeOf(*result.value()) == 0) {
        auto reload = reloadSignedIn();
        co_await reload;
        // From here on the password has been changed on the server, so a holder that goes away
        // during the reloads still yields true.
        if (!self)
            co_return true;
        auto shop = m_catalogue->loadShopData();
        co_await shop;
        if (!self)
            co_return true;
        announceSession();
        announceBusy();
        co_return true;
    } else {
        m_errorMessage = messageOr(*result.value(), QStringLiteral("Password reset failed"));
    }
    // Reached by the failed call and by the refused reset alike. The session did not change, so
    // only the busy state and message are announced.
    announceBusy();
    co_return false;
}

namespace {
// Shown when a username account enters the email route, which needs a mailed code.
// deleteUsernameAccount() is the route that takes just the password.
const QString kOneStepText = QStringLiteral("This account was registered with a username and is deleted in one step");
}

// Refuses locally, before any request, when the account has a username login or no email. These
// refusals travel in the returned map and leave m_errorMessage alone, unlike those of
// deleteAccount().
QCoro::Task<Json> ApiProvider::sendAccountDeletionCode(QString password)
{
    if (isUsernameAccount())
        co_return Json{{"success", false}, {"message", fromQString(kOneStepText)}};
    const auto mail = m_user ? textOf(*m_user, "email") : std::nullopt;
    if (!mail || mail->isEmpty())
        co_return Json{{"success", false}, {"message", "User email not found"}};
    const Json descriptor = descriptorForCall();
    ApiService *service = &m_service;
    const QString email = *mail;
    auto request = requestCode(
        [service, descriptor, email, password] { return service->sendAccountDeletionCode(descriptor, email, password); });
    co_return co_await request;
}

// Repeats the checks of sendAccountDeletionCode(), since the user may have changed between the two
// calls. Here the refusals go through setError() because the result is just a bool.
QCoro::Task<bool> ApiProvider::deleteAccount(QString password, QString code)
{
    if (isUsernameAccount()) {
        setError(kOneStepText);
        co_return false;
    }
    const auto mail = m_user ? textOf(*m_user, "email") : std::nullopt;
    if (!mail || mail->isEmpty()) {
        setError(QStringLiteral("User email not found"));
        co_return false;
    }
    ApiService *service = &m_service;
    const Json descriptor = descriptorForCall();
    const QString email = *mail;
    auto finish = finishDeletion(
        [service, descriptor, email, password, code] { return service->deleteAccount(descriptor, email, password, code); });
    co_return co_await finish;
}

// Needs a known username but does not ask isUsernameAccount(). The name is copied into the lambda,
// so a later change of the user map does not affect a running request.
QCoro::Task<bool> ApiProvider::deleteUsernameAccount(QString password)
{
    const auto name = username();
    if (!name || name->isEmpty()) {
        setError(QStringLiteral("Username not found"));
        co_return false;
    }
    ApiService *service = &m_service;
    const Json descriptor = descriptorForCall();
    const QString user = *name;
    auto finish = finishDeletion(
        [service, descriptor, password, user] { return service->deleteUsernameAccount(descriptor, password, user); });
    co_return co_await finish;
}

// Common end of both deletions. Code 0 wipes the holder's account state; a failed call or another
// code keeps the account as it is and sets a message.
QCoro::Task<bool> ApiProvider::finishDeletion(std::function<QCoro::Task<Json>()> call)
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading(std::move(call), nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        m_errorMessage = result.errorMessage();
    } else if (codeOf(*result.value()) == 0) {
        // The deletion signed the service out, which wiped its own pieces.
        wipeAccount(false, true);
        co_return true;
    } else {
        m_errorMessage = messageOr(*result.value(), QStringLiteral("Account deletion failed"));
    }
    announceBusy();
    co_return false;
}

// Runs the check without a loading flag. False covers both "not signed in" and "could not check";
// only the second sets an error, so a caller that must tell them apart has to look at the message.
QCoro::Task<bool> ApiProvider::checkAuth(bool cacheable)
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCall([self, cacheable]() -> QCoro::Task<bool> { return checkAuthCall(self, cacheable); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess())
        setError(result.errorMessage());
    co_return result.value().value_or(false);
}

// Asks the service and, when the session is confirmed, loads the account data before returning.
// The cacheable choice applies to both steps.
QCoro::Task<bool> ApiProvider::checkAuthCall(QPointer<ApiProvider> self, bool cacheable)
{
    if (!self)
        co_return false;
    auto check = self->m_service.checkAuthOnce(cacheable);
    const Json reply = co_await check;
    if (!self)
        co_return false;
    const Json *data = dataOf(reply);
    // The type is tested before the value is read as a bool, so another type is a plain "no" and
    // not a conversion error. For example, code 0 with "authenticated" given as the text "true" is
    // not authenticated.
    const bool authenticated = codeOf(reply) == 0 && data && data->is_object()
        && data->value("authenticated", Json(false)).is_boolean() && data->value("authenticated", false);
    if (authenticated) {
        auto load = self->loadAuthData(cacheable);
        co_await load;
    }
    co_return authenticated;
}

// Waits for the service to have started, then announces whatever session it ended up with.
QCoro::Task<void> ApiProvider::refreshSession()
{
    QPointer<ApiProvider> self(this);
    auto start = m_service.ensureStarted(false);
    co_await start;
    if (self)
        announceSession();
}

// Does nothing without an authenticated session. Otherwise it runs in a fixed order: the service's
// own load, the membership that load kept, then the bonuses. The session is announced last, so
// listeners find these parts in place.
QCoro::Task<void> ApiProvider::loadAuthData(bool cacheable)
{
    if (!isAuthenticated())
        co_return;
    QPointer<ApiProvider> self(this);
    auto load = m_service.loadAuthData(cacheable);
    co_await load;
    if (!self)
        co_return;
    if (const auto &kept = m_service.keptMembership(); kept && kept->data) {
        // An unreadable expiry must not fail the sign-in that loaded it.
        try {
            auto apply = m_membership->applyMembership(kept->data->toJson());
            co_await apply;
        } catch (const std::exception &e) {
            devLog(lcSession(), QStringLiteral("[ApiProvider] Membership not applied: ") + QString::fromUtf8(e.what()));
        }
        if (!self)
            co_return;
    }
    auto bonuses = m_catalogue->loadBonusesOnce();
    co_await bonuses;
    if (!self)
        co_return;
    // Not awaited: a slow or failing notice load neither delays the announcement below nor fails
    // the sign-in.
    fireAndForget(m_notices->loadNotices(), QStringLiteral("[ApiProvider] "));
    announceSession();
}

// Shared by the password reset and the account deletion code. It always answers with a map of
// "success" and "message"; the message is null when the holder has gone, as there is no state left
// to take one from.
QCoro::Task<Json> ApiProvider::requestCode(std::function<QCoro::Task<Json>()> call)
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading(std::move(call), nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return Json{{"success", false}, {"message", nullptr}};
    Json outcome = codeSentOutcome(result);
    co_return outcome;
}

// Builds the caller's map and, on failure, also sets m_errorMessage and announces it. An empty
// server message becomes null: code 0 with message "" gives success true and message null. Code 7
// without a message gives success false and the default text.
Json ApiProvider::codeSentOutcome(const ApiResult<Json> &result)
{
    if (!result.isSuccess()) {
        m_errorMessage = result.errorMessage();
    } else if (codeOf(*result.value()) == 0) {
        const auto message = messageOf(*result.value());
        return Json{{"success", true}, {"message", message ? Json(fromQString(*message)) : Json(nullptr)}};
    } else {
        m_errorMessage = messageOr(*result.value(), QStringLiteral("Failed to send verification code"));
    }
    announceBusy();
    return Json{{"success", false}, {"message", m_errorMessage ? Json(fromQString(*m_errorMessage)) : Json(nullptr)}};
}

} // namespace tv
