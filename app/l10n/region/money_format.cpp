/*
 * Formats cents with a shared AUD prefix and signals when that prefix changes.
 */
#include "l10n/region/money_format.h"

namespace tv {
namespace {

QString &prefix()
{
    static QString p = QStringLiteral("A$");
    return p;
}

} // namespace

QString audPrefix() { return prefix(); }

void setAudPrefix(const QString &p)
{
    // Setting the same prefix again must stay silent, or each repeated call would make the
    // listeners redraw.
    if (prefix() == p)
        return;
    prefix() = p;
    emit audPrefixNotifier().changed();
}

AudPrefixNotifier &audPrefixNotifier()
{
    static AudPrefixNotifier notifier;
    return notifier;
}

QString formatAudCents(double cents) { return formatAudCents(cents, audPrefix()); }

// 1999 cents with "A$" gives "A$19.99".
QString formatAudCents(double cents, const QString &prefix) { return prefix + QString::number(cents / 100.0, 'f', 2); }

} // namespace tv
