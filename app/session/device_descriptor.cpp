/*
 * Builds the name, serial and system strings that identify this machine. collectDeviceDescriptor
 * reads the model and machine id files, passes the id through appSpecificMachineId and reduces the
 * system version with majorMinor. Each value has its own fallback, so one missing fact does not
 * spoil the others. Nothing is cached: every call reads the sources again, and the helpers share
 * no state.
 */
#include "session/device_descriptor.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

#include "foundation/bundle.h"

namespace tv {
namespace {

// Empty when the file cannot be opened, which callers treat like an empty line. At most 4096 bytes
// are read, and trimming drops the newline.
QString firstLineOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

// The run of decimal digits at `from`. Read by hand: a regular expression here would be
// compiled (and its library's pages touched) before the first screen is drawn.
QStringView digitsAt(QStringView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && text[end].isDigit())
        ++end;
    return text.mid(from, end - from);
}

// "12" -> "12.0", "12.5.1" -> "12.5", "6.1.0-18-amd64" -> "6.1"; empty when no number leads.
QString majorMinor(const QString &version)
{
    // Named because the views below point into it and must not outlive it. "12." also gives
    // "12.0": no digits follow the dot.
    const QString text = version.trimmed();
    const QStringView major = digitsAt(text, 0);
    if (major.isEmpty())
        return {};
    QStringView minor;
    if (major.size() < text.size() && text[major.size()] == QLatin1Char('.'))
        minor = digitsAt(text, major.size() + 1);
    return major.toString() + QLatin1Char('.') + (minor.isEmpty() ? QStringLiteral("0") : minor.toString());
}

// Checked before decoding because QByteArray::fromHex skips invalid characters instead of failing.
// An id with dashes has 36 characters, fails here and is used as UTF-8 text.
bool isHex32(QStringView text)
{
    const auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    return text.size() == 32 && std::all_of(text.begin(), text.end(), hex);
}

} // namespace

QString appSpecificMachineId(const QString &machineId, const QString &bundleIdentifier)
{
    const QString id = machineId.trimmed();
    const QByteArray key = isHex32(id) ? QByteArray::fromHex(id.toLatin1()) : id.toUtf8();
    QByteArray digest = QMessageAuthenticationCode::hash(bundleIdentifier.toUtf8(), key, QCryptographicHash::Sha256).left(16);
    // Version and variant bits: in byte 6, 0xC7 becomes 0x47; in byte 8, 0xC7 becomes 0x87.
    // Altering any step here changes the serial of every machine.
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
        // A product version with no leading digit, such as "rolling", falls through to the
        // kernel's: "6.1.0-18-amd64" gives "6.1".
        if (version.isEmpty())
            version = majorMinor(sources.kernelVersion.isEmpty() ? QSysInfo::kernelVersion() : sources.kernelVersion);
        return Json{{"name", model.toStdString()},
                    {"serial", serial.toStdString()},
                    {"system", version.isEmpty() ? std::string("unknown") : "macos " + version.toStdString()}};
    } catch (...) {
        // Any exception discards what was already read, but the caller still gets all three keys.
        return Json{{"name", "Unknown Device"}, {"serial", "unknown"}, {"system", "unknown"}};
    }
}

} // namespace tv
