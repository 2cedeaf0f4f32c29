#pragma once
// The two packagings, told apart by what the host finds in its own bundle: the direct build
// carries the tunnel provider as a system extension at
//   <bundle>/Contents/Library/SystemExtensions/<provider id>.systemextension
// the App Store build does not.
#include <QString>

#include "foundation/bundle.h"

namespace tv {

inline constexpr const char *kDefaultBundleIdentifier = "com.brenmoor.tarnvale";
inline constexpr const char *kAppExtensionProviderId = "com.brenmoor.tarnvale.service";
inline constexpr const char *kAppStoreAppGroup = "group.com.brenmoor.tarnvale";
inline constexpr const char *kDirectAppGroupSuffix = ".group.com.brenmoor.tarnvale";
inline constexpr const char *kDefaultVpnName = "Tarnvale";

struct Packaging {
    bool systemExtension = false;
    QString sysexProviderBundleId; // "<bundle id or default>.kelvarn"
    QString sysexBundlePath;
    QString providerBundleId;    // of the packaging in use
    QString appGroup;            // empty when the direct build has no team identifier
    QString distributionChannel; // "direct" or "appstore"
    QString vpnDisplayName;

    static QString sysexProviderBundleIdFor(const Bundle &bundle);
    static QString sysexBundlePathFor(const Bundle &bundle);
    // Looks into the bundle's folder; does not log.
    static Packaging detect(const Bundle &bundle);

    // The process's packaging from the main bundle, decided (and logged) once.
    static const Packaging &current();
    static void resetCurrent(); // tests
};

} // namespace tv
