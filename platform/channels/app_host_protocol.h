#pragma once
// The channels between the App and its host, named once: the core method channel (tunnel start,
// stop and state, the permission, the packaging, two file locations), the status event channel
// that pushes the tunnel's state word as {"type": "status", "data": word}, and the store channel.
// Both ends dispatch on the enums below; the wire names stand only in these tables, and a method
// name that no row holds is answered as not implemented.
//
// core method      arguments                                 answer (the App's fallback)
//   checkQevPermission / requestQevPermission   none         true = permitted (false)
//   startQev       {"config": plain configuration JSON text} true = handed to the system (false)
//   stopQev        none                                      true = handed to the system (false)
//   getQevStatus   none                                      a state word ("STOPPED")
//   getLastDisconnectError  none                             text or null (null)
//   getLogFilePath / getRuleSetDir   none                    path or null (null)
//   getDistributionChannel  none                             "direct" or "appstore" ("appstore")
//   selectOutbound {"groupTag", "outboundTag"}               true = switched (false); this host
//                                                            has no handler
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <QStringView>

#include "foundation/kind_names.h"

namespace tv::apphost {

inline constexpr std::string_view kCoreChannel = "com.brenmoor.tarnvale/core";
inline constexpr std::string_view kStatusChannel = "com.brenmoor.tarnvale/status";
inline constexpr std::string_view kStoreChannel = "com.brenmoor.tarnvale/storekit";

enum class CoreMethod {
    CheckQevPermission,
    RequestQevPermission,
    StartQev,
    StopQev,
    GetQevStatus,
    GetLastDisconnectError,
    GetLogFilePath,
    GetRuleSetDir,
    GetDistributionChannel,
    SelectOutbound,
};

enum class StoreMethod { IsAvailable, QueryProduct, IsProductAvailable, Purchase, FinishTransaction, UnfinishedTransactions };

// The tunnel's state words; the host also says "UNKNOWN" for a state it cannot name, and the App
// takes any word it does not know as that.
enum class TunnelStatus { Starting, Started, Stopping, Stopped, Invalid, Unknown };

inline constexpr std::array<KindName<CoreMethod>, 10> kCoreMethods{{
    {CoreMethod::CheckQevPermission, "checkQevPermission"},
    {CoreMethod::RequestQevPermission, "requestQevPermission"},
    {CoreMethod::StartQev, "startQev"},
    {CoreMethod::StopQev, "stopQev"},
    {CoreMethod::GetQevStatus, "getQevStatus"},
    {CoreMethod::GetLastDisconnectError, "getLastDisconnectError"},
    {CoreMethod::GetLogFilePath, "getLogFilePath"},
    {CoreMethod::GetRuleSetDir, "getRuleSetDir"},
    {CoreMethod::GetDistributionChannel, "getDistributionChannel"},
    {CoreMethod::SelectOutbound, "selectOutbound"},
}};

inline constexpr std::array<KindName<StoreMethod>, 6> kStoreMethods{{
    {StoreMethod::IsAvailable, "isAvailable"},
    {StoreMethod::QueryProduct, "queryProduct"},
    {StoreMethod::IsProductAvailable, "isProductAvailable"},
    {StoreMethod::Purchase, "purchase"},
    {StoreMethod::FinishTransaction, "finishTransaction"},
    {StoreMethod::UnfinishedTransactions, "unfinishedTransactions"},
}};

inline constexpr std::array<KindName<TunnelStatus>, 6> kTunnelStatuses{{
    {TunnelStatus::Starting, "STARTING"},
    {TunnelStatus::Started, "STARTED"},
    {TunnelStatus::Stopping, "STOPPING"},
    {TunnelStatus::Stopped, "STOPPED"},
    {TunnelStatus::Invalid, "INVALID"},
    {TunnelStatus::Unknown, "UNKNOWN"},
}};

static_assert(oneRowPerKind(kCoreMethods) && std::size_t(CoreMethod::SelectOutbound) + 1 == kCoreMethods.size(),
              "one row per core method, in the enum's order");
static_assert(oneRowPerKind(kStoreMethods) && std::size_t(StoreMethod::UnfinishedTransactions) + 1 == kStoreMethods.size(),
              "one row per store method, in the enum's order");
static_assert(oneRowPerKind(kTunnelStatuses) && std::size_t(TunnelStatus::Unknown) + 1 == kTunnelStatuses.size(),
              "one row per state, in the enum's order");

constexpr std::string_view wireName(CoreMethod kind) { return kCoreMethods[std::size_t(kind)].name; }
constexpr std::string_view wireName(StoreMethod kind) { return kStoreMethods[std::size_t(kind)].name; }
constexpr std::string_view wireName(TunnelStatus kind) { return kTunnelStatuses[std::size_t(kind)].name; }

// The kind a received name names, compared exactly (our names are ASCII); none for a name no
// row holds.
template <typename Rows>
auto namedIn(QStringView name, const Rows &rows)
{
    const QByteArray utf8 = name.toUtf8();
    return kindNamed(std::string_view(utf8.constData(), std::size_t(utf8.size())), rows);
}

inline std::optional<CoreMethod> coreMethodNamed(QStringView name) { return namedIn(name, kCoreMethods); }
inline std::optional<StoreMethod> storeMethodNamed(QStringView name) { return namedIn(name, kStoreMethods); }
inline std::optional<TunnelStatus> tunnelStatusNamed(QStringView word) { return namedIn(word, kTunnelStatuses); }
// A received state word: one the App does not know is Unknown.
inline TunnelStatus tunnelStatusOf(QStringView word) { return tunnelStatusNamed(word).value_or(TunnelStatus::Unknown); }

inline QString wireText(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
template <typename Kind>
QString wireText(Kind kind)
{
    return wireText(wireName(kind));
}

} // namespace tv::apphost
