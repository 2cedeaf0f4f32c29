/*
 * Loads a bundle's Info.json once, in the constructor, and answers lookups from the parsed object.
 * A file that cannot be read or parsed does not throw: the reason goes to m_loadError and the
 * system log, and m_info stays an empty object, so lookups still work and find nothing. main()
 * keeps one Bundle for the process behind a mutex.
 */
#include "foundation/bundle.h"

#include <memory>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/system_log.h"

namespace tv {

namespace {

constexpr qint64 maxInfoBytes = 1 << 20;
constexpr int maxInfoDepth = 32;

std::mutex g_mainLock;
std::unique_ptr<Bundle> g_main;

QString stringOf(const Json &value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

} // namespace

Bundle::Bundle(const QString &path) : m_path(QDir::cleanPath(path))
{
    const QString infoPath = filePath(QStringLiteral("Info.json"));
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("%1: cannot be read: %2").arg(infoPath, file.errorString());
        SystemLog::error(QStringLiteral("Bundle"), m_loadError);
        return;
    }
    // Asks for one byte over the limit of 1048576, so a file that is too large shows as 1048577
    // bytes without being read whole.
    const QByteArray data = file.read(maxInfoBytes + 1);
    if (data.size() > maxInfoBytes) {
        m_loadError = QStringLiteral("%1: larger than %2 bytes").arg(infoPath).arg(maxInfoBytes);
        SystemLog::error(QStringLiteral("Bundle"), m_loadError);
        return;
    }
    try {
        // Called by the parser as it goes: true keeps the value, while the exception stops the
        // parse and lands in the catch below with the syntax errors.
        const auto depthLimit = [](int depth, Json::parse_event_t, Json &) {
            if (depth > maxInfoDepth)
                throw std::runtime_error("nested too deeply");
            return true;
        };
        Json parsed = Json::parse(data.begin(), data.end(), depthLimit);
        if (!parsed.is_object())
            throw std::runtime_error("not a JSON object");
        m_info = std::move(parsed);
        m_loaded = true;
    } catch (const std::exception &e) {
        m_loadError = QStringLiteral("%1: not a JSON object: %2").arg(infoPath, QString::fromUtf8(e.what()));
        SystemLog::error(QStringLiteral("Bundle"), m_loadError);
    }
}

QString Bundle::mainBundlePath()
{
    const QString fromEnv = qEnvironmentVariable("TARNVALE_BUNDLE");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(fromEnv));
    // <bundle>/bin/<program>: the bundle is the parent of the program's folder.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // For /opt/x/bin/app the program's folder is /opt/x/bin, and cleaning /opt/x/bin/.. gives
    // /opt/x.
    return QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/.."));
}

Bundle Bundle::main()
{
    std::lock_guard lock(g_mainLock);
    if (!g_main)
        g_main = std::make_unique<Bundle>(mainBundlePath());
    // The copy is made while the lock is held, so resetMain() cannot free the original midway. A
    // bundle that failed to load is kept too, until resetMain().
    return *g_main;
}

void Bundle::resetMain()
{
    std::lock_guard lock(g_mainLock);
    g_main.reset();
}

QString Bundle::filePath(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }

QString Bundle::text(const char *key) const
{
    const auto it = m_info.find(key);
    return it == m_info.end() ? QString() : stringOf(*it);
}

// Order and duplicates are kept: ["a", 3, "a"] gives a, a.
QStringList Bundle::appGroups() const
{
    QStringList groups;
    const auto it = m_info.find("app_groups");
    if (it == m_info.end() || !it->is_array())
        return groups;
    for (const Json &entry : *it)
        if (entry.is_string())
            groups.append(stringOf(entry));
    return groups;
}

Json Bundle::buildSettings() const
{
    const auto it = m_info.find("build_settings");
    return (it != m_info.end() && it->is_object()) ? *it : Json::object();
}

QString Bundle::buildSetting(const QString &key) const
{
    const auto it = m_info.find("build_settings");
    if (it == m_info.end() || !it->is_object())
        return QString();
    // Searched in place, which spares the copy of the whole object that buildSettings() returns.
    const auto member = it->find(key.toStdString());
    return member == it->end() ? QString() : stringOf(*member);
}

} // namespace tv
