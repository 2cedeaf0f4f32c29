/*
 * Keeps the current currency labels and derives the money prefixes from them.
 * applyCurrencyLabels() replaces the labels and passes the AUD prefix on to the money formatter,
 * which tells its listeners.
 */
#include "l10n/region/currency_labels.h"

#include "l10n/app_localizations.h"
#include "l10n/region/money_format.h"

namespace tv {
namespace {

struct Labels {
    QString aud = QStringLiteral("AUD");
    QString usd = QStringLiteral("USD");
    QString usdPrefix = QStringLiteral("US$");
};

Labels &labels()
{
    static Labels l;
    return l;
}

QString prefixFor(const QString &label, const QString &code, const QString &symbol)
{
    // For AUD, an empty label or "AUD" gives "A$"; a label "XY" gives "XY ", so the amount does
    // not touch the word.
    return label.isEmpty() || label == code ? symbol : label + QLatin1Char(' ');
}

} // namespace

QString audLabel() { return labels().aud; }
QString usdLabel() { return labels().usd; }
QString usdPrefix() { return labels().usdPrefix; }

void applyCurrencyLabels(const AppLocalizations *texts)
{
    Labels &l = labels();
    l.aud = texts ? texts->audLabel() : QStringLiteral("AUD");
    l.usd = texts ? texts->usdLabel() : QStringLiteral("USD");
    setAudPrefix(prefixFor(l.aud, QStringLiteral("AUD"), QStringLiteral("A$")));
    l.usdPrefix = prefixFor(l.usd, QStringLiteral("USD"), QStringLiteral("US$"));
}

} // namespace tv
