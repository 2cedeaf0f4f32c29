#pragma once
// The checkout's vocabulary of payment methods (their tiles), the texts of a refused promo code and
// the texts the checkout speaks in.
#include <cstdint>

#include <QString>
#include <QStringList>
#include <QVariantList>

class QQuickItem;

namespace tv {

class AppLocalizations;

// The texts of the checkout's view (`context`), else the app's.
const AppLocalizations *checkoutTexts(const QQuickItem *context);

// The method step's tiles: "apple" first in the store packaging, then the server's methods it
// offers there (the balance only) or all it knows in the direct one, in the server's order. The
// balance tile is enabled only when the balance covers the price after the promo discount.
QVariantList paymentMethodTiles(const AppLocalizations *t, const QStringList &available, bool balanceEnough,
                                double walletBalance);

// The text under the promo field for a refused apply (code, message).
QString promoRefusalText(const AppLocalizations *t, std::int64_t code, const QString &message);

} // namespace tv
