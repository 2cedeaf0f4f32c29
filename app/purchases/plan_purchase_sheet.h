/*
 * Gives QML one plan together with a quantity it can change. Values that do not depend on the
 * quantity are CONSTANT, while the quantity, the totals and the step limits share one changed()
 * signal, so a single emit refreshes them together. QML cannot create the object; it works on an
 * instance made in C++.
 */
#pragma once
// The plan sheet of the direct packaging: the plan's details and features, a quantity of 1 to
// 12 plan periods, the total and the total duration. Confirming hands the quantity on; the
// receiver closes the sheet.
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"

namespace tv {

class PlanPurchaseSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shop makes the plan sheet")
    Q_PROPERTY(int quantity READ quantity WRITE setQuantity NOTIFY changed)
    Q_PROPERTY(QColor planColor READ planColor CONSTANT)
    Q_PROPERTY(bool hasPlanColor READ hasPlanColor CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString priceText READ priceText CONSTANT)
    Q_PROPERTY(QString durationText READ durationText CONSTANT)
    Q_PROPERTY(bool hasDiscount READ hasDiscount CONSTANT)
    Q_PROPERTY(QString saveText READ saveText CONSTANT)
    Q_PROPERTY(QStringList features READ features CONSTANT)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString totalDurationText READ totalDurationText NOTIFY changed)
    Q_PROPERTY(bool canDecrease READ canDecrease NOTIFY changed)
    Q_PROPERTY(bool canIncrease READ canIncrease NOTIFY changed)

public:
    // The clamp and canIncrease() both use this limit, so the button state and the accepted range
    // move together.
    static constexpr int kMaxQuantity = 12;

    explicit PlanPurchaseSheetState(Json plan, QObject *parent = nullptr);

    const Json &plan() const { return m_plan; }
    int quantity() const { return m_quantity; }
    // Clamped to 1..12.
    void setQuantity(int quantity);
    bool hasPlanColor() const;
    QColor planColor() const; // invalid without a "color"
    QString title() const;
    QString priceText() const;
    QString durationText() const;
    bool hasDiscount() const;
    QString saveText() const;
    QStringList features() const;
    double total() const;
    int totalDays() const;
    QString totalText() const;
    QString totalDurationText() const;
    // False at 1 and true from 2 on, so a step down cannot leave the range.
    bool canDecrease() const { return m_quantity >= 2; }
    bool canIncrease() const { return m_quantity <= kMaxQuantity - 1; }

    Q_INVOKABLE void increase();
    Q_INVOKABLE void decrease();
    Q_INVOKABLE void choose(int quantity);
    Q_INVOKABLE void confirm();

signals:
    // Emitted only when the clamped quantity differs from the one held.
    void changed();
    void confirmed(int quantity);

private:
    int periodDays() const;
    Json m_plan;
    int m_quantity = 1;
};

} // namespace tv
