/*
 * Shows a delayed warning when a sign-in could not be stored, and reads a logout reply for data
 * left behind.
 */
#include "account/sign_in_notices.h"

#include "core/async.h"
#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"

namespace tv {
namespace {

constexpr Millis kNotRememberedDuration{6000};

// Parameters are taken by value because the coroutine outlives its caller's frame while it waits;
// the provider is not touched after the wait.
QCoro::Task<void> warnWhenRefused(QPointer<ApiProvider> provider, QPointer<QObject> context, QString text)
{
    if (!provider)
        co_return;
    auto remembered = provider->sessionRemembered();
    if (co_await remembered)
        co_return;
    QevMessenger::warning(context.data(), text, kNotRememberedDuration);
}

} // namespace

void warnUnlessSignInRemembered(QPointer<ApiProvider> provider, QPointer<QObject> context, const AppLocalizations *texts)
{
    // Resolved before the wait, so the coroutine never holds the raw `texts` pointer.
    const QString text = texts ? texts->signInNotRemembered()
                               : QStringLiteral("You are signed in, but this device could not save the sign-in: it "
                                                "will not be remembered next time");
    fireAndForget(warnWhenRefused(std::move(provider), std::move(context), text), QStringLiteral("[Account] "));
}

bool logoutKeptDataOnDevice(const Json &reply)
{
    if (!reply.is_object())
        return false;
    const auto it = reply.find("data_kept_on_device");
    // A missing key or a non-boolean such as "true" counts as false; the type check keeps
    // get<bool>() from throwing.
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

} // namespace tv
