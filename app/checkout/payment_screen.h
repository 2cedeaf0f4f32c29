#pragma once
// The checkout: the dialog in which the user pays for a plan. PaymentScreenState holds its steps,
// the method list, the promo code, the card form and the payment's polling; it runs every
// backend operation of the checkout. The QML view (PaymentScreen.qml) only shows its properties.
//
// Card number, expiry and CVC stay in this object: they go only to the card processor, never to
// the backend, a log line or a file.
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
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY changed)
    Q_PROPERTY(QString amountLabel READ amountLabel CONSTANT)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(QString secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY changed)
    Q_PROPERTY(bool isClosing READ isClosing NOTIFY changed)
    Q_PROPERTY(QVariantList methodTiles READ methodTiles NOTIFY changed)
    Q_PROPERTY(QString selectedMethod READ selectedMethodText NOTIFY changed)
    Q_PROPERTY(bool showPromo READ showPromo CONSTANT)
    Q_PROPERTY(QString promoInput READ promoInput WRITE setPromoInput NOTIFY changed)
    Q_PROPERTY(QString promoHint READ promoHint CONSTANT)
    Q_PROPERTY(bool promoApplied READ promoApplied NOTIFY changed)
    Q_PROPERTY(QString promoAppliedText READ promoAppliedText NOTIFY changed)
    Q_PROPERTY(QString promoCashbackText READ promoCashbackText NOTIFY changed)
    Q_PROPERTY(QString promoError READ promoErrorText NOTIFY changed)
    Q_PROPERTY(bool promoApplying READ promoApplying NOTIFY changed)
    Q_PROPERTY(QString cardNumber READ cardNumber WRITE setCardNumber NOTIFY changed)
    Q_PROPERTY(QString cardExpiry READ cardExpiry WRITE setCardExpiry NOTIFY changed)
    Q_PROPERTY(QString cardCvc READ cardCvc WRITE setCardCvc NOTIFY changed)
    Q_PROPERTY(QString cardType READ cardTypeText NOTIFY changed)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY changed)
    Q_PROPERTY(bool cardExpiryValid READ cardExpiryValid NOTIFY changed)
    Q_PROPERTY(int cvcMaxLength READ cvcMaxLength NOTIFY changed)
    // "number", "expiry", "cvc", "promo" or empty.
    Q_PROPERTY(QString focusedInput READ focusedInput WRITE setFocusedInput NOTIFY changed)
    Q_PROPERTY(QString redirectUrl READ redirectUrlText NOTIFY changed)
    Q_PROPERTY(QString qrHint READ qrHint NOTIFY changed)
    Q_PROPERTY(QString qrCashbackText READ qrCashbackText NOTIFY changed)
    Q_PROPERTY(QString waitingTitle READ waitingTitle NOTIFY changed)
    Q_PROPERTY(QString nextCheckText READ nextCheckText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    enum class Step { selectMethod, processing, cardInput, qrCode, redirecting, polling, success, error };
    // Buys the plan through the App Store. Wired by the App in the store packaging; it gets the
    // checkout and uses its public operations (step, showError, storeTransactionId,
    // onPaymentSucceeded). Without a hook, "apple" shows the App Store failure text.
    using StorePurchase = std::function<QCoro::Task<void>(QPointer<PaymentScreenState>)>;
    static void setStorePurchase(StorePurchase hook);
    static StorePurchase storePurchase();

    PaymentScreenState(PaymentScreenConfig config, QQuickItem *context, QObject *parent = nullptr);
    ~PaymentScreenState() override;

    // The checkout that is open now (tests; one at a time).
    static PaymentScreenState *current();

    const PaymentScreenConfig &config() const { return m_config; }
    // The account the checkout acts for, taken when it opened; its end ends the checkout.
    CheckoutFlow &flow() const { return *m_flow; }
    // The account holder above the checkout; null without one.
    ApiProvider *accountProvider() const { return m_flow->provider(); }
    Step step() const { return m_step; }
    static QString stepNameOf(Step step);
    QString stepName() const { return stepNameOf(m_step); }
    const std::optional<QString> &orderId() const { return m_orderId; }
    const std::optional<QString> &subscriptionId() const { return m_subscriptionId; }
    const std::optional<QString> &paymentIntentId() const { return m_paymentIntentId; }
    const std::optional<QString> &publishableKey() const { return m_publishableKey; }
    std::optional<std::int64_t> paymentId() const { return m_paymentId; }
    const std::optional<QString> &paymentError() const { return m_paymentError; }
    const std::optional<QString> &selectedMethod() const { return m_selectedMethod; }
    const QStringList &availableMethods() const { return m_availableMethods; }
    const std::optional<QString> &promoCode() const { return m_promoCode; }
    std::optional<int> promoDiscount() const { return m_promoDiscount; }
    const std::optional<QString> &promoError() const { return m_promoError; }
    bool promoApplying() const { return m_promoApplying; }
    bool isPaid() const { return m_isPaid; }
    bool isClosing() const { return m_isClosing; }
    int cancelAttempts() const { return m_cancelAttempts; }
    int pollCount() const { return m_pollCount; }
    int pollCountdown() const { return m_pollCountdown; }
    bool isPolling() const { return m_nextPollAt.has_value(); }
    CardType cardTypeValue() const { return m_cardType; }
    bool cardNumberValid() const { return m_cardNumberValid; }
    bool cardExpiryValid() const { return m_cardExpiryValid; }
    bool cardCvcValid() const { return m_cardCvcValid; }
    // The App Store transaction of this order, once the store purchase made one: while it is
    // held the order is paid for in the store and is never deleted.
    const std::optional<QString> &storeTransactionId() const { return m_storeTransactionId; }
    void setStoreTransactionId(std::optional<QString> id);
    // The server no longer takes the applied promo code: the store purchase went without it.
    void promoWithdrawn();
    // Set when the checkout closed because the server refused the method.
    bool closedForUnavailableMethod() const { return m_methodUnavailable; }

    // The view's texts and flags.
    QString stepTitle() const;
    QString amountLabel() const;
    // What the payment will carry: nothing once a promo code takes the whole price.
    QString priceText() const;
    QString primaryLabel() const;
    bool primaryEnabled() const;
    QString secondaryLabel() const;
    bool secondaryEnabled() const;
    QVariantList methodTiles() const;
    QString selectedMethodText() const { return m_selectedMethod.value_or(QString()); }
    bool showPromo() const { return !m_config.isSubscription; }
    QString promoInput() const { return m_promoInput; }
    QString promoHint() const { return QString::fromLatin1(kSamplePromoCode); }
    bool promoApplied() const { return m_promoCode.has_value(); }
    QString promoAppliedText() const;
    QString promoCashbackText() const;
    QString promoErrorText() const { return m_promoError.value_or(QString()); }
    QString cardNumber() const { return m_cardNumber; }
    QString cardExpiry() const { return m_cardExpiry; }
    QString cardCvc() const { return m_cardCvc; }
    QString cardTypeText() const { return cardTypeName(m_cardType); }
    QColor cardColor() const { return cardBrandColor(m_cardType); }
    int cvcMaxLength() const { return cvcLength(m_cardType); }
    QString focusedInput() const { return m_focusedInput; }
    QString redirectUrlText() const { return m_redirectUrl.value_or(QString()); }
    QString qrHint() const;
    QString qrCashbackText() const;
    QString waitingTitle() const;
    QString nextCheckText() const;
    QString errorText() const;
    // The balance covers the price after the promo discount.
    bool balanceSufficient() const;

    // Inputs (formatted as typed; each runs its check).
    void setPromoInput(const QString &text);
    void setCardNumber(const QString &text);
    void setCardExpiry(const QString &text);
    void setCardCvc(const QString &text);
    void setFocusedInput(const QString &name);

    // The view's actions.
    Q_INVOKABLE void selectMethod(const QString &id);
    Q_INVOKABLE void primaryTapped();
    Q_INVOKABLE void secondaryTapped();
    Q_INVOKABLE void applyPromoTapped();
    Q_INVOKABLE void removePromo();

    // Operations.
    QCoro::Task<void> startOrder();
    // A refused cancel may mean the order was paid after all (a payment whose answer was lost):
    // true, and the success step shown, when the server lists it as paid.
    QCoro::Task<bool> paidMeanwhile();
    // Runs a payment request's call, counted while it is on its way.
    QCoro::Task<void> countPaymentCall(QCoro::Task<void> call);
    QCoro::Task<void> createOrder();
    QCoro::Task<void> createSubscription();
    QCoro::Task<void> createPayment(std::optional<QString> token = std::nullopt);
    QCoro::Task<void> payByCard();
    QCoro::Task<std::optional<QString>> createStripeToken();
    QCoro::Task<void> confirmSubscription(std::optional<QString> token);
    QCoro::Task<void> applyPromoCode();
    QCoro::Task<void> checkPaymentStatus();
    QCoro::Task<void> cancelPendingOrder();
    QCoro::Task<void> closeWithCancel();
    void startPolling();
    void showError(const QString &text);
    void setProcessing();
    void onPaymentSucceeded();
    void resetPaymentState();
    // The result map of a paid checkout (order or subscription mode).
    Json resultMap() const;
    // Ends the checkout: stops polling, drops the card inputs and asks the view to close.
    void close(std::optional<Json> result = std::nullopt);
    // What the checkout closed with: the result map of a paid checkout, else none.
    const std::optional<Json> &closeResult() const { return m_closeResult; }

signals:
    void changed();
    void closeRequested();
    void orderStartDone();
    void paymentCallDone();
    void promoSettled();

private:
    const AppLocalizations *texts() const;
    // A call found the checkout's account gone: the checkout ends, or, when the account had no
    // token, says the session expired. Never left on "processing".
    void accountGone();
    // The client ready for a call of the checkout's account; false once the checkout is gone, or
    // when the account is (the checkout then answered as accountGone says).
    QCoro::Task<bool> prepareCall();
    void setStep(Step step);
    void stopPolling();
    void pollTick();
    void closeWithMethodUnavailable();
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

    PaymentScreenConfig m_config;
    QPointer<QQuickItem> m_context;
    CheckoutFlow *m_flow = nullptr;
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
    QString m_cardNumber;
    QString m_cardExpiry;
    QString m_cardCvc;
    QString m_focusedInput;
    CardType m_cardType = CardType::unknown;
    bool m_cardNumberValid = false;
    bool m_cardExpiryValid = false;
    bool m_cardCvcValid = false;
    QString m_promoInput;
    std::optional<QString> m_promoCode;
    std::optional<int> m_promoDiscount;
    std::optional<QString> m_promoError;
    bool m_promoApplying = false;
    std::optional<QString> m_paymentPromo; // the promo code the payment went out with
};

} // namespace tv
