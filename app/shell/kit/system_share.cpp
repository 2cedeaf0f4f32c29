/*
 * Hands text and files to the desktop, saves images under the Pictures folder and opens web
 * addresses. Each entry point first looks for a test override kept in a function-local static and
 * otherwise does the real work. Shared files and saved images take the same path: the name is
 * cleaned, a free path is picked, and the bytes are written whole or an exception is thrown.
 */
#include "shell/kit/system_share.h"

#include <stdexcept>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "foundation/xdg_dirs.h"

namespace tv {
namespace {

// An empty handler means the real hand-over, so setting an empty one restores it.
SystemShare::Handler &systemShareHandler()
{
    static SystemShare::Handler handler;
    return handler;
}

std::optional<bool> &photoAccessOverride()
{
    static std::optional<bool> granted;
    return granted;
}

UrlLauncher::CanLaunch &urlCanLaunchOverride()
{
    static UrlLauncher::CanLaunch f;
    return f;
}

UrlLauncher::Launch &urlLaunchOverride()
{
    static UrlLauncher::Launch f;
    return f;
}

// The user-dirs.dirs line of the Pictures folder, "$HOME/" expanded; empty when absent.
QString userDirsPicturesFolder()
{
    QFile file(xdgConfigHome() + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Matches only a double-quoted value on a line of its own, so a line starting with "#" is
    // skipped. When several lines match, the last one wins.
    static const QRegularExpression line(QStringLiteral("^\\s*XDG_PICTURES_DIR\\s*=\\s*\"([^\"]*)\"\\s*\\z"));
    QTextStream in(&file);
    QString found;
    while (!in.atEnd()) {
        const QRegularExpressionMatch m = line.match(in.readLine());
        if (!m.hasMatch())
            continue;
        QString path = m.captured(1);
        // "$HOME" is five characters, so mid(5) keeps the slash: "$HOME/Bilder" becomes the home
        // folder plus "/Bilder".
        if (path.startsWith(QLatin1String("$HOME")))
            path = userHomeFolder() + path.mid(5);
        found = path;
    }
    // An empty string is not an absolute path, so a file without the entry also ends up as empty.
    return QDir::isAbsolutePath(found) ? QDir::cleanPath(found) : QString();
}

void writeShareFileOrThrow(const QString &path, const QByteArray &bytes)
{
    // QSaveFile puts the target in place only at commit(). A short write or failed commit throws,
    // and the unfinished data is dropped with the object.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1").arg(path).toStdString());
}

ShareOutcome desktopShareHandOver(const ShareRequest &request)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return ShareOutcome::unavailable;
    // The text is set before any file work, so it is on the clipboard even if a later step throws.
    clipboard->setText(request.text);
    if (request.files.empty())
        return ShareOutcome::copied;
    const QString folder = SystemShare::handOverFolder();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot make the share folder");
    // Each file is written before the next path is sought, so two files of the same name in one
    // request get different paths. "a.tar.gz" splits into "a.tar" and "gz", and its second copy
    // becomes "a.tar-2.gz".
    for (const ShareFile &f : request.files) {
        const QFileInfo info(safeFileName(f.name));
        writeShareFileOrThrow(freeFilePath(folder, info.completeBaseName(), info.suffix()), f.bytes);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    return ShareOutcome::shared;
}

} // namespace

ShareOutcome SystemShare::share(const ShareRequest &request)
{
    if (systemShareHandler())
        return systemShareHandler()(request);
    return desktopShareHandOver(request);
}

void SystemShare::setHandlerForTests(Handler handler) { systemShareHandler() = std::move(handler); }

QString SystemShare::handOverFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/tarnvale/shared");
}

QString PhotoLibrary::picturesFolder()
{
    const QString env = qEnvironmentVariable("XDG_PICTURES_DIR");
    // An unset or relative variable fails this test and falls through to the next source.
    if (QDir::isAbsolutePath(env))
        return QDir::cleanPath(env);
    const QString fromDirs = userDirsPicturesFolder();
    if (!fromDirs.isEmpty())
        return fromDirs;
    return userHomeFolder() + QStringLiteral("/Pictures");
}

bool PhotoLibrary::hasAccess()
{
    if (photoAccessOverride())
        return *photoAccessOverride();
    // A missing folder counts as no access; requestAccess() is the call that creates it.
    const QFileInfo info(picturesFolder());
    return info.isDir() && info.isWritable();
}

bool PhotoLibrary::requestAccess()
{
    if (photoAccessOverride())
        return *photoAccessOverride();
    return QDir().mkpath(picturesFolder()) && hasAccess();
}

QString PhotoLibrary::saveImage(const QByteArray &png, const QString &album, const QString &name)
{
    // Album and name are cleaned separately, so a slash in either adds no folder level: "a/b"
    // becomes "a_b". Pass the name without its extension, since ".png" is always appended.
    const QString folder = picturesFolder() + QLatin1Char('/') + safeFileName(album);
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot make %1").arg(folder).toStdString());
    const QString path = freeFilePath(folder, safeFileName(name), QStringLiteral("png"));
    writeShareFileOrThrow(path, png);
    return path;
}

void PhotoLibrary::setAccessForTests(std::optional<bool> granted) { photoAccessOverride() = granted; }

QString safeFileName(const QString &name)
{
    QString out;
    // Works on UTF-16 units, so a character outside the basic plane becomes two underscores.
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char('.');
        out += plain ? c : QLatin1Char('_');
    }
    // Replacing the first dot is enough to keep the file from being hidden: "..x" becomes "_.x".
    while (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    // The cut is made at the end, so a very long name can lose its extension.
    if (out.size() > 120)
        out.truncate(120);
    return out.isEmpty() ? QStringLiteral("file") : out;
}

QString freeFilePath(const QString &folder, const QString &base, const QString &extension)
{
    const QString dot = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    QString path = folder + QLatin1Char('/') + base + dot;
    // Counting starts at 2 because the plain name stands for the first copy.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + base + QLatin1Char('-') + QString::number(n) + dot;
    return path;
}

bool UrlLauncher::canLaunch(const QUrl &url)
{
    if (urlCanLaunchOverride())
        return urlCanLaunchOverride()(url);
    // Only web addresses pass. Ask this before launch(), which does not look at the scheme.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool UrlLauncher::launch(const QUrl &url)
{
    if (urlLaunchOverride())
        return urlLaunchOverride()(url);
    return QDesktopServices::openUrl(url);
}

void UrlLauncher::setForTests(CanLaunch can, Launch launch)
{
    // Both overrides are replaced together; an empty function brings back the real behaviour for
    // its half.
    urlCanLaunchOverride() = std::move(can);
    urlLaunchOverride() = std::move(launch);
}

} // namespace tv
