/*
 * Finds and creates the folder that a group's processes share. containerForAppGroup() first checks
 * the group name, then appends it to the root of the domain and has makePrivateDirectory() create
 * what is missing. A failed step gives nullopt, so a returned path was a real folder when checked.
 */
#include "foundation/app_group_container.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "foundation/xdg_dirs.h"

namespace tv {

namespace {

// The limit counts UTF-8 bytes, not characters: 128 letters of two bytes make 256 and are refused.
bool isUsableGroupName(const QString &group)
{
    return !group.isEmpty() && group != QStringLiteral(".") && group != QStringLiteral("..") && !group.contains(QLatin1Char('/'))
        && !group.contains(QChar(0)) && group.toUtf8().size() <= 255;
}

} // namespace

QString appGroupContainersRoot(ContainerDomain domain)
{
    if (domain == ContainerDomain::System) {
        const QString root = qEnvironmentVariable("TARNVALE_SYSTEM_CONTAINERS");
        // A relative value is ignored like an empty one, and the fixed root is used.
        if (!root.isEmpty() && QDir::isAbsolutePath(root))
            return QDir::cleanPath(root);
        return QStringLiteral("/var/lib/tarnvale/app-groups");
    }
    return xdgDataHome() + QStringLiteral("/tarnvale/app-groups");
}

bool makePrivateDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // EEXIST is accepted here even for a plain file; as a parent it makes the next mkdir fail,
        // as the last part it fails the check after the loop.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            // Some systems answer EACCES for a folder that exists in a parent we cannot write.
            struct stat st {};
            if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
    }
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    // lstat does not follow a link, so a link as the last part is refused, while linked parents
    // pass the loop.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // An existing folder of ours is made private too; one of another owner is left as it is.
    if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
    return true;
}

std::optional<QString> containerForAppGroup(const QString &group, ContainerDomain domain)
{
    if (!isUsableGroupName(group))
        return std::nullopt;
    const QString path = appGroupContainersRoot(domain) + QLatin1Char('/') + group;
    if (!makePrivateDirectory(path))
        return std::nullopt;
    return path;
}

} // namespace tv
