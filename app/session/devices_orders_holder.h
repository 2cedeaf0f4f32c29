#pragma once
// The account's devices and orders, for the account holder that owns them. The lists are the
// service's (kept there for the session); their maps are made on each read.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class AccountCommon;
class ApiService;

class DevicesOrdersHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account holder makes it")

    Q_PROPERTY(QVariantList devices READ devicesVariant NOTIFY devicesChanged)
    Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList orders READ ordersVariant NOTIFY ordersChanged)
    Q_PROPERTY(QVariantList filteredOrders READ filteredOrdersVariant NOTIFY ordersChanged)
    Q_PROPERTY(QString orderStatusFilter READ orderStatusFilter WRITE setOrderStatusFilter NOTIFY ordersChanged)

public:
    explicit DevicesOrdersHolder(AccountCommon &owner);

    QCoro::Task<void> loadDevices();
    QCoro::Task<bool> removeDevice(QString serial);
    QCoro::Task<void> loadOrders();
    QCoro::Task<bool> cancelOrder(QString id);
    Q_INVOKABLE void setOrderStatusFilter(const QString &status);
    // Stops following the service's announcements.
    void dispose();

    // Device maps (the Device model's form, with this machine's mark).
    Json devices() const;
    // 10 until the server told one.
    int deviceLimit() const;
    // Order maps as the backend sent them.
    Json orders() const;
    Json filteredOrders() const;
    QString orderStatusFilter() const { return m_orderStatusFilter; }

signals:
    void devicesChanged();
    void ordersChanged();

private:
    std::vector<AccountState::Piece> accountPieces();
    static QCoro::Task<void> devicesCall(QPointer<DevicesOrdersHolder> self);
    static QCoro::Task<bool> removeDeviceCall(QPointer<DevicesOrdersHolder> self, QString serial);
    static QCoro::Task<void> ordersCall(QPointer<DevicesOrdersHolder> self);
    static QCoro::Task<bool> cancelOrderCall(QPointer<DevicesOrdersHolder> self, QString id);
    QVariantList devicesVariant() const;
    QVariantList ordersVariant() const;
    QVariantList filteredOrdersVariant() const;

    AccountCommon &m_owner;
    ApiService &m_service;
    QString m_orderStatusFilter = QStringLiteral("all");
    AccountState::Registration m_accountState;
};

} // namespace tv
