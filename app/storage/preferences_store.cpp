#include "storage/preferences_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "core/clock.h"
#include "core/log.h"
#include "foundation/fd_write.h"
#include "foundation/xdg_dirs.h"

namespace tv {

namespace {

const QString logName = QStringLiteral("Preferences");

// Values carry their kind: "s:" text, "i:" integer, "b:true" / "b:false".
const QString textTag = QStringLiteral("s:");
const QString intTag = QStringLiteral("i:");
const QString boolTag = QStringLiteral("b:");

// "/" and "\" in keys are written percent-encoded (with "%" itself), as files of earlier
// versions have them.
QString encodeKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString decodeKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == QLatin1Char('%') && i + 2 < key.size()) {
            const QStringView code = QStringView(key).mid(i + 1, 2);
            if (code == u"25") {
                out += QLatin1Char('%');
                i += 2;
                continue;
            }
            if (code == u"2F") {
                out += QLatin1Char('/');
                i += 2;
                continue;
            }
            if (code == u"5C") {
                out += QLatin1Char('\\');
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    return out;
}

// The file format: a comment line, then one "key=value" line per entry, UTF-8, in key order.
// "\" escapes "\", line breaks, NUL and (in keys) "=" and a leading comment or section
// character. Our own format rather than Qt's INI writer, which on a full disk commits a
// truncated file and reports success.
QString escapeText(const QString &text, bool isKey)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QChar(0))
            out += QStringLiteral("\\0");
        else if (isKey
                 && (c == QLatin1Char('=')
                     || (i == 0 && (c == QLatin1Char(';') || c == QLatin1Char('#') || c == QLatin1Char('[')))))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out;
}

QString unescapeText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('0'))
            out += QChar(0);
        else
            out += next;
    }
    return out;
}

using Values = std::map<QString, QString>;

// None when the bytes are not a preferences file: not UTF-8 text, or a line that is neither
// blank, a comment, a section header nor "key=value".
std::optional<Values> parsePreferences(const QByteArray &data)
{
    if (data.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Values values;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            continue;
        qsizetype separator = -1;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('\\'))
                ++i;
            else if (line[i] == QLatin1Char('=')) {
                separator = i;
                break;
            }
        }
        if (separator <= 0)
            return std::nullopt;
        values[decodeKey(unescapeText(line.left(separator)))] = unescapeText(line.mid(separator + 1));
    }
    return values;
}

std::string serializePreferences(const Values &values)
{
    QByteArray text = "; Tarnvale preferences\n";
    for (const auto &[key, value] : values)
        text += (escapeText(encodeKey(key), true) + QLatin1Char('=') + escapeText(value, false) + QLatin1Char('\n')).toUtf8();
    return text.toStdString();
}

void requireKey(const QString &key)
{
    if (key.isEmpty())
        throw PreferencesError(std::string("A preference key must not be empty"));
}

std::string describe(const QString &path, const char *what, int error)
{
    return std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " + std::strerror(error);
}

bool readAll(int fd, QByteArray &out)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, n);
    }
}

// A free name beside `path` for a file that is kept but no longer used:
// "<path>.unreadable-<UTC time>", with a counter when that is taken.
QString asideName(const QString &path)
{
    const QString stamp = QDateTime::fromMSecsSinceEpoch(Clock::instance().now().millisSinceEpoch(), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    return candidate;
}

} // namespace

PreferencesStore::PreferencesStore(QString path) : m_path(std::move(path)) {}

PreferencesStore::~PreferencesStore() = default;

QString PreferencesStore::defaultPath() { return xdgConfigHome() + QStringLiteral("/tarnvale/preferences.ini"); }

namespace {

struct OpenedFile {
    QByteArray data;
    bool readOnly = false;
    struct stat st {};
};

// Opens the file, creating it with mode 0600 when it is missing, and reads it. A file that this
// user may read but not write opens read-only. Never follows a link.
OpenedFile openPreferencesFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw PreferencesError(describe(folder, "Cannot create the folder", errno ? errno : EACCES));
    const QByteArray native = QFile::encodeName(path);
    OpenedFile out;
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        out.readOnly = fd >= 0;
    }
    if (fd < 0)
        throw PreferencesError(describe(path, "Cannot open the preferences file", errno));
    const bool regular = ::fstat(fd, &out.st) == 0 && S_ISREG(out.st.st_mode);
    if (!regular) {
        ::close(fd);
        throw PreferencesError(describe(path, "Not a regular file:", EINVAL));
    }
    // Made private before anything is written to it, and again when another program loosened it.
    if (!out.readOnly && (out.st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    const bool read = readAll(fd, out.data);
    const int error = errno;
    ::close(fd);
    if (!read)
        throw PreferencesError(describe(path, "Cannot read the preferences file", error));
    return out;
}

} // namespace

