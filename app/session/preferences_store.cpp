#include "session/preferences_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileDevice>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tv {

namespace {

// Values carry their kind: "s:" text, "i:" integer, "b:true" / "b:false".
const QString textTag = QStringLiteral("s:");
const QString intTag = QStringLiteral("i:");
const QString boolTag = QStringLiteral("b:");

// QSettings reads "/" and "\" as group separators and folds repeated slashes; escaping them
// (and the escape character) keeps every key one exact INI key.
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
            if (code == u"25") { out += QLatin1Char('%'); i += 2; continue; }
            if (code == u"2F") { out += QLatin1Char('/'); i += 2; continue; }
            if (code == u"5C") { out += QLatin1Char('\\'); i += 2; continue; }
        }
        out += key[i];
    }
    return out;
}

// The file format: one "key=value" line per entry, UTF-8, in QSettings' key order. "\" escapes
// "\", line breaks, NUL and (in keys) "=" and a leading comment or section character.
// It is our own rather than QSettings' IniFormat because Qt's INI writer loses the error of its
// final buffered write: on a full disk it commits a truncated file and reports success. This
// writer flushes and checks before QSettings commits, so a failed write keeps the old file.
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
        else if (isKey && (c == QLatin1Char('=')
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

// Lenient: lines it cannot read are skipped, so a hand-edited file never blocks the App.
bool readPreferences(QIODevice &device, QSettings::SettingsMap &map)
{
    const QString text = QString::fromUtf8(device.readAll());
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char('[')))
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
            continue;
        map.insert(unescapeText(line.left(separator)), unescapeText(line.mid(separator + 1)));
    }
    return true;
}

bool writePreferences(QIODevice &device, const QSettings::SettingsMap &map)
{
    QByteArray text = "; Tarnvale preferences\n";
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        text += (escapeText(it.key(), true) + QLatin1Char('=') + escapeText(it.value().toString(), false)
                 + QLatin1Char('\n'))
                    .toUtf8();
    if (device.write(text) != text.size())
        return false;
    auto *file = qobject_cast<QFileDevice *>(&device);
    return file && file->flush();
}

QSettings::Format preferencesFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readPreferences, writePreferences);
    return format;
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

// Makes the file exist with mode 0600 before QSettings ever writes it, so it is never readable
// by others, not even for a moment.
void preparePrivateFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw PreferencesError(describe(folder, "Cannot create the folder", errno ? errno : EACCES));
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw PreferencesError(describe(path, "Cannot open the preferences file", errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
    if (!regular)
        throw PreferencesError(describe(path, "Not a regular file:", EINVAL));
}

} // namespace

PreferencesStore::PreferencesStore(QString path)
    : m_path(std::move(path))
{
}

PreferencesStore::~PreferencesStore() = default;

QString PreferencesStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarnvale/preferences.ini");
}

QCoro::Task<std::unique_ptr<PreferencesStore>> PreferencesStore::open(QString path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    preparePrivateFile(absolute);
    {
        // QSettings reports an unreadable file only as "no values"; check reading ourselves.
        QFile probe(absolute);
        if (!probe.open(QIODevice::ReadOnly))
            throw PreferencesError(describe(absolute, "Cannot read the preferences file", EACCES));
    }
    std::unique_ptr<PreferencesStore> store(new PreferencesStore(absolute));
    store->m_settings = std::make_unique<QSettings>(absolute, preferencesFormat());
    if (store->m_settings->status() != QSettings::NoError)
        throw PreferencesError(describe(absolute, "Cannot parse the preferences file", EINVAL));
    co_return store;
}

std::unique_ptr<PreferencesStore> PreferencesStore::openInMemory()
{
    return std::unique_ptr<PreferencesStore>(new PreferencesStore(QString()));
}

std::optional<QString> PreferencesStore::raw(const QString &key) const
{
    if (key.isEmpty())
        return std::nullopt;
    if (!m_settings) {
        const auto it = m_memory.find(key);
        return it == m_memory.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    const QVariant value = m_settings->value(encodeKey(key));
    // A hand-edited line with commas reads as a list: not one of ours.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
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

bool PreferencesStore::containsKey(const QString &key) const
{
    if (key.isEmpty())
        return false;
    return m_settings ? m_settings->contains(encodeKey(key)) : m_memory.count(key) > 0;
}

QStringList PreferencesStore::keys() const
{
    QStringList out;
    if (!m_settings) {
        for (const auto &entry : m_memory)
            out.append(entry.first);
        return out;
    }
    const QStringList stored = m_settings->allKeys();
    for (const QString &key : stored)
        out.append(decodeKey(key));
    return out;
}

void PreferencesStore::write(const QString &key, const QString &tagged)
{
    requireKey(key);
    if (!m_settings) {
        m_memory[key] = tagged;
        return;
    }
    const QString stored = encodeKey(key);
    const QVariant previous = m_settings->value(stored);
    apply([&](QSettings &s) { s.setValue(stored, tagged); },
          [&](QSettings &s) {
              if (previous.isValid())
                  s.setValue(stored, previous);
              else
                  s.remove(stored);
          });
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    write(key, textTag + value);
}

void PreferencesStore::setInt(const QString &key, qint64 value)
{
    write(key, intTag + QString::number(value));
}

void PreferencesStore::setBool(const QString &key, bool value)
{
    write(key, boolTag + (value ? QStringLiteral("true") : QStringLiteral("false")));
}

void PreferencesStore::remove(const QString &key)
{
    requireKey(key);
    if (!m_settings) {
        m_memory.erase(key);
        return;
    }
    const QString stored = encodeKey(key);
    const QVariant previous = m_settings->value(stored);
    if (!previous.isValid())
        return;
    apply([&](QSettings &s) { s.remove(stored); }, [&](QSettings &s) { s.setValue(stored, previous); });
}

void PreferencesStore::clear()
{
    if (!m_settings) {
        m_memory.clear();
        return;
    }
    QList<QPair<QString, QVariant>> previous;
    for (const QString &key : m_settings->allKeys())
        previous.append({key, m_settings->value(key)});
    apply([](QSettings &s) { s.clear(); },
          [&](QSettings &s) {
              for (const auto &[key, value] : std::as_const(previous))
                  s.setValue(key, value);
          });
}

void PreferencesStore::apply(const std::function<void(QSettings &)> &change,
                             const std::function<void(QSettings &)> &undo)
{
    const QByteArray native = QFile::encodeName(m_path);
    // Someone removed the file: make it private again before QSettings writes a new one.
    if (::access(native.constData(), F_OK) != 0)
        preparePrivateFile(m_path);
    // QSettings keeps its first error for good, so each write gets its own short-lived object;
    // objects on one file share their values, so the long-lived reader sees the change at once.
    QSettings writer(m_path, preferencesFormat());
    change(writer);
    writer.sync();
    ::chmod(native.constData(), 0600);  // the file was replaced; the new one stays private too
    if (writer.status() != QSettings::NoError) {
        // The old file survived; take the change back so the values read match it.
        undo(writer);
        throw PreferencesError(describe(m_path, "Cannot write the preferences file", EIO));
    }
}

} // namespace tv
