#pragma once
// The checkout: the dialog in which the user pays for a plan. PaymentScreenState holds its steps,
// the method list and the payment's polling, and runs every backend operation of the checkout;
// its promo form, its card form and its texts are objects of their own (`promo`, `card`,
// `labels`). The QML view (PaymentScreen.qml) only shows their properties.
//
// Card number, expiry and CVC stay in the card form: they go only to the card processor, never
// to the backend, a log line or a file.
#include <exception>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "checkout/card_checks.h"
#include "checkout/checkout_flow.h"
#include "checkout/payment_card_entry.h"
#include "checkout/payment_labels.h"
#include "checkout/payment_promo.h"
#include "core/clock.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/liveness.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class QQuickItem;

namespace tv {

class AppLocalizations;
class ApiProvider;
template <typename T>
struct ApiResponse;

struct PaymentTimings {
    static constexpr Millis pollInterval{15000};
    static constexpr Millis tick{1000};
    static constexpr int pollLimit = 60;
    static constexpr Millis closeAfterSuccess{1000};
};

// What the checkout is opened with (fixed while it is shown).
struct PaymentScreenConfig {
    Json plan = Json::object(); // "id": product id of the order; "name": subscription plan name
    double price = 0;           // cents to pay
    std::optional<double> walletBalance;
    int quantity = 1;
    bool isSubscription = false;
    std::optional<QString> subscriptionPlanName;
};

class PaymentScreenState : public QObject, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The checkout opener makes the checkout's state")
    Q_PROPERTY(QString step READ stepName NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY changed)
    Q_PROPERTY(bool isClosing READ isClosing NOTIFY changed)
    Q_PROPERTY(QVariantList methodTiles READ methodTiles NOTIFY changed)
    Q_PROPERTY(QString selectedMethod READ selectedMethodText NOTIFY changed)
    Q_PROPERTY(tv::PaymentPromo *promo READ promoForm CONSTANT)
    Q_PROPERTY(tv::PaymentCardEntry *card READ cardForm CONSTANT)
    Q_PROPERTY(tv::PaymentLabels *labels READ labelsObject CONSTANT)
public:
    enum class Step { selectMethod, processing, cardInput, qrCode, redirecting, polling, success, error };
    // Buys the plan through the App Store. Wired by the App in the store packaging; it gets the
    // checkout and uses its public operations (step, showError, storeTransactionId,
    // onPaymentSucceeded). Without a hook, "apple" shows the App Store failure text.
    using StorePurchase = std::function<QCoro::Task<void>(QPointer<PaymentScreenState>)>;
    static void setStorePurchase(StorePurchase hook);

    PaymentScreenState(PaymentScreenConfig config, QQuickItem *context, QObject *parent = nullptr);
    ~PaymentScreenState() override;

    // The checkout that is open now (tests; one at a time).
    static PaymentScreenState *current();

    const PaymentScreenConfig &config() const { return m_config; }
    // The account the checkout acts for, taken when it opened; its end ends the checkout.
    CheckoutFlow &flow() const { return *m_flow; }
    // The account holder above the checkout; null without one.
    ApiProvider *accountProvider() const { return m_flow->provider(); }
    PaymentPromo &promo() const { return *m_promo; }
    PaymentCardEntry &card() const { return *m_card; }
    PaymentLabels &labels() const { return *m_labels; }
    Step step() const { return m_step; }
    QString stepName() const;
    const std::optional<QString> &orderId() const { return m_orderId; }
    const std::optional<QString> &publishableKey() const { return m_publishableKey; }
    std::optional<std::int64_t> paymentId() const { return m_paymentId; }
    const std::optional<QString> &redirectUrl() const { return m_redirectUrl; }
    const std::optional<QString> &paymentError() const { return m_paymentError; }
    const std::optional<QString> &selectedMethod() const { return m_selectedMethod; }
    bool isClosing() const { return m_isClosing; }
    int pollCountdown() const { return m_pollCountdown; }
    bool isPolling() const { return m_nextPollAt.has_value(); }
    // The App Store transaction of this order, once the store purchase made one: while it is
    // held the order is paid for in the store and is never deleted.
    const std::optional<QString> &storeTransactionId() const { return m_storeTransactionId; }
    void setStoreTransactionId(std::optional<QString> id);
    // The server no longer takes the applied promo code: the store purchase went without it.
    void promoWithdrawn();
    // What the backend's methods charge once the order exists: the order's own amount when its
    // reply carries one, else the plan's price the checkout was opened with.
    double backendCharge() const { return m_orderCharge.value_or(m_config.price); }
    // What the store charges for the plan's product, as the store shows it; none until the order
    // exists and the store answered (App Store packaging only).
    const std::optional<QString> &storePrice() const { return m_storePrice; }
    // Set when the checkout closed because the server refused the method.
    bool closedForUnavailableMethod() const { return m_methodUnavailable; }

    // The action bar and the method step.
    bool primaryEnabled() const;
    bool secondaryEnabled() const;
    QVariantList methodTiles() const;
    QString selectedMethodText() const { return m_selectedMethod.value_or(QString()); }

    // The view's actions.
    Q_INVOKABLE void selectMethod(const QString &id);
    Q_INVOKABLE void primaryTapped();
    Q_INVOKABLE void secondaryTapped();

