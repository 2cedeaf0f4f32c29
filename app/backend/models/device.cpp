/*
 * Converts device data between JSON and the in-memory structs. DeviceList::fromJson accepts either
 * shape of reply and passes the elements to Device::fromJson, keeping their order. The account's
 * device limit comes from the map shape alone and goes through readDeviceLimit, which turns
 * unusable values into none.
 */
#include "backend/models/device.h"

#include "backend/models/decoding.h"

namespace tv {

namespace {

// "device_limit" as a number (truncated) or as decimal text; anything else gives none.
std::optional<std::int64_t> readDeviceLimit(const Json &data)
{
    std::optional<std::int64_t> limit;
    const Json *value = field::member(data, "device_limit");
    if (value && value->is_number()) {
        limit = field::numberToInteger(data, "device_limit");
    } else {
        // An absent member becomes an empty text, which toLongLong rejects, so the limit stays
        // none. The text "5" gives 5, while "5.5" is not a whole number and gives none.
        const QString text = value ? textFormOf(*value) : QString();
        bool ok = false;
        const qlonglong parsed = text.toLongLong(&ok, 10);
        if (ok)
            limit = parsed;
    }
    // Both branches meet here, so 0 or -1 gives none whether it came as a number or as text.
    if (limit && *limit < 1)
        return std::nullopt;
    return limit;
}

} // namespace

Device Device::fromJson(const Json &json)
{
    requireObject(json, "Device");
    Device d;
    d.id = field::textForm(json, "id");
    d.userId = field::textForm(json, "user_id");
    d.name = field::text(json, "name");
    d.serial = field::text(json, "serial");
    d.system = field::text(json, "system");
    d.createdAt = field::serverTime(json, "created_at");
    d.updatedAt = field::serverTime(json, "updated_at");
    d.isCurrent = field::booleanOrNone(json, "is_current");
    return d;
}

Json Device::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["user_id"] = textJson(userId);
    j["name"] = textJson(name);
    j["serial"] = textJson(serial);
    j["system"] = textJson(system);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    // Left out when unknown, so a stored list does not turn "not known" into false.
    if (isCurrent)
        j["is_current"] = *isCurrent;
    return j;
}

Json devicesJson(const std::vector<Device> &devices) { return jsonArrayOf(devices); }

DeviceList DeviceList::fromJson(const Json &data)
{
    DeviceList list;
    if (data.is_array()) {
        for (const Json &element : data)
            list.devices.push_back(Device::fromJson(element));
        // A bare list has no place for a limit, so deviceLimit stays none.
        return list;
    }
    if (!data.is_object())
        return list;
    if (const Json *devices = field::arrayOrNone(data, "devices")) {
        for (const Json &element : *devices)
            list.devices.push_back(Device::fromJson(element));
    }
    list.deviceLimit = readDeviceLimit(data);
    return list;
}

} // namespace tv