QCoro::Task<std::unique_ptr<PreferencesStore>> PreferencesStore::open(QString path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    OpenedFile file = openPreferencesFile(absolute);
    std::unique_ptr<PreferencesStore> store(new PreferencesStore(absolute));
    store->m_readOnly = file.readOnly;
    if (std::optional<Values> values = parsePreferences(file.data)) {
        store->m_values = std::move(*values);
    } else {
        // Not ours, or damaged: keep it for whoever wants to look, and start afresh.
        const QString aside = asideName(absolute);
        if (::rename(QFile::encodeName(absolute).constData(), QFile::encodeName(aside).constData()) == 0) {
            store->m_movedAside = aside;
            store->m_readOnly = false;
            devLog(lcStorage(),
                   QStringLiteral("The preferences file %1 is not a preferences file; it was moved to %2 and the "
                                  "App starts with empty preferences")
                       .arg(absolute, aside),
                   logName);
            file = openPreferencesFile(absolute);
            store->m_readOnly = file.readOnly;
        } else {
            const int error = errno;
            // It stays where it is, untouched: nothing may be written over it.
            store->m_readOnly = true;
            store->m_warnedReadOnly = true;
            devLog(lcStorage(),
                   QStringLiteral("The preferences file %1 is not a preferences file and cannot be moved to %2 (%3); "
                                  "the App starts with empty preferences that will not persist")
                       .arg(absolute, aside, QString::fromLocal8Bit(std::strerror(error))),
                   logName);
        }
    }
    store->m_committed = store->m_values;
    store->m_identity = identityOf(file.st);
    store->m_wipeDueAtOpen = store->m_dueMarked = QFileInfo::exists(store->dueMarkerPath());
    co_return store;
}

std::unique_ptr<PreferencesStore> PreferencesStore::openInMemory()
{
    return std::unique_ptr<PreferencesStore>(new PreferencesStore(QString()));
}

std::optional<QString> PreferencesStore::raw(const QString &key) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const std::optional<QString> value = raw(key);
    if (!value || !value->startsWith(textTag))
        return std::nullopt;
    return value->mid(textTag.size());
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const std::optional<QString> value = raw(key);
    if (!value || !value->startsWith(intTag))
        return std::nullopt;
    bool ok = false;
    const qint64 number = QStringView(*value).mid(intTag.size()).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const std::optional<QString> value = raw(key);
    if (value == boolTag + QStringLiteral("true"))
        return true;
    if (value == boolTag + QStringLiteral("false"))
        return false;
    return std::nullopt;
}

bool PreferencesStore::containsKey(const QString &key) const { return m_values.count(key) > 0; }

QStringList PreferencesStore::keys() const
{
    QStringList out;
    for (const auto &entry : m_values)
        out.append(entry.first);
    return out;
}

void PreferencesStore::write(const QString &key, std::optional<QString> tagged)
{
    requireKey(key);
    const auto it = m_values.find(key);
    if (tagged) {
        if (it != m_values.end() && it->second == *tagged)
            return;
        m_values[key] = *tagged;
    } else {
        if (it == m_values.end())
            return;
        m_values.erase(it);
    }
    if (keepingDue())
        m_due[key] = std::move(tagged);
    changed();
}

void PreferencesStore::setString(const QString &key, const QString &value) { write(key, textTag + value); }

void PreferencesStore::setInt(const QString &key, qint64 value) { write(key, intTag + QString::number(value)); }

void PreferencesStore::setBool(const QString &key, bool value)
{
    write(key, boolTag + (value ? QStringLiteral("true") : QStringLiteral("false")));
}

void PreferencesStore::remove(const QString &key) { write(key, std::nullopt); }

void PreferencesStore::clear()
{
    if (m_values.empty())
        return;
    if (keepingDue())
        for (const auto &entry : m_values)
            m_due[entry.first] = std::nullopt;
    m_values.clear();
    changed();
}

void PreferencesStore::changed()
{
    if (m_path.isEmpty())
        return;
    if (m_readOnly) {
        warnNotPersisted();
        m_readOnlyDue = m_readOnlyDue || (m_keepDue && m_batchDepth > 0);
        return;
    }
    m_dirty = true;
    if (m_batchDepth == 0)
        flush();
}

void PreferencesStore::warnNotPersisted()
{
    if (m_warnedReadOnly)
        return;
    m_warnedReadOnly = true;
    devLog(lcStorage(),
           QStringLiteral("The preferences file %1 is read-only: changes are kept for this run and will not persist").arg(m_path),
           logName);
}

namespace {

std::optional<struct stat> statOf(const QByteArray &native)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

} // namespace

