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
};

// "name" = the machine's model ("Unknown Device" when it has none), "serial" = the machine id
// ("unknown" when it has none), "system" = "macos " + major.minor of the system version (the
// backend expects that prefix; "unknown" when no version is known). Reads two small files.
Json collectDeviceDescriptor(const DeviceInfoSources &sources = {});

} // namespace tv
