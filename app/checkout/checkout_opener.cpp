/*
 * Runs one checkout dialog from opening to result. The screen's state object is created first and
 * handed to the dialog, the order starts without being awaited, and the coroutine then waits for
 * the dialog to finish. The result is read from the state, not from the dialog, and an unavailable
 * payment method is explained in a second dialog before the caller gets its answer.
 */
#include "checkout/checkout_opener.h"

#include <QPointer>
#include <QQuickItem>

#include "checkout/payment_screen.h"
#include "core/async.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "shell/kit/app_dialog.h"

namespace tv {

QCoro::Task<std::optional<Json>> openCheckout(CheckoutRequest request)
{
    QPointer<QQuickItem> context = request.context;
    if (!context)
        co_return std::nullopt;
    PaymentScreenConfig config;
    // Anything but an object is replaced by an empty one, so the screen always receives an object.
    config.plan = request.plan.is_object() ? request.plan : Json::object();
    config.price = request.amount;
    config.walletBalance = request.balance;
    config.quantity = request.quantity;
    auto *state = new PaymentScreenState(std::move(config), context.data(), context.data());
    QPointer<PaymentScreenState> guard(state);
    auto show = showDialogView(context.data(), QStringLiteral("PaymentScreen.qml"),
                               {{QStringLiteral("screenState"), QVariant::fromValue<QObject *>(state)}}, [state](QObject *view) {
                                   QPointer<QObject> sheet(view);
                                   // Using the view as context object drops the connection when
                                   // the view is destroyed.
                                   QObject::connect(state, &PaymentScreenState::closeRequested, view, [sheet] {
                                       if (sheet)
                                           QMetaObject::invokeMethod(sheet, "finish", Q_ARG(QVariant, QVariant()));
                                   });
                               });
    // The order goes out as the dialog opens.
    fireAndForget(state->startOrder(), QStringLiteral("[Payment] "));
    co_await show;
    bool unavailable = false;
    std::optional<Json> result;
    // The state may have been destroyed during the wait; the result then stays empty.
    if (guard) {
        guard->close();
        unavailable = guard->closedForUnavailableMethod();
        result = guard->closeResult();
        // Both answers are copied out first, because the event loop may delete the state while the
        // info dialog below is awaited.
        guard->deleteLater();
    }
    if (unavailable && context) {
        const AppLocalizations *t = AppLocalizations::of(context.data());
        if (!t)
            t = Localization::instance()->texts();
        auto info = showInfoDialog(context.data(), t->payment(), t->paymentMethodUnavailable(), QStringLiteral("OK"));
        co_await info;
    }
    co_return result;
}

} // namespace tv
