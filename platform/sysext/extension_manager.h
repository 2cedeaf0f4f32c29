#pragma once
// Client side of system-extension activation, served by netextd: ask for the extension with the
// given identifier to be installed and approved. Approval is written by an administrator. The
// request reports through four callbacks, as the platform's delegate does.
#include <functional>

#include <QString>

namespace tv::sysext {

inline constexpr const char *kErrorDomain = "com.brenmoor.tarnvale.sysex";
// The platform's own failures.
inline constexpr const char *kSystemErrorDomain = "OSSystemExtensionErrorDomain";
inline constexpr int kErrorUnsupportedParentBundleLocation = 3;

// Results of a finished request.
inline constexpr int kResultCompleted = 0;
inline constexpr int kResultWillCompleteAfterReboot = 1;

struct ExtensionVersion {
    QString shortVersion;
    QString build;
};

// Every callback runs on the main thread; exactly one of `finished` and `failed` ends a request.
struct ActivationDelegate {
    std::function<void(const ExtensionVersion &installed, const ExtensionVersion &replacement)> replacing;
    std::function<void()> needsUserApproval;
    std::function<void(int result)> finished;
    std::function<void(const QString &domain, int code, const QString &description)> failed;
};

class ExtensionManager {
public:
    virtual ~ExtensionManager() = default;
    virtual void submitRequest(const QString &extensionIdentifier, ActivationDelegate delegate) = 0;
};

} // namespace tv::sysext
