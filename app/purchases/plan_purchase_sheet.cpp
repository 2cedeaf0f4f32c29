/*
 * Turns one plan's JSON map into the texts and numbers a purchase sheet shows, and holds the
 * chosen quantity. The plan is fixed at construction, so the quantity is the one thing that moves;
 * increase(), decrease() and choose() all end in setQuantity(), which clamps and then emits
 * changed() so that bound totals are read again. Confirming only announces the quantity and leaves
 * the purchase to the receiver.
 */
#include "purchases/plan_purchase_sheet.h"

#include <algorithm>

#include "l10n/app_localizations.h"
#include "l10n/region/money_format.h"
#include "plans/plan_list.h"
#include "plans/plan_texts.h"
#include "shell/kit/haptics.h"

namespace tv {
namespace {

const AppLocalizations *texts(const QObject *context) { return AppLocalizations::of(context); }

// A plan without a readable period counts as 30 days, for the duration text and the total alike.
double periodOf(const Json &plan) { return jsonDouble(plan, "period").value_or(30); }

} // namespace

PlanPurchaseSheetState::PlanPurchaseSheetState(Json plan, QObject *parent) : QObject(parent), m_plan(std::move(plan)) {}

void PlanPurchaseSheetState::setQuantity(int quantity)
{
    // Clamping comes before the comparison, so asking for 13 while at 12 changes nothing and emits
    // nothing.
    quantity = std::clamp(quantity, 1, kMaxQuantity);
    if (quantity == m_quantity)
        return;
    m_quantity = quantity;
    emit changed();
}

bool PlanPurchaseSheetState::hasPlanColor() const
{
    const Json *c = jsonMember(m_plan, "color");
    return c && c->is_number();
}

QColor PlanPurchaseSheetState::planColor() const
{
    if (!hasPlanColor())
        return QColor();
    // The number is read as 32-bit ARGB: 4294901760 is 0xFFFF0000, opaque red.
    return QColor::fromRgba(static_cast<QRgb>(m_plan["color"].get<std::int64_t>()));
}

QString PlanPurchaseSheetState::title() const
{
    return ProductHelper::getProductName(texts(this), toQString(jsonString(m_plan, "name").value_or("")));
}

QString PlanPurchaseSheetState::priceText() const { return planPriceText(m_plan); }

QString PlanPurchaseSheetState::durationText() const { return planPeriodText(texts(this), periodOf(m_plan)); }

bool PlanPurchaseSheetState::hasDiscount() const { return planHasDiscount(m_plan); }

QString PlanPurchaseSheetState::saveText() const { return QString::number(planDiscountPercent(m_plan)) + QLatin1Char('%'); }

QStringList PlanPurchaseSheetState::features() const { return localizedPlanFeatures(texts(this)); }

// Drops a fraction of a day, so totals are built from whole days: 3 periods of 30.5 days give 90.
int PlanPurchaseSheetState::periodDays() const { return static_cast<int>(periodOf(m_plan)); }

double PlanPurchaseSheetState::total() const { return planUnitPrice(m_plan) * m_quantity; }

int PlanPurchaseSheetState::totalDays() const { return m_quantity * periodDays(); }

QString PlanPurchaseSheetState::totalText() const { return formatAudCents(total()); }

QString PlanPurchaseSheetState::totalDurationText() const { return planPeriodText(texts(this), totalDays()); }

void PlanPurchaseSheetState::increase()
{
    if (!canIncrease())
        return;
    selectionFeedback();
    setQuantity(m_quantity + 1);
}

void PlanPurchaseSheetState::decrease()
{
    if (!canDecrease())
        return;
    selectionFeedback();
    setQuantity(m_quantity - 1);
}

void PlanPurchaseSheetState::choose(int quantity)
{
    selectionFeedback();
    setQuantity(quantity);
}

void PlanPurchaseSheetState::confirm()
{
    tapFeedback();
    emit confirmed(m_quantity);
}

} // namespace tv