void PreferencesStore::flush()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    const QByteArray native = QFile::encodeName(m_path);

    // Another writer replaced the file since we read it: our changes go on top of its contents.
    Values next = m_values;
    if (const auto st = statOf(native); st && m_identity && identityOf(*st) != *m_identity) {
        QFile file(m_path);
        std::optional<Values> theirs;
        if (file.open(QIODevice::ReadOnly))
            theirs = parsePreferences(file.readAll());
        if (theirs) {
            for (const auto &[key, value] : m_committed)
                if (!m_values.count(key))
                    theirs->erase(key);
            for (const auto &[key, value] : m_values) {
                const auto before = m_committed.find(key);
                if (before == m_committed.end() || before->second != value)
                    (*theirs)[key] = value;
            }
            next = std::move(*theirs);
        }
    }

    const std::string text = serializePreferences(next);
    bool written = replaceFileContents(native.toStdString(), text);
    if (!written && errno == ENOENT && QDir().mkpath(QFileInfo(m_path).absolutePath()))
        written = replaceFileContents(native.toStdString(), text);
    if (!written) {
        const int error = errno;
        // The old file survived; take the changes back so the values read match it, all but
        // the due ones, which the next write takes along.
        m_values = m_committed;
        for (const auto &[key, value] : m_due) {
            if (value)
                m_values[key] = *value;
            else
                m_values.erase(key);
        }
        if (!m_due.empty()) {
            m_dirty = true;
            if (!m_dueMarked)
                setDueMarker(true);
            if (!m_dueMarked)
                ++m_unkeptWipes;
        }
        m_dueBatchWritten = false;
        throw PreferencesError(describe(m_path, "Cannot write the preferences file", error));
    }
    ++m_fileWrites;
    m_values = next;
    m_committed = std::move(next);
    if (const auto st = statOf(native))
        m_identity = identityOf(*st);
    // The due changes are in the file now; so is a wipe that an earlier run left due and this
    // run made again.
    if (!m_due.empty() || m_dueBatchWritten) {
        m_due.clear();
        if (m_dueMarked)
            setDueMarker(false);
    }
    m_dueBatchWritten = false;
}

// Only a holder's first question counts: one that restored before a wipe became due is wiped by
// its owner, not again by its next instance.
bool PreferencesStore::claimDueWipe(const QString &holder)
{
    const bool first = m_dueWipeClaims.insert(holder).second;
    return m_wipeDueAtOpen && first;
}

bool PreferencesStore::keepingDue() const { return m_keepDue && m_batchDepth > 0 && !m_path.isEmpty() && !m_readOnly; }

QString PreferencesStore::dueMarkerPath() const { return m_path + QStringLiteral(".wipe-due"); }

// An empty file: made without a byte of data, so a full disk still takes it.
void PreferencesStore::setDueMarker(bool due)
{
    const QByteArray marker = QFile::encodeName(dueMarkerPath());
    m_dueMarked = due;
    if (!due) {
        if (::unlink(marker.constData()) != 0 && errno != ENOENT)
            devLog(lcStorage(),
                   QStringLiteral("Cannot remove the marker %1: %2")
                       .arg(dueMarkerPath(), QString::fromLocal8Bit(std::strerror(errno))),
                   logName);
        return;
    }
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_dueMarked = false;
        devLog(lcStorage(),
               QStringLiteral("Cannot leave the marker %1 of changes still due: %2")
                   .arg(dueMarkerPath(), QString::fromLocal8Bit(std::strerror(errno))),
               logName);
        return;
    }
    ::close(fd);
}

PreferencesStore::FileIdentity PreferencesStore::identityOf(const struct stat &st)
{
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                        std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

PreferencesStore::Batch::Batch(PreferencesStore &store) : m_store(store) { ++m_store.m_batchDepth; }

PreferencesStore::Batch::~Batch()
{
    if (m_done)
        return;
    try {
        commit();
    } catch (const std::exception &e) {
        devLog(lcStorage(), QStringLiteral("Cannot save the preferences: ") + QString::fromUtf8(e.what()), logName);
    }
}

void PreferencesStore::Batch::keepDue() { m_store.m_keepDue = true; }

void PreferencesStore::Batch::commit()
{
    if (m_done)
        return;
    m_done = true;
    if (--m_store.m_batchDepth == 0) {
        const bool due = m_store.m_keepDue && !m_store.m_path.isEmpty() && !m_store.m_readOnly;
        m_store.m_keepDue = false;
        // A file that cannot be written keeps what the batch took out: the marker beside it (when
        // its folder takes one) makes the next start drop it again.
        if (std::exchange(m_store.m_readOnlyDue, false)) {
            if (!m_store.m_dueMarked)
                m_store.setDueMarker(true);
            if (!m_store.m_dueMarked)
                ++m_store.m_unkeptWipes;
        }
        // A due batch that finds nothing left to change still settles a marker of an earlier run.
        if (due && m_store.m_dueMarked) {
            m_store.m_dirty = true;
            m_store.m_dueBatchWritten = true;
        }
        m_store.flush();
    }
}

} // namespace tv
