/*
 * Builds the rows of the method picker and chooses a few of the checkout's texts.
 * paymentMethodTiles walks the server's method ids, gives each one it knows a title and a line of
 * description, and lets methodTile add the icon and colour from a fixed table. The tiles are plain
 * maps, so the view reads them by key. The text functions are independent of the tiles and keep no
 * state between calls.
 */
#include "checkout/payment_methods.h"

#include <QColor>
#include <QQuickItem>
#include <QVariantMap>

#include "backend/error_mapping.h"
#include "checkout/card_checks.h"
#include "core/distribution.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

namespace tv {
namespace {

// One row of the look table, found by its id.
struct MethodLook {
    const char *id;
    int icon; // a code point of the icon font, or below its private-use area a letter of the text font
    // Alpha in the top byte, then red, green and blue; QColor::fromRgba keeps the alpha, so the
    // leading FF is what makes a colour opaque.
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

// Compares exactly, case included. The pointer leads into the static table and so stays valid;
// null means the id has no row.
const MethodLook *methodLook(const QString &id)
{
    for (const MethodLook &look : kMethodLooks)
        if (id == QLatin1String(look.id))
            return &look;
    return nullptr;
}

QVariantMap methodTile(const QString &id, const QString &title, const QString &description, bool enabled)
{
    // An id without a row still gets a tile, with icon 0 and the same blue as the card. "brands"
    // starts as an empty list so that the tiles share one set of keys; the card's tile fills it
    // afterwards.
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

QVariantList paymentMethodTiles(const AppLocalizations *t, const QStringList &available, bool balanceEnough, double walletBalance)
{
    const bool store = !isDirectDistribution();
    QVariantList tiles;
    if (store)
        tiles << methodTile(QStringLiteral("apple"), QStringLiteral("Apple Pay"), t->payWithAppleInAppPurchase(), true);
    // An id that no branch below names adds no tile, so a method unknown here stays hidden.
    for (const QString &id : available) {
        // The server's "apple" is dropped in both packagings, as the store tile was added above.
        // From {card, apple, balance} the store shows apple and balance, the direct packaging card
        // and balance.
        if (id == QLatin1String("apple") || (store && id != QLatin1String("balance")))
            continue;
        if (id == QLatin1String("balance")) {
            const bool enough = balanceEnough;
            // The wallet is counted in cents: 1250 ends the line in "A$12.50".
            const QString line = enough
                ? t->balanceAvailable() + QStringLiteral(": A$") + QString::number(walletBalance / 100.0, 'f', 2)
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

QString promoRefusalText(const AppLocalizations *t, std::int64_t code, const QString &message)
{
    // The order matters: a known business error gives the most exact text, a technical message
    // comes next, and the bare code is judged last. A 400 with a technical message is therefore
    // not blamed on the promo code.
    const ErrorTexts &errors = t->errorTexts();
    if (auto business = businessErrorText(errors, code, message))
        return *business;
    if (isTechnicalError(message))
        return technicalErrorText(errors, message);
    if (code == 400 || code == 404)
        return t->promoCodeNotValid();
    return t->paymentCouldNotComplete();
}

const AppLocalizations *checkoutTexts(const QQuickItem *context)
{
    const AppLocalizations *t = context ? AppLocalizations::of(context) : nullptr;
    return t ? t : Localization::instance()->texts();
}

} // namespace tv
