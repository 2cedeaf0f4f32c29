/*
 * Keeps settings in one JSON file and caches nothing: a getter parses the whole file, and a setter
 * hands a small edit to change, which runs it between a locked read and an atomic replacement. The
 * typed getters go through valueForKey and the typed setters through setValue, so they share one
 * path to the file. Getters take no lock; they rely on the rename to show them either the old file
 * or the new one.
 */
#include "foundation/user_defaults.h"
#include "foundation/fd_write.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/bundle.h"
#include "foundation/system_log.h"
#include "foundation/xdg_dirs.h"

namespace tv {

namespace {

// The parser counts the root as depth 0, so a value inside 64 nested containers still passes and
// one inside 65 makes the parse fail.
constexpr int maxDepth = 64;
const QString logCategory = QStringLiteral("UserDefaults");

// Closes a descriptor on every path out.
struct Fd {
    // -1 means no descriptor. A copy would close the same number twice, so an Fd stays in the
    // scope that opened it.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Reads the file's object into `out`; an absent file is an empty suite. A file that cannot be
// understood is logged and read as empty, so one damaged file never blocks the suite for good.
// False only when the file exists but cannot be read (a write must not go on then).
bool readSuite(const QString &path, Json &out)
{
    // Set before anything can fail, so that every way out leaves an object the callers can search
    // or change.
    out = Json::object();
    Fd file{::open(native(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return true;
        SystemLog::error(logCategory,
                         QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        data.append(buffer, std::size_t(n));
    }
    // A zero-length file is an empty suite too; the parser would reject it and log an error.
    if (data.empty())
        return true;
    try {
        const auto depthLimit = [](int depth, Json::parse_event_t, Json &) {
            if (depth > maxDepth)
                throw std::runtime_error("nested too deeply");
            return true;
        };
        Json parsed = Json::parse(data, depthLimit);
        if (parsed.is_object())
            out = std::move(parsed);
        else
            SystemLog::error(logCategory, QStringLiteral("%1 does not hold an object").arg(path));
    } catch (const std::exception &e) {
        SystemLog::error(logCategory, QStringLiteral("unreadable %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
    return true;
}

// For the getters, which cannot report a failed read: they get the empty object, and each key then
// looks missing.
Json readSuite(const QString &path)
{
    Json suite;
    readSuite(path, suite);
    return suite;
}

} // namespace

UserDefaults::UserDefaults(QString filePath) : m_path(QDir::cleanPath(std::move(filePath))) {}

UserDefaults UserDefaults::standard()
{
    QString identifier = Bundle::main().identifier();
    // The identifier becomes a file name. A slash would move the file to another folder and a
    // leading dot would hide it, so "a/b" and ".x" both end up in default.json.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier.startsWith(QLatin1Char('.')))
        identifier = QStringLiteral("default");
    return UserDefaults(xdgConfigHome() + QStringLiteral("/tarnvale/defaults/") + identifier + QStringLiteral(".json"));
}

std::optional<UserDefaults> UserDefaults::suite(const QString &name, ContainerDomain domain)
{
    const std::optional<QString> container = containerForAppGroup(name, domain);
    if (!container)
        return std::nullopt;
    return UserDefaults(*container + QStringLiteral("/Preferences/") + name + QStringLiteral(".json"));
}

// The one path for writes. fn runs exactly once, on the freshly read suite, and not at all when
// the folder, the lock or the read fails.
template <typename Change>
bool UserDefaults::change(Change &&fn)
{
    if (!makePrivateDirectory(QFileInfo(m_path).absolutePath())) {
        SystemLog::error(logCategory, QStringLiteral("cannot create the folder of %1").arg(m_path));
        return false;
    }
    // The lock has a file of its own because the replacement gives m_path a new inode: a lock on
    // the data file would stay with the old one, and the next writer could lock the new one at the
    // same time.
    Fd lock{::open(native(m_path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (lock.fd < 0)
        return false;
    int locked;
    do {
        locked = ::flock(lock.fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
    // Re-read under the lock: another process may have written since our last look.
    Json suite;
    // Going on after a failed read would replace the stored settings with only the new key.
    if (!readSuite(m_path, suite))
        return false;
    fn(suite);
    std::string text;
    try {
        // Encoded in full before the file is touched, so a value that cannot be encoded leaves the
        // stored suite as it was.
        text = suite.dump(2) + "\n";
    } catch (const std::exception &e) {
        // A value with invalid UTF-8 text cannot be stored.
        SystemLog::error(logCategory, QStringLiteral("cannot encode %1: %2").arg(m_path, QString::fromUtf8(e.what())));
        return false;
    }
    const bool ok = replaceFileContents(native(m_path).toStdString(), text);
    if (!ok)
        SystemLog::error(logCategory,
                         QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    return ok; // the lock goes with the descriptor
}

std::optional<Json> UserDefaults::valueForKey(const QString &key) const
{
    const Json suite = readSuite(m_path);
    const auto it = suite.find(key.toStdString());
    if (it == suite.end())
        return std::nullopt;
    // Returns a copy, since the parsed suite ends with this call. A stored null comes back as a
    // JSON null, not as none.
    return *it;
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    const std::optional<Json> value = valueForKey(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> UserDefaults::integerForKey(const QString &key) const
{
    const std::optional<Json> value = valueForKey(key);
    if (!value)
        return std::nullopt;
    // Must come before the is_number_integer test, which also holds for unsigned numbers. The
    // parser reads 5 as unsigned and -5 as signed, so ordinary positive values take this branch;
    // 9223372036854775808, one above the qint64 maximum, gives none instead of wrapping to a
    // negative number.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolForKey(const QString &key) const
{
    const std::optional<Json> value = valueForKey(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

bool UserDefaults::contains(const QString &key) const { return valueForKey(key).has_value(); }

QStringList UserDefaults::keys() const
{
    QStringList out;
    const Json suite = readSuite(m_path);
    for (auto it = suite.begin(); it != suite.end(); ++it)
        out.append(QString::fromStdString(it.key()));
    return out;
}

Json UserDefaults::dictionary() const { return readSuite(m_path); }

bool UserDefaults::setString(const QString &key, const QString &value) { return setValue(key, Json(value.toStdString())); }

bool UserDefaults::setInteger(const QString &key, qint64 value) { return setValue(key, Json(std::int64_t(value))); }

bool UserDefaults::setBool(const QString &key, bool value) { return setValue(key, Json(value)); }

bool UserDefaults::setValue(const QString &key, Json value)
{
    const std::string k = key.toStdString();
    // Moving out of value is fine because change calls this at most once. An existing key keeps
    // its place in the file and a new one goes to the end.
    return change([&](Json &suite) { suite[k] = std::move(value); });
}

bool UserDefaults::remove(const QString &key)
{
    const std::string k = key.toStdString();
    // Erasing a missing key does nothing, yet the file is still rewritten and the result is true.
    return change([&](Json &suite) { suite.erase(k); });
}

} // namespace tv
