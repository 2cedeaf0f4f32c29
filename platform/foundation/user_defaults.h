#pragma once
// A user-defaults suite: a JSON file of key -> value that several processes may share. Every
// write takes an exclusive flock on "<file>.lock", re-reads the file, changes it and replaces it
// atomically (temporary file + rename); every read re-reads the file, so another process's
// write is seen at once. Reads of a missing key or of a value of another kind answer none.
#include <optional>

#include <QString>
#include <QStringList>

#include "foundation/app_group_container.h"
#include "foundation/json.h"

namespace tv {

class UserDefaults {
public:
    // A suite kept in this file (tests; the named constructors below pick the file).
    explicit UserDefaults(QString filePath);

    // The suite of the main bundle's identifier: <XDG config home>/tarnvale/defaults/<id>.json.
    static UserDefaults standard();
    // A named suite, such as the shared suite of an app group: kept in the container of the
    // group of that name, <container>/Preferences/<name>.json. None when no container can be had.
    static std::optional<UserDefaults> suite(const QString &name, ContainerDomain domain = ContainerDomain::User);

    const QString &filePath() const { return m_path; }

    std::optional<QString> stringForKey(const QString &key) const;
    std::optional<qint64> integerForKey(const QString &key) const;
    std::optional<bool> boolForKey(const QString &key) const;
    std::optional<Json> valueForKey(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;
    // The whole suite as one object.
    Json dictionary() const;

    // Each returns false when the file could not be written; the suite is then unchanged.
    bool setString(const QString &key, const QString &value);
    bool setInteger(const QString &key, qint64 value);
    bool setBool(const QString &key, bool value);
    bool setValue(const QString &key, Json value);
    bool remove(const QString &key);

    // Every write is already on disk; kept for callers that synchronise after writing.
    bool synchronize() const { return true; }

private:
    QString m_path;
    template <typename Change>
    bool change(Change &&fn);
};

} // namespace tv
