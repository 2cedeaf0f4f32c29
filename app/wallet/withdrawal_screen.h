#pragma once
// The withdrawal form's state: the currency choice, the eight inputs and their messages, the
// summary texts and the submission. The wallet page makes it inside the form's sheet; the
// submission goes to the callback it is given.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"
#include "core/liveness.h"
#include "wallet/payout_currencies.h"
#include "wallet/withdrawal_form.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class AppLocalizations;

// Live until its sheet begins to close.
class WithdrawalScreenState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    // inputs
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString first READ first WRITE setFirst NOTIFY fieldsChanged)
    Q_PROPERTY(QString second READ second WRITE setSecond NOTIFY fieldsChanged)
    Q_PROPERTY(QString third READ third WRITE setThird NOTIFY fieldsChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString city READ city WRITE setCity NOTIFY fieldsChanged)
    Q_PROPERTY(QString region READ region WRITE setRegion NOTIFY fieldsChanged)
    Q_PROPERTY(QString postcode READ postcode WRITE setPostcode NOTIFY fieldsChanged)
    // messages under the inputs (a map from the input's name to its message)
    Q_PROPERTY(QVariantMap errors READ errorsVariant NOTIFY errorsChanged)
    // the form as last built
    Q_PROPERTY(QVariantList currencies READ currenciesVariant NOTIFY formChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY formChanged)
    Q_PROPERTY(QString selectedCode READ selectedCode NOTIFY formChanged)
    Q_PROPERTY(QString selectedLabel READ selectedLabel NOTIFY formChanged)
    Q_PROPERTY(bool selectedSupported READ selectedSupported NOTIFY formChanged)
    Q_PROPERTY(QVariantMap form READ formVariant NOTIFY formChanged)
    Q_PROPERTY(bool showNotice READ showNotice NOTIFY formChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY formChanged)
    Q_PROPERTY(bool listShown READ listShown NOTIFY formChanged)
    Q_PROPERTY(qreal menuMaxHeight READ menuMaxHeight NOTIFY formChanged)
    Q_PROPERTY(QString availableText READ availableText NOTIFY formChanged)

public:
    using SubmitCallback = std::function<QCoro::Task<void>(QPointer<QQuickItem> form, WithdrawalRequest request)>;

    explicit WithdrawalScreenState(QQuickItem *parent = nullptr);
    ~WithdrawalScreenState() override;

    // Set once, before the form is first shown.
    void setup(std::int64_t availableCents, Json rules, SubmitCallback onSubmit);

    const QString &name() const { return m_fields.name; }
    const QString &first() const { return m_fields.first; }
    const QString &second() const { return m_fields.second; }
    const QString &third() const { return m_fields.third; }
    const QString &address() const { return m_fields.address; }
    const QString &city() const { return m_fields.city; }
    const QString &region() const { return m_fields.region; }
    const QString &postcode() const { return m_fields.postcode; }
    void setName(const QString &v) { setField(m_fields.name, v); }
    void setFirst(const QString &v) { setField(m_fields.first, v); }
    void setSecond(const QString &v) { setField(m_fields.second, v); }
    void setThird(const QString &v) { setField(m_fields.third, v); }
    void setAddress(const QString &v) { setField(m_fields.address, v); }
    void setCity(const QString &v) { setField(m_fields.city, v); }
    void setRegion(const QString &v) { setField(m_fields.region, v); }
    void setPostcode(const QString &v) { setField(m_fields.postcode, v); }
    const WithdrawalFields &fields() const { return m_fields; }
    const WithdrawalFieldErrors &errors() const { return m_errors; }

    const std::set<QString> &supportedCodes() const { return m_supportedCodes; }
    const std::vector<PayoutCurrency> &currencies() const { return m_currencies; }
    const PayoutCurrency &selectedCurrency() const { return m_selected; }
    int selectedIndex() const;
    QString selectedCode() const { return m_selected.code; }
    QString selectedLabel() const { return m_selected.label(); }
    bool selectedSupported() const { return m_supportedCodes.count(m_selected.code) > 0; }
    bool showNotice() const { return m_showNotice; }
    bool isSubmitting() const { return m_isSubmitting; }
    bool listShown() const { return m_listShown; }
    qreal menuMaxHeight() const { return m_menuMaxHeight; }
    QString availableText() const;
    std::int64_t availableBalance() const { return m_available; }
    const Json &rules() const { return m_rules; }

    // The currency list and the choice in it.
    Q_INVOKABLE void toggleList();
    Q_INVOKABLE void hideList();
    Q_INVOKABLE void selectCurrency(int index);
    // Builds the form again from the present state (the window's size changed).
    Q_INVOKABLE void rebuild();
    // The free height under the selector, measured after a frame.
    Q_INVOKABLE void measuredFreeHeight(qreal free);
    Q_INVOKABLE void submitTapped();
    // The sheet is going away: nothing of a running submission touches it any more.
    Q_INVOKABLE void markClosed();

    QCoro::Task<void> submit();
    // The view's figures and texts of the form as last built.
    QVariantMap formVariant() const;
    QVariantMap errorsVariant() const;
    QVariantList currenciesVariant() const;

signals:
    void fieldsChanged();
    void errorsChanged();
    void formChanged();

private:
    void setField(QString &field, const QString &value);
    const AppLocalizations *texts() const;

    std::int64_t m_available = 0;
    Json m_rules = Json::object();
    SubmitCallback m_onSubmit;
    std::set<QString> m_supportedCodes;
    std::vector<PayoutCurrency> m_currencies;
    PayoutCurrency m_selected;
    WithdrawalFields m_fields;
    WithdrawalFieldErrors m_errors;
    bool m_showNotice = false;
    bool m_isSubmitting = false;
    bool m_listShown = false;
    qreal m_menuMaxHeight = 0;
};

} // namespace tv
