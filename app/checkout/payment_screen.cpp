#include "checkout/payment_screen.h"

#include <cmath>

#include <QDateTime>
#include <QQuickItem>

#include "backend/error_mapping.h"
#include "core/async.h"
#include "core/distribution.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"

namespace tv {
namespace {

QPointer<PaymentScreenState> &openCheckoutSlot()
{
    static QPointer<PaymentScreenState> open;
    return open;
}

PaymentScreenState::StorePurchase &storePurchaseSlot()
{
    static PaymentScreenState::StorePurchase hook;
    return hook;
}

struct MethodLook {
    const char *id;
    int icon; // a code point of the icon font, or below its private-use area a letter of the text font
    quint32 color;
};

// Icons and colours of the backend's method ids; the pay-later methods show their initials and
// Alipay its mark, the character 支.
const MethodLook kMethodLooks[] = {
    {"balance", 0xe850, 0xFF4CAF50},       {"card", 0xe870, 0xFF2196F3}, {"alipay", 0x652f, 0xFF1677FF},
    {"wechat_pay", 0xe0b7, 0xFF07C160},    {"klarna", 'K', 0xFFFFB3C7},  {"afterpay_clearpay", 'A', 0xFFB2FCE4},
    {"au_becs_debit", 0xe84f, 0xFF002B5C}, {"link", 0xe157, 0xFF00D66F}, {"zip", 'Z', 0xFF5A31F4},
    {"apple", 0xe8cc, 0xFF000000},
};

const MethodLook *methodLook(const QString &id)
{
    for (const MethodLook &look : kMethodLooks)
        if (id == QLatin1String(look.id))
            return &look;
    return nullptr;
}

QVariantMap methodTile(const QString &id, const QString &title, const QString &description, bool enabled)
{
    const MethodLook *look = methodLook(id);
    QVariantMap tile{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("description"), description},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("icon"), look ? look->icon : 0},
        {QStringLiteral("color"), QColor::fromRgba(look ? look->color : 0xFF2196F3)},
        {QStringLiteral("brands"), QVariantList()},
    };
    return tile;
}

} // namespace

void PaymentScreenState::setStorePurchase(StorePurchase hook) { storePurchaseSlot() = std::move(hook); }

PaymentScreenState::StorePurchase PaymentScreenState::storePurchase() { return storePurchaseSlot(); }