    // Operations.
    QCoro::Task<void> startOrder();
    QCoro::Task<void> closeWithCancel();
    void showError(const QString &text);
    void setProcessing();
    void onPaymentSucceeded();
    // Ends the checkout: stops polling, drops the card inputs and asks the view to close.
    void close(std::optional<Json> result = std::nullopt);
    // What the checkout closed with: the result map of a paid checkout, else none.
    const std::optional<Json> &closeResult() const { return m_closeResult; }

signals:
    void changed();
    void closeRequested();
    void orderStartDone();
    void paymentCallDone();

private:
    static StorePurchase storePurchase();
    const AppLocalizations *texts() const;
    PaymentPromo *promoForm() const { return m_promo; }
    PaymentCardEntry *cardForm() const { return m_card; }
    PaymentLabels *labelsObject() const { return m_labels; }
    // The balance covers the price after the promo discount.
    bool balanceSufficient() const;
    // A call found the checkout's account gone: the checkout ends, or, when the account had no
    // token, says the session expired. Never left on "processing".
    void accountGone();
    // The client ready for a call of the checkout's account; false once the checkout is gone, or
    // when the account is (the checkout then answered as accountGone says).
    QCoro::Task<bool> prepareCall();
    void setStep(Step step);
    void startPolling();
    void stopPolling();
    void pollTick();
    void closeWithMethodUnavailable();
    void resetPaymentState();
    // The result map of a paid checkout (order or subscription mode).
    Json resultMap() const;
    QCoro::Task<void> createOrder();
    QCoro::Task<void> createSubscription();
    QCoro::Task<void> createPayment(std::optional<QString> token = std::nullopt);
    QCoro::Task<void> payByCard();
    QCoro::Task<std::optional<QString>> createStripeToken();
    QCoro::Task<void> confirmSubscription(std::optional<QString> token);
    QCoro::Task<void> checkPaymentStatus();
    QCoro::Task<void> cancelPendingOrder();
    // Runs a payment request's call, counted while it is on its way.
    QCoro::Task<void> countPaymentCall(QCoro::Task<void> call);
    // A refused cancel may mean the order was paid after all (a payment whose answer was lost):
    // true, and the success step shown, when the server lists it as paid.
    QCoro::Task<bool> paidMeanwhile();
    // Order or subscription creation: the processing step and the account token, or the error.
    std::optional<QString> beginCreation(bool alreadyPending, const QString &pendingText);
    // A refused payment or confirmation: the method-unavailable close, else the error step.
    void showPaymentFailure(std::int64_t code, const QString &message);
    void showPaymentException(const std::exception &error);
    QString failureText(std::int64_t code, const QString &message) const;
    QString errorTextOf(const std::exception &error) const;
    // Empty or missing id: nothing to cancel. Answers whether the order is gone (or held by a
    // store transaction, so must stay).
    QCoro::Task<bool> cancelOrder(std::optional<QString> orderId);
    // The cancel, and when it is refused, whether the order was paid after all: over when the
    // checkout went or closed meanwhile, or the order was paid (the success step then shows).
    enum class CancelOutcome { cancelled, refused, over };
    QCoro::Task<CancelOutcome> cancelOrAskPaid(std::optional<QString> orderId);
    // The payment and confirmation calls: the processing step and the account token, or the
    // session-expired error.
    std::optional<QString> beginPaymentCall();
    // How a refused or failed backend call is shown.
    enum class CallFailure { plain, payment };
    // One backend call of the checkout: the client is readied for the account, `send` runs, the reply is
    // logged as "<name> response: success=..., <describe>", and `use` gets a successful reply
    // with data. Nothing happens once the checkout is gone or closed; a refusal or a thrown
    // error (also one of `use`) shows as `failure` says.
    template <typename T>
    QCoro::Task<void> callBackend(QString name, CallFailure failure, std::function<QCoro::Task<ApiResponse<T>>()> send,
                                  std::function<QString(const ApiResponse<T> &)> describe,
                                  std::function<void(const ApiResponse<T> &)> use);
    void handlePaymentReply(const QString &status);
    QCoro::Task<void> runStorePurchase();
    // The store's price of the plan's product, asked once the order exists.
    QCoro::Task<void> askStorePrice();

    PaymentScreenConfig m_config;
    QPointer<QQuickItem> m_context;
    CheckoutFlow *m_flow = nullptr;
    PaymentPromo *m_promo = nullptr;
    PaymentCardEntry *m_card = nullptr;
    PaymentLabels *m_labels = nullptr;
    Step m_step = Step::selectMethod;
    std::optional<QString> m_selectedMethod;
    QStringList m_availableMethods;
    std::optional<QString> m_orderId;
    std::optional<QString> m_subscriptionId;
    std::optional<QString> m_paymentIntentId;
    std::optional<QString> m_publishableKey;
    std::optional<std::int64_t> m_paymentId;
    std::optional<QString> m_redirectUrl;
    std::optional<QString> m_paymentError;
    std::optional<QString> m_storeTransactionId;
    std::optional<double> m_orderCharge;
    std::optional<QString> m_storePrice;
    int m_orderStarts = 0;    // order creations running (close waits for them)
    int m_storePurchases = 0; // store purchases running for this checkout's order
    int m_paymentCalls = 0;   // payment requests on their way (close waits for their answer)
    bool m_isClosing = false;
    bool m_methodUnavailable = false;
    int m_cancelAttempts = 0;
    bool m_isPaid = false;
    std::optional<Json> m_closeResult;
    ScopedTimer m_pollTicker;
    ScopedTimer m_successClose;
    int m_pollCount = 0;
    int m_pollCountdown = 0;
    std::optional<Instant> m_nextPollAt;
    std::optional<QString> m_paymentPromo; // the promo code the payment went out with
};

} // namespace tv
