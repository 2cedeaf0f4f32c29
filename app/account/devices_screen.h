#pragma once
// The devices page's state: the account's devices as the cards show them, the refresh and the
// removal of a device other than the one in use.
#include <functional>

#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "backend/models/device.h"
#include "shell/kit/row_list_model.h"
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

class DevicesOrdersHolder;

// The account's devices as the page shows them, one row per serial, taken from the holder's list
// at each change: the masking, the system's label and icon and the times in the user's locale are
// the page's.
class DeviceListModel : public tv::RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The devices page makes it")

public:
    // `texts` gives the page's language at each refresh.
    DeviceListModel(std::function<const AppLocalizations *()> texts, QObject *parent);

    // Follows this holder's list from now on (none: empty).
    void setHolder(const DevicesOrdersHolder *holder);
    // The list changed, or what the page makes of it (its language).
    void refresh();

private:
    std::function<const AppLocalizations *()> m_texts;
    QPointer<const DevicesOrdersHolder> m_holder;
};

class DevicesScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tv::DeviceListModel *devices READ devices CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY accountChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY progressChanged)
    Q_PROPERTY(qreal listProgress READ listProgress NOTIFY progressChanged)

public:
    explicit DevicesScreenState(QQuickItem *parent = nullptr);
    ~DevicesScreenState() override;

    DeviceListModel *devices() const { return m_devices; }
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
    void accountFound() override;
    const DevicesOrdersHolder *holder() const;

    DeviceListModel *m_devices;

    ClockAnimation m_entry;
    ClockAnimation m_list;
};

} // namespace tv
