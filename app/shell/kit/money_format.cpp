/*
 * Formats cent amounts as dollars behind a shared, replaceable prefix: 1250 gives A$12.50 until
 * setAudPrefix changes it.
 */
#include "shell/kit/money_format.h"

namespace tv {
namespace {

QString &prefix()
{
    static QString p = QStringLiteral("A$");
    return p;
}

} // namespace

QString audPrefix() { return prefix(); }
void setAudPrefix(const QString &p) { prefix() = p; }

QString formatAudCents(double cents)
{
    return audPrefix() + QString::number(cents / 100.0, 'f', 2);
}

} // namespace tv
