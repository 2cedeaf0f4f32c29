#pragma once
// The disk fills as the store answers a purchase, once its charge is in the store's ledger: the
// charge is made and its record cannot be written.
#include <optional>

#include "channels/messenger.h"
#include "plans/store_purchase_client.h"
#include "storekit_bridge.h"
#include "testkit/disk_full.h"

namespace tv::test {

inline void fillTheDiskOnceCharged(Messenger &messenger, StoreKitBridge &bridge, std::optional<DiskFull> &full)
{
    const QString channel = QString::fromLatin1(AppleIAP::kChannel);
    messenger.setCallHandler(channel, [&bridge, channel, &full](const MethodCall &call, MethodResult result) {
        if (call.method != QLatin1String("purchase")) {
            bridge.handleCall(call, result);
            return;
        }
        bridge.handleCall(call, MethodResult(channel, call.method, [&full, result](MethodAnswer answer) {
                              full.emplace();
                              if (answer.kind == MethodAnswer::Kind::Success)
                                  result.success(answer.value);
                              else
                                  result.error(answer.code, answer.message, answer.details);
                          }));
    });
}

} // namespace tv::test
