#pragma once
// The devices page's state: the account's devices as the cards show them, the refresh and the
// removal of a device other than the one in use.
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include <QCoro/QCoroQmlTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

struct DevicesTimings {
    static constexpr Millis entry{500};
    static constexpr Millis list{1200};
};

class DevicesScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    // One map per device: name, system, serial, maskedSerial, label, icon, current, createdAt,
    // updatedAt, index.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY accountChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY accountChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY progressChanged)
    Q_PROPERTY(qreal listProgress READ listProgress NOTIFY progressChanged)

public:
    explicit DevicesScreenState(QQuickItem *parent = nullptr);
    ~DevicesScreenState() override;

    QVariantList devices() const;
    QString summary() const; // "3 / 5"
    qreal entryProgress() const { return m_entry.value(); }
    qreal listProgress() const { return m_list.value(); }

    // A card's appearance at list progress t: starts at 0.08 per index (at most 0.9), lasts 0.3.
    Q_INVOKABLE static qreal cardProgress(int index, qreal t);

    Q_INVOKABLE void refreshTapped();
    // The pull-down refresh: a promise for the view.
    Q_INVOKABLE QCoro::QmlTask refresh();
    Q_INVOKABLE void retryTapped();
    // `dialog`: an item inside the details dialog, which closes first.
    Q_INVOKABLE void removeTapped(const QVariantMap &device, QObject *dialog);
    Q_INVOKABLE void copySerial(const QString &serial);

    QCoro::Task<void> refreshDevices();
    QCoro::Task<void> removeDevice(QVariantMap device);

signals:
    void progressChanged();

private:
    void firstShown() override;

    ClockAnimation m_entry;
    ClockAnimation m_list;
};

} // namespace tv
