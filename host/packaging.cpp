/*
 * Decides which of two packagings applies by looking for the system extension inside a bundle,
 * then fills in the identifiers that go with it. The detection works on whatever bundle it is
 * given; the process-wide answer for the main bundle is kept in one shared slot until that is
 * reset.
 */
#include "packaging.h"

#include <optional>

#include <QFileInfo>

#include "foundation/system_log.h"

namespace tv {

namespace {
std::optional<Packaging> &currentSlot()
{
    static std::optional<Packaging> slot;
    return slot;
}
}

QString Packaging::sysexProviderBundleIdFor(const Bundle &bundle)
{
    QString id = bundle.identifier();
    // The fallback keeps the id from being a bare suffix: identifier a.b gives a.b.kelvarn, an
    // empty one gives the default plus .kelvarn.
    if (id.isEmpty())
        id = QString::fromLatin1(kDefaultBundleIdentifier);
    return id + QStringLiteral(".kelvarn");
}

QString Packaging::sysexBundlePathFor(const Bundle &bundle)
{
    // For identifier a.b the path ends in SystemExtensions/a.b.kelvarn.systemextension.
    return bundle.filePath(QStringLiteral("Contents/Library/SystemExtensions/") + sysexProviderBundleIdFor(bundle)
                           + QStringLiteral(".systemextension"));
}

Packaging Packaging::detect(const Bundle &bundle)
{
    Packaging p;
    p.sysexProviderBundleId = sysexProviderBundleIdFor(bundle);
    p.sysexBundlePath = sysexBundlePathFor(bundle);
    // Anything at that path counts, as the file-manager existence test does (links included).
    const QFileInfo entry(p.sysexBundlePath);
    // exists() follows links and is false for a dangling one, hence isSymLink(). A bundle without
    // a path never counts as the direct build.
    p.systemExtension = !bundle.path().isEmpty() && (entry.exists() || entry.isSymLink());
    if (p.systemExtension) {
        p.providerBundleId = p.sysexProviderBundleId;
        const QString team = bundle.teamIdentifier();
        // Without a team the group name would be a bare suffix that no other process shares.
        p.appGroup = team.isEmpty() ? QString() : team + QString::fromLatin1(kDirectAppGroupSuffix);
        p.distributionChannel = QStringLiteral("direct");
        p.vpnDisplayName = bundle.displayName().isEmpty() ? QString::fromLatin1(kDefaultVpnName) : bundle.displayName();
    } else {
        p.providerBundleId = QString::fromLatin1(kAppExtensionProviderId);
        p.appGroup = QString::fromLatin1(kAppStoreAppGroup);
        p.distributionChannel = QStringLiteral("appstore");
        p.vpnDisplayName = QString::fromLatin1(kDefaultVpnName);
    }
    return p;
}

const Packaging &Packaging::current()
{
    auto &slot = currentSlot();
    if (!slot) {
        slot = detect(Bundle::main());
        SystemLog::notice(QStringLiteral("ChannelBridge"),
                          QStringLiteral("[ChannelBridge] tunnel packaging: ")
                              + (slot->systemExtension ? QStringLiteral("system extension") : QStringLiteral("app extension")));
    }
    return *slot;
}

// References handed out by current() point into this slot, so none may be used across a reset; the
// next call detects and logs anew.
void Packaging::resetCurrent() { currentSlot().reset(); }

} // namespace tv
