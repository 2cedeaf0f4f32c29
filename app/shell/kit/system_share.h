#pragma once
// The desktop's stand-ins for a phone's share sheet, photo library and app launcher. Sharing
// puts the text on the clipboard and hands files over in a folder the file manager opens;
// the photo library is the user's Pictures folder (XDG user dirs); the launcher opens web
// addresses in the browser. Tests replace each with a recorder.
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QUrl>

namespace tv {

// copied: there is no share target here, so the text only went to the clipboard; the caller says
// so, as a copy button would.
enum class ShareOutcome { shared, dismissed, unavailable, copied };

struct ShareFile {
    QByteArray bytes;
    QString mimeType;
    QString name;
};

struct ShareRequest {
    QString text;
    std::vector<ShareFile> files;
    QRectF origin;
};

class SystemShare {
public:
    // Throws std::runtime_error when nothing could be handed over.
    using Handler = std::function<ShareOutcome(const ShareRequest &)>;
    static ShareOutcome share(const ShareRequest &request);
    static void setHandlerForTests(Handler handler);
    // Where shared files go: <cache>/tarnvale/shared.
    static QString handOverFolder();
};

class PhotoLibrary {
public:
    // $XDG_PICTURES_DIR, else the user-dirs.dirs entry, else ~/Pictures (absolute paths only).
    static QString picturesFolder();
    static bool hasAccess();
    static bool requestAccess();
    // Saves the PNG bytes as <album>/<name>.png under the Pictures folder, never over an
    // existing file; the path written. Throws std::runtime_error when it cannot be written.
    static QString saveImage(const QByteArray &png, const QString &album, const QString &name);
    // Test knob: forces the access answer (nullopt: the real check).
    static void setAccessForTests(std::optional<bool> granted);
};

// A file name made of letters, digits, "-", "_" and "." only, never empty nor hidden.
QString safeFileName(const QString &name);
// `folder/base.ext`, or `folder/base-2.ext`, `-3`… when taken.
QString freeFilePath(const QString &folder, const QString &base, const QString &extension);

class UrlLauncher {
public:
    using CanLaunch = std::function<bool(const QUrl &)>;
    using Launch = std::function<bool(const QUrl &)>;
    static bool canLaunch(const QUrl &url);
    static bool launch(const QUrl &url);
    static void setForTests(CanLaunch can, Launch launch);
};

} // namespace tv
