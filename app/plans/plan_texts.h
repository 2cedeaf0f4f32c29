#pragma once
// The localized texts of plans: badge, duration, plan name and feature sentences. A null text
// object gives the English forms.
#include <QString>
#include <QStringList>

class QVariant;

namespace tv {

class AppLocalizations;

QString planBadgeText(const AppLocalizations *texts, const QString &badge);
// Days (may be fractional) as "<n> days", else hours, else minutes.
QString planPeriodText(const AppLocalizations *texts, double days);
QStringList localizedPlanFeatures(const AppLocalizations *texts);

class ProductHelper {
public:
    // The localized name of a plan; an unknown name is logged once per call and shown as
    // "<name> Package". A plan without a name has an empty one.
    static QString getProductName(const AppLocalizations *texts, const QString &name);
};

} // namespace tv
