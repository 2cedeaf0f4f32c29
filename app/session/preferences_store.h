#pragma once
// The App's key-value preferences: texts, integers and booleans in an INI-style file that only
// the user can read (0600), kept through QSettings. Each value is stored with its kind, so a getter of another kind answers
// none. Every write is on disk when the setter returns. Keys are kept exactly as given, dots,
// slashes and all.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "core/errors.h"

class QSettings;

namespace tv {

// The preferences file cannot be opened, read or written.
class PreferencesError : public Exception {
public:
    using Exception::Exception;
};

class PreferencesStore {
public:
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    // <user config folder>/tarnvale/preferences.ini
    static QString defaultPath();

    // Opens (creating when needed) the file at `path`; throws PreferencesError when it cannot be
    // created, opened or read.
    static QCoro::Task<std::unique_ptr<PreferencesStore>> open(QString path = defaultPath());
    // A store that keeps its values in memory only: the fall-back when the file cannot be opened.
    static std::unique_ptr<PreferencesStore> openInMemory();

    // The file, or empty for the in-memory store.
    const QString &path() const { return m_path; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const;
    QStringList keys() const;

    // Each throws PreferencesError when the change cannot be written to disk (or for an empty
    // key).
    void setString(const QString &key, const QString &value);
    void setInt(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void remove(const QString &key);
    void clear();

private:
    explicit PreferencesStore(QString path);

    std::optional<QString> raw(const QString &key) const;
    void write(const QString &key, const QString &tagged);
    void apply(const std::function<void(QSettings &)> &change, const std::function<void(QSettings &)> &undo);

    QString m_path;
    std::unique_ptr<QSettings> m_settings;   // none for the in-memory store
    std::map<QString, QString> m_memory;     // the in-memory store's values
};

} // namespace tv