PaymentScreenState::PaymentScreenState(PaymentScreenConfig config, QQuickItem *context, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_context(context)
{
    openCheckoutSlot() = this;
}

PaymentScreenState::~PaymentScreenState()
{
    m_pollTicker.cancel();
    m_successClose.cancel();
}

PaymentScreenState *PaymentScreenState::current() { return openCheckoutSlot().data(); }

QString PaymentScreenState::stepNameOf(Step step)
{
    switch (step) {
    case Step::selectMethod:
        return QStringLiteral("selectMethod");
    case Step::processing:
        return QStringLiteral("processing");
    case Step::cardInput:
        return QStringLiteral("cardInput");
    case Step::qrCode:
        return QStringLiteral("qrCode");
    case Step::redirecting:
        return QStringLiteral("redirecting");
    case Step::polling:
        return QStringLiteral("polling");
    case Step::success:
        return QStringLiteral("success");
    case Step::error:
        return QStringLiteral("error");
    }
    return {};
}

const AppLocalizations *PaymentScreenState::texts() const
{
    const AppLocalizations *t = m_context ? AppLocalizations::of(m_context.data()) : nullptr;
    return t ? t : Localization::instance()->texts();
}

QObject *PaymentScreenState::provider() const { return m_context ? lookupApiProvider(m_context.data()) : nullptr; }

ApiProvider *PaymentScreenState::accountProvider() const { return qobject_cast<ApiProvider *>(provider()); }

QString PaymentScreenState::accountKey() const
{
    auto *p = accountProvider();
    return p ? p->userId() : QString();
}

std::optional<QString> PaymentScreenState::accountToken() const
{
    auto *p = qobject_cast<ApiProvider *>(provider());
    if (!p)
        return std::nullopt;
    std::optional<QString> token = p->authToken();
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

AccountCall PaymentScreenState::accountCall() const
{
    auto *p = accountProvider();
    return p ? AccountCall(p->accountScope()) : AccountCall();
}

void PaymentScreenState::setStep(Step step)
{
    if (!live())
        return;
    m_step = step;
    emit changed();
}

void PaymentScreenState::showError(const QString &text)
{
    if (!live())
        return;
    m_step = Step::error;
    m_paymentError = text;
    emit changed();
}

void PaymentScreenState::setProcessing() { setStep(Step::processing); }

void PaymentScreenState::setStoreTransactionId(std::optional<QString> id)
{
    m_storeTransactionId = std::move(id);
    emit changed();
}

QString PaymentScreenState::failureText(std::int64_t code, const QString &message) const
{
    return apiFailureText(texts()->errorTexts(), code, message);
}

QString PaymentScreenState::errorTextOf(const std::exception &error) const { return apiErrorText(texts()->errorTexts(), error); }

// --- view texts ---

QString PaymentScreenState::stepTitle() const
{
    const AppLocalizations *t = texts();
    switch (m_step) {
    case Step::selectMethod:
        return t->selectPaymentMethod();
    case Step::processing:
        return t->processing();
    case Step::cardInput:
        return t->enterCardDetails();
    case Step::qrCode:
        return t->scanToPay();
    case Step::redirecting:
        return t->redirecting();
    case Step::polling:
        return t->confirmingPaymentTitle();
    case Step::success:
        return t->paymentSuccessful();
    case Step::error:
        return t->paymentFailed();
    }
    return {};
}

QString PaymentScreenState::amountLabel() const { return texts()->amount() + QLatin1Char(':'); }

QString PaymentScreenState::priceText() const { return formatAudCents(m_config.price); }

QString PaymentScreenState::primaryLabel() const
{
    const AppLocalizations *t = texts();
    switch (m_step) {
    case Step::selectMethod:
        return t->continueLabel();
    case Step::cardInput:
        return t->payNow();
    case Step::qrCode:
    case Step::redirecting:
    case Step::polling:
        return t->pleaseWaitSeconds(m_pollCountdown);
    case Step::error:
        return t->tryAgain();
    case Step::processing:
    case Step::success:
        break;
    }
    return t->pleaseWait();
}

bool PaymentScreenState::primaryEnabled() const
{
    switch (m_step) {
    case Step::selectMethod:
        return m_selectedMethod && !m_selectedMethod->isEmpty();
    case Step::cardInput:
        return m_cardNumberValid && m_cardExpiryValid && m_cardCvcValid;
    case Step::error:
        return !m_isClosing;
    default:
        return false;
    }
}

QString PaymentScreenState::secondaryLabel() const { return m_step == Step::error ? texts()->close() : texts()->cancel(); }

bool PaymentScreenState::secondaryEnabled() const { return !m_isClosing && m_step != Step::success; }

bool PaymentScreenState::balanceSufficient() const
{
    const double discount = m_promoDiscount.value_or(0);
    return m_config.walletBalance.value_or(0) >= m_config.price * (1.0 - discount / 100.0);
}

QVariantList PaymentScreenState::methodTiles() const
{
    const AppLocalizations *t = texts();
    const bool store = !isDirectDistribution();
    QVariantList tiles;
    if (store)
        tiles << methodTile(QStringLiteral("apple"), QStringLiteral("Apple Pay"), t->payWithAppleInAppPurchase(), true);
    for (const QString &id : m_availableMethods) {
        if (id == QLatin1String("apple") || (store && id != QLatin1String("balance")))
            continue;
        if (id == QLatin1String("balance")) {
            const bool enough = balanceSufficient();
            const QString line = enough ? t->balanceAvailable() + QStringLiteral(": A$")
                    + QString::number(m_config.walletBalance.value_or(0) / 100.0, 'f', 2)
                                        : t->insufficientBalance();
            tiles << methodTile(id, t->balance(), line, enough);
        } else if (id == QLatin1String("card")) {
            QVariantMap tile = methodTile(id, t->creditCard(), QString(), true);
            QVariantList brands;
            for (CardType type : {CardType::visa, CardType::mastercard, CardType::amex})
                brands << QVariantMap{{QStringLiteral("id"), cardTypeName(type)},
                                      {QStringLiteral("color"), cardBrandColor(type)}};
            tile[QStringLiteral("brands")] = brands;
            tiles << tile;
        } else if (id == QLatin1String("alipay")) {
            tiles << methodTile(id, t->alipay(), QString(), true);
        } else if (id == QLatin1String("wechat_pay")) {
            tiles << methodTile(id, t->weChatPay(), QString(), true);
        } else if (id == QLatin1String("klarna")) {
            tiles << methodTile(id, QStringLiteral("Klarna"), t->payLaterInFourInterestFree(), true);
        } else if (id == QLatin1String("afterpay_clearpay")) {
            tiles << methodTile(id, QStringLiteral("Afterpay"), t->payInFourInterestFree(), true);
        } else if (id == QLatin1String("au_becs_debit")) {
            tiles << methodTile(id, QStringLiteral("AU Bank Debit"), t->directDebitAustralianBank(), true);
        } else if (id == QLatin1String("link")) {
            tiles << methodTile(id, QStringLiteral("Link"), t->fastCheckoutByStripe(), true);
        } else if (id == QLatin1String("zip")) {
            tiles << methodTile(id, QStringLiteral("Zip"), t->buyNowPayLater(), true);
        }
    }
    return tiles;
}

QString PaymentScreenState::promoAppliedText() const
{
    if (!m_promoCode)
        return {};
    return texts()->promoCodeApplied(*m_promoCode, m_promoDiscount.value_or(0));
}

QString PaymentScreenState::promoCashbackText() const
{
    if (!m_promoCode || !isCashbackDiscount(m_promoDiscount.value_or(0)))
        return {};
    return texts()->cashbackPercentAfterPayment(*m_promoDiscount);
}

QString PaymentScreenState::qrHint() const
{
    return m_selectedMethod == QStringLiteral("wechat_pay") ? texts()->openWeChatToScan() : texts()->scanWithPhone();
}

QString PaymentScreenState::qrCashbackText() const
{
    if (!m_promoCode || !isCashbackDiscount(m_promoDiscount.value_or(0)))
        return {};
    // Whole cents, halves away from zero.
    const double cents = std::round(m_config.price * double(*m_promoDiscount) / 100.0);
    return texts()->cashbackAmountAfterPayment(formatAudCents(cents));
}

QString PaymentScreenState::waitingTitle() const
{
    return m_step == Step::redirecting ? texts()->completePaymentInBrowser() : texts()->confirmingYourPayment();
}

QString PaymentScreenState::nextCheckText() const { return texts()->nextCheckIn(m_pollCountdown); }

QString PaymentScreenState::errorText() const { return m_paymentError.value_or(texts()->somethingWentWrong()); }

// --- inputs ---

void PaymentScreenState::setPromoInput(const QString &text)
{
    const QString formatted = formatPromoInput(text);
    if (formatted == m_promoInput && formatted == text)
        return;
    m_promoInput = formatted;
    emit changed();
}

void PaymentScreenState::setCardNumber(const QString &text)
{
    const QString formatted = formatCardNumber(text);
    const bool textChanged = formatted != m_cardNumber || formatted != text;
    m_cardNumber = formatted;
    const QString digits = digitsOnly(formatted);
    const CardType type = detectCardType(digits);
    const bool valid = passesLuhnCheck(digits) && digits.size() > 12;
    if (textChanged || type != m_cardType || valid != m_cardNumberValid) {
        m_cardType = type;
        m_cardNumberValid = valid;
        emit changed();
    }
    if (digits.size() > 15 && m_focusedInput == QLatin1String("number"))
        setFocusedInput(QStringLiteral("expiry"));
}

void PaymentScreenState::setCardExpiry(const QString &text)
{
    const QString formatted = formatCardExpiry(text);
    const bool textChanged = formatted != m_cardExpiry || formatted != text;
    m_cardExpiry = formatted;
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().now().millisSinceEpoch()).date();
    const bool valid = isCardExpiryValid(formatted, today.year(), today.month());
    if (textChanged || valid != m_cardExpiryValid) {
        m_cardExpiryValid = valid;
        emit changed();
    }
    if (formatted.size() == 5 && m_focusedInput == QLatin1String("expiry"))
        setFocusedInput(QStringLiteral("cvc"));
}

void PaymentScreenState::setCardCvc(const QString &text)
{
    // The field's length limit follows the brand; the check runs on the CVC's own changes.
    const QString formatted = digitsOnly(text).left(cvcLength(m_cardType));
    const bool textChanged = formatted != m_cardCvc || formatted != text;
    m_cardCvc = formatted;
    const bool valid = formatted.size() == cvcLength(m_cardType);
    if (textChanged || valid != m_cardCvcValid) {
        m_cardCvcValid = valid;
        emit changed();
    }
}

void PaymentScreenState::setFocusedInput(const QString &name)
{
    if (name == m_focusedInput)
        return;
    m_focusedInput = name;
    emit changed();
}

// --- actions ---

void PaymentScreenState::selectMethod(const QString &id)
{
    if (m_step != Step::selectMethod)
        return;
    bool enabled = false;
    for (const QVariant &tile : methodTiles()) {
        const QVariantMap map = tile.toMap();
        if (map.value(QStringLiteral("id")).toString() == id)
            enabled = map.value(QStringLiteral("enabled")).toBool();
    }
    if (!enabled)
        return;
    selectionFeedback();
    m_selectedMethod = id;
    emit changed();
}

void PaymentScreenState::primaryTapped()
{
    if (!primaryEnabled())
        return;
    const QString tag = QStringLiteral("[Payment] ");
    switch (m_step) {
    case Step::selectMethod:
        tapFeedback();
        fireAndForget(createPayment(), tag);
        break;
    case Step::cardInput:
        tapFeedback();
        fireAndForget(payByCard(), tag);
        break;
    case Step::error:
        fireAndForget(cancelPendingOrder(), tag);
        break;
    default:
        break;
    }
}

void PaymentScreenState::secondaryTapped()
{
    if (secondaryEnabled())
        fireAndForget(closeWithCancel(), QStringLiteral("[Payment] "));
}

void PaymentScreenState::applyPromoTapped()
{
    if (!m_promoApplying)
        fireAndForget(applyPromoCode(), QStringLiteral("[Payment] "));
}

void PaymentScreenState::removePromo()
{
    selectionFeedback();
    m_promoCode.reset();
    m_promoDiscount.reset();
    m_promoInput.clear();
    m_promoError.reset();
    // Without the discount the balance may no longer cover the price.
    if (m_selectedMethod == QLatin1String("balance") && !balanceSufficient())
        m_selectedMethod.reset();
    emit changed();
}

void PaymentScreenState::resetPaymentState()
{
    m_selectedMethod.reset();
    m_subscriptionId.reset();
    m_paymentIntentId.reset();
    m_publishableKey.reset();
    m_paymentId.reset();
    m_redirectUrl.reset();
    m_paymentError.reset();
    m_promoCode.reset();
    m_promoDiscount.reset();
    m_promoError.reset();
    m_nextPollAt.reset();
    m_availableMethods.clear();
    m_promoInput.clear();
    m_storeTransactionId.reset();
    m_pollCount = 0;
    m_pollCountdown = 0;
    m_cancelAttempts = 0;
    m_isPaid = false;
    emit changed();
}

Json PaymentScreenState::resultMap() const
{
    if (m_config.isSubscription)
        return Json{{"success", true},
                    {"subscription", true},
                    {"subscription_id", m_subscriptionId ? Json(fromQString(*m_subscriptionId)) : Json(nullptr)}};
    const bool cashback = m_promoCode.has_value() && isCashbackDiscount(m_promoDiscount.value_or(0));
    return Json{{"success", true},
                {"order_id", m_orderId ? Json(fromQString(*m_orderId)) : Json(nullptr)},
                {"payment_id", m_paymentId ? Json(*m_paymentId) : Json(nullptr)},
                {"payment_method", m_selectedMethod ? Json(fromQString(*m_selectedMethod)) : Json(nullptr)},
                {"cashback_credited", cashback}};
}

void PaymentScreenState::close(std::optional<Json> result)
{
    if (!live())
        return;
    stopPolling();
    m_successClose.cancel();
    endLife();
    if (openCheckoutSlot() == this)
        openCheckoutSlot() = nullptr;
    // The card details leave memory with the dialog.
    m_cardNumber.clear();
    m_cardExpiry.clear();
    m_cardCvc.clear();
    m_promoInput.clear();
    m_closeResult = std::move(result);
    emit closeRequested();
}

} // namespace tv
