#include "session/device_descriptor.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace tv {
namespace {

QString firstLineOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

// "12" -> "12.0", "12.5.1" -> "12.5", "6.1.0-18-amd64" -> "6.1"; empty when no number leads.
QString majorMinor(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const auto match = pattern.match(version.trimmed());
    if (!match.hasMatch())
        return {};
    const QString minor = match.captured(2);
    return match.captured(1) + QLatin1Char('.') + (minor.isEmpty() ? QStringLiteral("0") : minor);
}

} // namespace

Json collectDeviceDescriptor(const DeviceInfoSources &sources)
{
    try {
        QString model = firstLineOf(sources.modelFile);
        if (model.isEmpty())
            model = QStringLiteral("Unknown Device");
        QString machineId = firstLineOf(sources.machineIdFile);
        if (machineId.isEmpty())
            machineId = QStringLiteral("unknown");
        QString version = majorMinor(sources.productVersion.isEmpty() ? QSysInfo::productVersion() : sources.productVersion);
        if (version.isEmpty())
            version = majorMinor(sources.kernelVersion.isEmpty() ? QSysInfo::kernelVersion() : sources.kernelVersion);
        return Json{{"name", model.toStdString()},
                    {"serial", machineId.toStdString()},
                    {"system", version.isEmpty() ? std::string("unknown") : "macos " + version.toStdString()}};
    } catch (...) {
        return Json{{"name", "Unknown Device"}, {"serial", "unknown"}, {"system", "unknown"}};
    }
}

} // namespace tv
