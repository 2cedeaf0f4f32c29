#pragma once
// The checkout's promo form: the code as typed, its apply call and the discount the server
// granted. The discount decides the checkout's price, its balance tile and its cash-back texts.
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class QQuickItem;

namespace tv {

class AppLocalizations;
class CheckoutFlow;

class PaymentPromo : public QObject, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The checkout makes its promo form")
    Q_PROPERTY(bool shown READ shown CONSTANT)
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY changed)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(bool applied READ applied NOTIFY changed)
    Q_PROPERTY(QString appliedText READ appliedText NOTIFY changed)
    Q_PROPERTY(QString cashbackText READ cashbackText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool applying READ applying NOTIFY changed)

public:
    // `shown`: the form is offered (a subscription takes no promo code).
    PaymentPromo(CheckoutFlow *flow, QQuickItem *context, bool shown, QObject *parent = nullptr);

    const std::optional<QString> &code() const { return m_code; }
    std::optional<int> discount() const { return m_discount; }
    const std::optional<QString> &error() const { return m_error; }
    bool applying() const { return m_applying; }
    // An applied code takes the whole price.
    bool coversPrice() const { return m_code && m_discount == 100; }
    // The percent paid back after the payment (an applied code of 1-99 %), else none.
    std::optional<int> cashbackPercent() const;

    bool shown() const { return m_shown; }
    QString input() const { return m_input; }
    QString hint() const;
    bool applied() const { return m_code.has_value(); }
    QString appliedText() const;
    QString cashbackText() const;
    QString errorText() const { return m_error.value_or(QString()); }

    // Formatted as typed.
    void setInput(const QString &text);
    Q_INVOKABLE void applyTapped();
    Q_INVOKABLE void remove();
    QCoro::Task<void> apply();
    // The payment's reply carried the discount it was granted.
    void setDiscount(int percent);
    // The server no longer takes the applied code (the form keeps what was typed).
    void withdraw();
    // Back to an empty form.
    void clear();
    // The checkout closed: late replies leave the form, and the typed code goes.
    void end();

signals:
    void changed();
    // After remove(), before its change is told.
    void removed();
    // An apply call answered (or found the account gone).
    void settled();
    void accountGone();

private:
    const AppLocalizations *texts() const;

    CheckoutFlow *m_flow;
    QPointer<QQuickItem> m_context;
    bool m_shown;
    QString m_input;
    std::optional<QString> m_code;
    std::optional<int> m_discount;
    std::optional<QString> m_error;
    bool m_applying = false;
};

} // namespace tv
