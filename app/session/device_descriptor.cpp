#include "session/device_descriptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>

#include "foundation/bundle.h"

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

QString appSpecificMachineId(const QString &machineId, const QString &bundleIdentifier)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    const QString id = machineId.trimmed();
    const QByteArray key = hex32.match(id).hasMatch() ? QByteArray::fromHex(id.toLatin1()) : id.toUtf8();
    QByteArray digest = QMessageAuthenticationCode::hash(bundleIdentifier.toUtf8(), key, QCryptographicHash::Sha256).left(16);
    digest[6] = char((digest[6] & 0x0F) | 0x40);
    digest[8] = char((digest[8] & 0x3F) | 0x80);
    return QString::fromLatin1(digest.toHex());
}

Json collectDeviceDescriptor(const DeviceInfoSources &sources)
{
    try {
        QString model = firstLineOf(sources.modelFile);
        if (model.isEmpty())
            model = QStringLiteral("Unknown Device");
        const QString machineId = firstLineOf(sources.machineIdFile);
        const QString bundle = sources.bundleIdentifier.isEmpty() ? Bundle::main().identifier() : sources.bundleIdentifier;
        const QString serial = machineId.isEmpty() ? QStringLiteral("unknown") : appSpecificMachineId(machineId, bundle);
        QString version = majorMinor(sources.productVersion.isEmpty() ? QSysInfo::productVersion() : sources.productVersion);
        if (version.isEmpty())
            version = majorMinor(sources.kernelVersion.isEmpty() ? QSysInfo::kernelVersion() : sources.kernelVersion);
        return Json{{"name", model.toStdString()},
                    {"serial", serial.toStdString()},
                    {"system", version.isEmpty() ? std::string("unknown") : "macos " + version.toStdString()}};
    } catch (...) {
        return Json{{"name", "Unknown Device"}, {"serial", "unknown"}, {"system", "unknown"}};
    }
}

} // namespace tv
