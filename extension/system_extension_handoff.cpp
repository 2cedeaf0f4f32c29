/*
 * Picks the tunnel's config text from the first source that carries it, and separately copies
 * rule-set files from the bundle into a working directory. The two halves share no state. An
 * unusable config is reported to the caller by throwing, while seeding troubles go only to the
 * system log and show in the returned count.
 */
#include "system_extension_handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "extension_error.h"
#include "file_logger.h"
#include "foundation/bundle.h"
#include "foundation/system_log.h"

namespace kelvarn {

namespace {

ExtensionError handoffError(const std::string &message) { return ExtensionError("System extension handoff: " + message); }

// Gives nothing for a missing path or a non-file, so that a missing file stays distinct from one
// of zero bytes.
std::optional<qint64> fileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return info.size();
}

} // namespace

std::optional<SystemExtensionHandoff> SystemExtensionHandoff::resolve(const tv::Json *options,
                                                                      const tv::Json *providerConfiguration)
{
    for (const tv::Json *source : {options, providerConfiguration}) {
        if (!source || !source->is_object())
            continue;
        const auto it = source->find("config");
        if (it == source->end())
            continue;
        // An unusable "config" in the start options, null included, throws here instead of falling
        // through to the saved configuration.
        if (!it->is_string() || it->get_ref<const std::string &>().empty())
            throw handoffError("handoff carries an empty config");
        return SystemExtensionHandoff{it->get<std::string>()};
    }
    return std::nullopt;
}

std::optional<QString> SystemExtensionHandoff::bundleResourceDirectory()
{
    const QString root = tv::Bundle::mainBundlePath();
    if (root.isEmpty())
        return std::nullopt;
    return QDir(root).filePath(QStringLiteral("Resources"));
}

int SystemExtensionHandoff::seedBundledRuleSets(const QString &workingDir)
{
    return seedBundledRuleSets(workingDir, bundleResourceDirectory());
}

int SystemExtensionHandoff::seedBundledRuleSets(const QString &workingDir, const std::optional<QString> &resourceDir)
{
    const QDir source(resourceDir ? QDir(*resourceDir).filePath(QStringLiteral("rules")) : QString());
    if (!resourceDir || !source.exists() || !source.isReadable()) {
        systemLog(QStringLiteral("[PacketTunnelProvider] no bundled rule-sets found in ")
                  + (resourceDir ? *resourceDir : QStringLiteral("?")));
        return 0;
    }
    // System also lists links whose target is gone. Such a link ending in ".srs" has no size, so
    // it reaches the copy below, fails there and is logged.
    const QStringList names = source.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QString destination = QDir(workingDir).filePath(QStringLiteral("rules"));
    QDir().mkpath(destination);

    int count = 0;
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".srs"), Qt::CaseSensitive))
            continue;
        const QString from = source.filePath(name);
        const QString to = QDir(destination).filePath(name);
        const auto sourceSize = fileSize(from);
        // The test of sourceSize comes first because two empty optionals compare equal: without
        // it, a file unreadable on both sides would count as in place.
        if (sourceSize && fileSize(to) == sourceSize) {
            ++count;
            continue;
        }
        QString failure;
        const QFileInfo existing(to);
        // QFile::copy does not overwrite, so an old copy has to go first. exists() follows links
        // and is false for a dangling one, hence the extra isSymLink().
        if ((existing.exists() || existing.isSymLink()) && !QFile::remove(to))
            failure = QStringLiteral("cannot remove the old copy");
        else {
            QFile file(from);
            if (!file.copy(to))
                failure = file.errorString();
        }
        // One failed file is logged and left out of the count; the remaining names are still
        // tried.
        if (!failure.isEmpty()) {
            systemLog(QStringLiteral("[PacketTunnelProvider] seeding ") + name + QStringLiteral(" failed: ") + failure);
            continue;
        }
        ++count;
    }
    return count;
}

} // namespace kelvarn
