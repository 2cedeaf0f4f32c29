#pragma once
// The account's devices and orders, for the account holder that owns them. The lists follow the
// service's announcements and the holder's own loads.
#include <cstdint>
#include <optional>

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

class ApiProvider;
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
    explicit DevicesOrdersHolder(ApiProvider &owner);

    QCoro::Task<void> loadDevices();
    QCoro::Task<bool> removeDevice(QString serial);
    QCoro::Task<void> loadOrders();
    QCoro::Task<bool> cancelOrder(QString id);
    Q_INVOKABLE void setOrderStatusFilter(const QString &status);
    // Stops following the service's announcements.
    void dispose();

    const Json &devices() const { return m_devices; }
    int deviceLimit() const { return m_deviceLimit ? static_cast<int>(*m_deviceLimit) : 10; }
    const std::optional<std::int64_t> &rawDeviceLimit() const { return m_deviceLimit; }
    const Json &orders() const { return m_orders; }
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

    ApiProvider &m_owner;
    ApiService &m_service;
    Json m_devices = Json::array();
    std::optional<std::int64_t> m_deviceLimit;
    Json m_orders = Json::array();
    QString m_orderStatusFilter = QStringLiteral("all");
    AccountState::Registration m_accountState;
};

} // namespace tv
