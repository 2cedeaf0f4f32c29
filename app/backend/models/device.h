#pragma once
// The device list of the account (POST "/device").
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Device {
    QString id;
    QString userId;
    QString name;
    QString serial;
    QString system;
    Instant createdAt; // server time
    Instant updatedAt; // server time
    // Whether this is the machine the app runs on: the session marks it, the server's lists do
    // not carry it; kept in the stored list (written last).
    std::optional<bool> isCurrent;

    static Device fromJson(const Json &json);
    Json toJson() const;
};

// The list of device maps, as the account's stored copy and the screens have it.
Json devicesJson(const std::vector<Device> &devices);

struct DeviceList {
    std::vector<Device> devices;
    std::optional<std::int64_t> deviceLimit; // none when unknown or below 1

    // The data of the reply: a bare list of devices, or a map with "devices" and "device_limit".
    static DeviceList fromJson(const Json &data);
};

} // namespace tv
