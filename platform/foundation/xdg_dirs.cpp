/*
 * Resolves the user's base folders anew on each call, from the environment first and the home
 * folder second.
 */
#include "foundation/xdg_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <QDir>

namespace tv {

namespace {

QString baseFolder(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // cleanPath also folds a doubled slash: with HOME=/ the joined "//.config" becomes "/.config".
    return QDir::cleanPath(userHomeFolder() + QLatin1Char('/') + QLatin1String(fallback));
}

} // namespace

QString userHomeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return QString::fromLocal8Bit(home);
    // Asks for the effective user, whose account may differ from the one that started the program.
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::rootPath();
}

QString xdgConfigHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

QString xdgDataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }

} // namespace tv
