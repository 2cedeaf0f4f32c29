#pragma once
// The account's devices and orders, whole: the kept lists, their calls, the stored device list
// and its restore at start, the account pieces, and the change signals of both lists.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "backend/api_response.h"
#include "backend/models/adapters.h"
#include "backend/models/device.h"
#include "backend/models/order.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class AccountCommon;
class ApiService;

// What a list read's answer carries; the list itself is the holder's.
struct ListRead {
    bool fromCache = false; // answered from the kept or the stored list
};

class DevicesOrdersHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account holder makes it")

public:
    explicit DevicesOrdersHolder(AccountCommon &owner);

    // The screen-level loads: the busy flag, the error text and the change signals around the calls.
    QCoro::Task<void> loadDevices();
    QCoro::Task<bool> removeDevice(QString serial);
    QCoro::Task<void> loadOrders();
    QCoro::Task<bool> cancelOrder(QString id);
    void setOrderStatusFilter(const QString &status);
    // Stops following the service.
    void dispose();

    // The calls, each answering once whatever happens (none throws).
    // POST "/device": the kept list, the stored one when the request throws.
    QCoro::Task<ApiResponse<ListRead>> fetchDevices();
    // DELETE "/device/<serial>"; this machine is refused before sending.
    QCoro::Task<ApiResponse<NoData>> deleteDevice(QString serial);
    // After a short pause, this machine's entry of the kept list.
    QCoro::Task<ApiResponse<NoData>> currentDevice();
    // GET "/order".
    QCoro::Task<ApiResponse<ListRead>> fetchOrders();
    // DELETE "/order/<id>"; the kept order takes the status "cancelled".
    QCoro::Task<ApiResponse<NoData>> deleteOrder(QString id);

    // This machine marked (the session's device id).
    const std::vector<Device> &devices() const { return m_devices; }
    // 10 until the server told one.
    int deviceLimit() const { return m_deviceLimit ? static_cast<int>(*m_deviceLimit) : 10; }
    // As the backend sent them (each order's source).
    const std::vector<Order> &orders() const { return m_orders; }
    // The orders of the status filter, in list order.
    std::vector<const Order *> filteredOrders() const;
    QString orderStatusFilter() const { return m_orderStatusFilter; }

signals:
    void devicesChanged();
    void ordersChanged();

private:
    std::vector<AccountState::Piece> accountPieces();
    void wipeAll(bool signIn);
    // The stored device list, unless a wipe of an earlier run is still due (then it goes).
    void restoreStoredDevices();
    // None when absent or not a list of device maps.
    std::optional<std::vector<Device>> storedDevices() const;
    void storeDevices();
    // True when a mark changed.
    bool markCurrentDevice();
    using Announcement = void (DevicesOrdersHolder::*)();
    // Queued, so listeners never run inside the call that changed the list.
    void announceLater(Announcement changed);
    // A load with the busy flag; its failure text becomes the error, then the list is announced.
    QCoro::Task<void> load(std::function<QCoro::Task<void>()> call, Announcement changed);
    // A change; its failure text becomes the error, announced with the list. True when it went through.
    QCoro::Task<bool> change(std::function<QCoro::Task<bool>()> call, Announcement changed);

    static QCoro::Task<void> devicesCall(QPointer<DevicesOrdersHolder> self);
    static QCoro::Task<bool> removeDeviceCall(QPointer<DevicesOrdersHolder> self, QString serial);
    static QCoro::Task<void> ordersCall(QPointer<DevicesOrdersHolder> self);
    static QCoro::Task<bool> cancelOrderCall(QPointer<DevicesOrdersHolder> self, QString id);

    AccountCommon &m_owner;
    ApiService &m_service;
    std::vector<Device> m_devices;
    std::optional<std::int64_t> m_deviceLimit;
    std::vector<Order> m_orders;
    QString m_orderStatusFilter = QStringLiteral("all");
    AccountState::Registration m_accountState;
};

} // namespace tv
