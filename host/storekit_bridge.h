#pragma once
// The host's side of the store channel "com.brenmoor.tarnvale/storekit", over the store stand-in.
#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "channels/app_host_protocol.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/method_channel.h"
#include "storekit/store.h"

namespace tv {

class StoreKitBridge : public QObject {
    Q_OBJECT
public:
    // Defaults to the process's store.
    explicit StoreKitBridge(std::shared_ptr<storekit::Store> store = {});

    void setup(Messenger &messenger);
    void handleCall(const MethodCall &call, MethodResult result);

    const QString channelName = apphost::wireText(apphost::kStoreChannel);

private:
    // Each takes what it needs by value: the bridge may be gone when the store answers.
    static QCoro::Task<void> isAvailable(std::shared_ptr<storekit::Store> store, MethodResult result);
    static QCoro::Task<void> queryProduct(std::shared_ptr<storekit::Store> store, QString id, MethodResult result);
    static QCoro::Task<void> purchase(std::shared_ptr<storekit::Store> store, QString id, storekit::PurchaseOptions options,
                                      MethodResult result);
    // The store's verified transactions that the App has not finished yet: a real store delivers
    // them again until then, so a charge whose record the App lost is found at its next start.
    static QCoro::Task<void> unfinishedTransactions(std::shared_ptr<storekit::Store> store, MethodResult result);
    // Finishes a transaction once the App's backend has verified it.
    static QCoro::Task<void> finishTransaction(std::shared_ptr<storekit::Store> store, std::uint64_t id, MethodResult result);
    static QCoro::Task<void> isProductAvailable(std::shared_ptr<storekit::Store> store, QString id, MethodResult result);

    std::shared_ptr<storekit::Store> m_store;
    std::optional<MethodChannel> methodChannel;
};

} // namespace tv
