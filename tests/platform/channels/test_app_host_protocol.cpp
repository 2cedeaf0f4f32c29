// The App-host channel's table: every method and state goes out and comes back by its wire
// name, the names are the ones the peers speak, and a name no row holds is refused.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "channels/app_host_protocol.h"

namespace tv::apphost {
namespace {

template <typename Kind, std::size_t N, typename Named>
void expectRoundTrips(const std::array<KindName<Kind>, N> &rows, Named named)
{
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < N; ++i) {
        const Kind kind = Kind(i);
        SCOPED_TRACE(std::string(wireName(kind)));
        EXPECT_FALSE(wireName(kind).empty());
        EXPECT_TRUE(names.insert(wireName(kind)).second) << "two kinds share a name";
        EXPECT_EQ(named(wireText(kind)), kind);
    }
}

TEST(AppHostProtocol, EveryMethodAndStateRoundTripsThroughItsWireName)
{
    expectRoundTrips(kCoreMethods, [](const QString &n) { return coreMethodNamed(n); });
    expectRoundTrips(kStoreMethods, [](const QString &n) { return storeMethodNamed(n); });
    expectRoundTrips(kTunnelStatuses, [](const QString &n) { return tunnelStatusNamed(n); });
}

// Both ends take their names from the table, so a misspelt row would still agree with
// itself: these are the words the other side of each channel speaks.
TEST(AppHostProtocol, WireNamesAreThePeersWords)
{
    const std::pair<CoreMethod, const char *> core[] = {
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
    };
    for (const auto &[kind, word] : core)
        EXPECT_EQ(wireName(kind), word);
    const std::pair<StoreMethod, const char *> store[] = {
        {StoreMethod::IsAvailable, "isAvailable"},
        {StoreMethod::QueryProduct, "queryProduct"},
        {StoreMethod::IsProductAvailable, "isProductAvailable"},
        {StoreMethod::Purchase, "purchase"},
        {StoreMethod::FinishTransaction, "finishTransaction"},
        {StoreMethod::UnfinishedTransactions, "unfinishedTransactions"},
    };
    for (const auto &[kind, word] : store)
        EXPECT_EQ(wireName(kind), word);
    const std::pair<TunnelStatus, const char *> states[] = {
        {TunnelStatus::Starting, "STARTING"}, {TunnelStatus::Started, "STARTED"}, {TunnelStatus::Stopping, "STOPPING"},
        {TunnelStatus::Stopped, "STOPPED"},   {TunnelStatus::Invalid, "INVALID"}, {TunnelStatus::Unknown, "UNKNOWN"},
    };
    for (const auto &[kind, word] : states)
        EXPECT_EQ(wireName(kind), word);
    EXPECT_EQ(kCoreChannel, "com.brenmoor.tarnvale/core");
    EXPECT_EQ(kStatusChannel, "com.brenmoor.tarnvale/status");
    EXPECT_EQ(kStoreChannel, "com.brenmoor.tarnvale/storekit");
}

// Names are compared exactly: another case, a stray blank, another channel's method or a
// prefix of a name is none, and a state word the App does not know reads as unknown.
TEST(AppHostProtocol, NamesNoRowHoldsAreRefused)
{
    for (const char *name : {"", "startqev", "StartQev", "startQev ", "start", "isAvailable", "getDistribution"})
        EXPECT_EQ(coreMethodNamed(QString::fromLatin1(name)), std::nullopt) << name;
    for (const char *name : {"", "IsAvailable", "restorePurchases", "startQev", "purchase\n"})
        EXPECT_EQ(storeMethodNamed(QString::fromLatin1(name)), std::nullopt) << name;
    for (const char *word : {"", "started", "Started", "STARTED ", "CONNECTED"}) {
        EXPECT_EQ(tunnelStatusNamed(QString::fromLatin1(word)), std::nullopt) << word;
        EXPECT_EQ(tunnelStatusOf(QString::fromLatin1(word)), TunnelStatus::Unknown) << word;
    }
}

} // namespace
} // namespace tv::apphost
