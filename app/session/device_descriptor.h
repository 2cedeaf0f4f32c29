#pragma once
// This machine as the backend knows it: {"name", "serial", "system"}, sent with sign-in calls.
#include <QString>

#include "core/json.h"

namespace tv {

// Where the machine's facts come from; tests point these elsewhere.
struct DeviceInfoSources {
    QString modelFile = QStringLiteral("/sys/class/dmi/id/product_name");
    QString machineIdFile = QStringLiteral("/etc/machine-id");
    // Empty: the operating system's own (QSysInfo).
    QString productVersion;
    QString kernelVersion;
    // Empty: the main bundle's identifier.
    QString bundleIdentifier;
};

// This application's own identifier for the machine: HMAC-SHA256 keyed with the machine id
// (its 16 bytes when it is 32 hex digits), over the bundle identifier, cut to 16 bytes and
// marked as a version 4 UUID; 32 lower-case hex digits. The machine id itself must never leave
// the machine, and other applications cannot link their identifiers to ours.
QString appSpecificMachineId(const QString &machineId, const QString &bundleIdentifier);

// "name" = the machine's model ("Unknown Device" when it has none), "serial" = the app-specific
// machine identifier ("unknown" when the machine has no id), "system" = "macos " + major.minor of the system version (the
// backend expects that prefix; "unknown" when no version is known). Reads two small files.
Json collectDeviceDescriptor(const DeviceInfoSources &sources = {});

} // namespace tv
