#pragma once
// The checkout's card form: number, expiry and CVC as typed (formatted), the brand and each
// field's check, and the field with the focus (a full number moves it on to the expiry, a full
// expiry to the CVC). The details stay in this object until they go to the card processor.
#include <optional>

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "checkout/card_checks.h"

namespace tv {

struct CardDetails;

class PaymentCardEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The checkout makes its card form")
    Q_PROPERTY(QString number READ number WRITE setNumber NOTIFY changed)
    Q_PROPERTY(QString expiry READ expiry WRITE setExpiry NOTIFY changed)
    Q_PROPERTY(QString cvc READ cvc WRITE setCvc NOTIFY changed)
    Q_PROPERTY(QString type READ typeName NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(bool expiryValid READ expiryValid NOTIFY changed)
    Q_PROPERTY(int cvcMaxLength READ cvcMaxLength NOTIFY changed)
    // "number", "expiry", "cvc" or empty.
    Q_PROPERTY(QString focusedInput READ focusedInput WRITE setFocusedInput NOTIFY changed)

public:
    explicit PaymentCardEntry(QObject *parent = nullptr) : QObject(parent) {}

    QString number() const { return m_number; }
    QString expiry() const { return m_expiry; }
    QString cvc() const { return m_cvc; }
    CardType type() const { return m_type; }
    QString typeName() const { return cardTypeName(m_type); }
    QColor color() const { return cardBrandColor(m_type); }
    int cvcMaxLength() const { return cvcLength(m_type); }
    bool numberValid() const { return m_numberValid; }
    bool expiryValid() const { return m_expiryValid; }
    bool cvcValid() const { return m_cvcValid; }
    // Every field passes its check: the card can be paid with.
    bool complete() const { return m_numberValid && m_expiryValid && m_cvcValid; }
    QString focusedInput() const { return m_focusedInput; }

    // Each formats what was typed and runs its check.
    void setNumber(const QString &text);
    void setExpiry(const QString &text);
    void setCvc(const QString &text);
    void setFocusedInput(const QString &name);

    // What goes to the card processor; none when the expiry is not month/year.
    std::optional<CardDetails> details() const;
    // The details leave memory (the checkout closed); nothing is told.
    void clear();

signals:
    void changed();

private:
    QString m_number;
    QString m_expiry;
    QString m_cvc;
    QString m_focusedInput;
    CardType m_type = CardType::unknown;
    bool m_numberValid = false;
    bool m_expiryValid = false;
    bool m_cvcValid = false;
};

} // namespace tv
