/*
 * Declares the calls that list the account's devices and remove one of them, both sent through an
 * ApiClient supplied by the caller.
 */
#pragma once
// The account's devices.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/adapters.h"
#include "backend/models/device.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class DeviceApi {
public:
    explicit DeviceApi(ApiClient &client) : m_client(client) {}

    // POST "/device".
    QCoro::Task<ApiResponse<DeviceList>> listDevices();
    // DELETE "/device/<serial>".
    QCoro::Task<ApiResponse<NoData>> removeDevice(QString serial);

private:
    // Held by reference and not owned, so the client must outlive this object.
    ApiClient &m_client;
};

} // namespace tv
