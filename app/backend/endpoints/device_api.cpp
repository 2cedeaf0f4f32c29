/*
 * Lists the account's devices and removes one by its serial, through the shared client and with
 * the token attached.
 */
#include "backend/endpoints/device_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<DeviceList>> DeviceApi::listDevices()
{
    return m_client.request<DeviceList>(QStringLiteral("/device"), &DeviceList::fromJson, QStringLiteral("POST"),
                                        withAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<NoData>> DeviceApi::removeDevice(QString serial)
{
    // Encoding keeps the serial inside one segment: "a/b" is requested as "/device/a%2Fb".
    return m_client.request<NoData>(QStringLiteral("/device/") + encodePathSegment(serial), &ignoreData, QStringLiteral("DELETE"),
                                    withAuth(RequestEffect::Writes));
}

} // namespace tv
