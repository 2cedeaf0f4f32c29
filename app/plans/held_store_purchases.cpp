#include "plans/held_store_purchases.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/log.h"
#include "storage/owner_only_file.h"

namespace tv::held_purchases {
namespace {

// How long a change of the held transactions waits for another instance's change.
constexpr int kHeldLockWait = 2000;

} // namespace

HeldLock::HeldLock(const QString &heldFile, const char *doing) : m_lock(heldFile + QStringLiteral(".lock"))
{
    if (!QDir().mkpath(QFileInfo(heldFile).absolutePath()) || !m_lock.tryLock(kHeldLockWait))
        iapLog(QStringLiteral("Held transactions %1 without their lock").arg(QLatin1String(doing)));
}

namespace {

// The file's JSON when it is of the wanted kind; the empty value of that kind when there is no
// file. Only bytes that were read and are not such JSON are damage: that file is moved aside,
// never written over, as it may hold what a user paid for. A file that could not be opened or
// read (no free descriptor for a moment, an I/O error) is a failed read: it stays where it is
// and is read again next time. None for a failed read and for damage that cannot be moved
// aside, so that nothing writes over the file.
std::optional<Json> readKept(const QString &path, bool array, const char *what)
{
    const Json empty = array ? Json::array() : Json::object();
    QFile file(path);
    if (!file.exists())
        return empty;
    if (!file.open(QIODevice::ReadOnly)) {
        iapLog(QStringLiteral("%1 not read, kept for the next read: ").arg(QLatin1String(what)) + file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        iapLog(QStringLiteral("%1 not read, kept for the next read: ").arg(QLatin1String(what)) + file.errorString());
        return std::nullopt;
    }
    file.close();
    try {
        Json value = Json::parse(bytes.toStdString());
        if (array ? value.is_array() : value.is_object())
            return value;
        iapLog(QStringLiteral("%1 unreadable: not an %2").arg(QLatin1String(what), QLatin1String(array ? "array" : "object")));
    } catch (const std::exception &e) {
        iapLog(QStringLiteral("%1 unreadable: ").arg(QLatin1String(what)) + QString::fromStdString(e.what()));
    }
    const QString aside = path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(path, aside)) {
        iapLog(QStringLiteral("%1 unreadable and not moved aside: ").arg(QLatin1String(what)) + path);
        return std::nullopt;
    }
    iapLog(QStringLiteral("%1 moved aside to ").arg(QLatin1String(what)) + aside);
    return empty;
}

} // namespace

std::optional<Json> readHeldFile(const QString &path) { return readKept(path, false, "Held transactions"); }

std::optional<Json> readJsonArray(const QString &path) { return readKept(path, true, "Refused transactions"); }

// The process's start as the kernel counts it (field 22 of /proc/<pid>/stat): with the pid it
// names one process even after the pid is reused. Empty when there is no such process.
QString processStart(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name (field 2) is in parentheses and may hold spaces.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

Json ownRunningMark(const QString &instance)
{
    const qint64 pid = QCoreApplication::applicationPid();
    Json mark = Json::object();
    mark["pid"] = pid;
    mark["started"] = processStart(pid).toStdString();
    mark["instance"] = instance.toStdString();
    return mark;
}

// A running mark whose process still runs; a mark of a process that ended (a crash, a kill)
// holds nothing.
bool markIsLive(const Json &entry)
{
    const auto it = entry.find("running");
    if (it == entry.end() || !it->is_object())
        return false;
    const auto pid = it->find("pid");
    if (pid == it->end() || !pid->is_number_integer() || pid->get<qint64>() <= 0)
        return false;
    const QString started = processStart(pid->get<qint64>());
    if (started.isEmpty())
        return false;
    const auto recorded = it->find("started");
    return recorded == it->end() || !recorded->is_string() || recorded->get<std::string>().empty()
        || recorded->get<std::string>() == started.toStdString();
}

bool markIsInstance(const Json &entry, const QString &instance)
{
    const auto it = entry.find("running");
    return it != entry.end() && it->is_object() && it->value("instance", std::string()) == instance.toStdString();
}

bool hasTransaction(const Json &entry)
{
    const auto it = entry.is_object() ? entry.find("transaction") : entry.end();
    return entry.is_object() && it != entry.end() && it->is_string() && !it->get<std::string>().empty();
}

// An entry that keeps its order: a bought transaction, or a purchase running in a live process.
bool entryHolds(const Json &entry) { return entry.is_object() && (hasTransaction(entry) || markIsLive(entry)); }

// Drops the marks of processes that are gone and the entries left with nothing to hold.
void pruneHeld(Json &held)
{
    for (auto account = held.begin(); account != held.end();) {
        if (account->is_object()) {
            for (auto entry = account->begin(); entry != account->end();) {
                if (entry->is_object() && entry->contains("running") && !markIsLive(*entry))
                    entry->erase("running");
                if (!entryHolds(*entry))
                    entry = account->erase(entry);
                else
                    ++entry;
            }
        }
        if (!account->is_object() || account->empty())
            account = held.erase(account);
        else
            ++account;
    }
}

bool writeOwnerOnly(const QString &path, const Json &value, const char *what)
{
    QString error;
    if (writeOwnerOnlyJson(path, value, &error))
        return true;
    iapLog(QStringLiteral("Cannot write %1: ").arg(QLatin1String(what)) + error);
    return false;
}

QString storeJsonText(const Json &map, const char *key)
{
    if (!map.is_object())
        return QString();
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

void iapLog(const QString &message) { devLog(lcPlans(), QStringLiteral("[AppleIAP] ") + message); }

} // namespace tv::held_purchases
