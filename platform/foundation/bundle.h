#pragma once
// A bundle: an install folder whose Info.json names the application (identifier, display name,
// versions, team, app groups) and carries the build settings. Members that are missing or not
// texts read as empty.
#include <QString>
#include <QStringList>

#include "foundation/json.h"

namespace tv {

class Bundle {
public:
    Bundle() = default; // no folder, nothing known
    // Reads <path>/Info.json; a missing or malformed file gives a bundle that knows nothing.
    explicit Bundle(const QString &path);

    // The running program's bundle: TARNVALE_BUNDLE when set, else the parent of the
    // executable's folder. Read once per process; resetMain() makes the next call read again.
    static Bundle main();
    static void resetMain();
    static QString mainBundlePath();

    const QString &path() const { return m_path; }
    // True when Info.json was found and holds a JSON object.
    bool isLoaded() const { return m_loaded; }
    // Why it is not loaded, naming the file; empty when it is.
    const QString &loadError() const { return m_loadError; }
    // A path inside the bundle.
    QString filePath(const QString &relative) const;

    QString identifier() const { return text("identifier"); }
    QString displayName() const { return text("display_name"); }
    QString shortVersion() const { return text("short_version"); }
    QString build() const { return text("build"); }
    QString teamIdentifier() const { return text("team_identifier"); }
    // The text entries of "app_groups".
    QStringList appGroups() const;
    // The "build_settings" object (empty when absent or not an object).
    Json buildSettings() const;
    // One text build setting; empty when missing or not a text.
    QString buildSetting(const QString &key) const;

    // The whole Info.json object.
    const Json &info() const { return m_info; }
    // The member `key` when it is a text, else empty.
    QString text(const char *key) const;

private:
    QString m_path;
    Json m_info = Json::object();
    bool m_loaded = false;
    QString m_loadError;
};

} // namespace tv
