#pragma once
// Client side of system-extension activation, served by netextd: ask for the extension with the
// given identifier to be installed and approved. Approval is written by an administrator.
#include <functional>

#include <QCoroTask>
#include <QString>

namespace tv::sysext {

inline constexpr const char *kErrorDomain = "com.brenmoor.tarnvale.sysex";

class ExtensionManager {
public:
    enum class Result {
        Completed,         // installed and allowed
        WillCompleteAfterReboot,
    };

    virtual ~ExtensionManager() = default;

    // Completes once the request is settled; throws netext::NetextError-like failures as
    // std::runtime_error whose what() is the readable description. `onNeedsApproval` runs when
    // the request waits for the administrator's approval.
    virtual QCoro::Task<Result> activate(QString extensionIdentifier, std::function<void()> onNeedsApproval) = 0;
};

} // namespace tv::sysext
