#pragma once
// The checkout's texts: the step's title, the amount, the action bar's labels and the lines of
// the QR, waiting and error steps, each from where the checkout stands.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace tv {

class AppLocalizations;
class PaymentScreenState;

class PaymentLabels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The checkout makes its texts")
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY changed)
    Q_PROPERTY(QString amountLabel READ amountLabel CONSTANT)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QString secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(QString redirectUrl READ redirectUrl NOTIFY changed)
    Q_PROPERTY(QString qrHint READ qrHint NOTIFY changed)
    Q_PROPERTY(QString qrCashbackText READ qrCashbackText NOTIFY changed)
    Q_PROPERTY(QString waitingTitle READ waitingTitle NOTIFY changed)
    Q_PROPERTY(QString nextCheckText READ nextCheckText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // Told of every change of `checkout`, whose child it is.
    PaymentLabels(const PaymentScreenState &checkout, QQuickItem *context, QObject *parent);

    QString stepTitle() const;
    QString amountLabel() const;
    // What the payment will carry: nothing once a promo code takes the whole price.
    QString priceText() const;
    QString primaryLabel() const;
    QString secondaryLabel() const;
    QString redirectUrl() const;
    QString qrHint() const;
    QString qrCashbackText() const;
    QString waitingTitle() const;
    QString nextCheckText() const;
    QString errorText() const;

signals:
    void changed();

private:
    const AppLocalizations *texts() const;

    const PaymentScreenState &m_checkout;
    QPointer<QQuickItem> m_context;
};

} // namespace tv
