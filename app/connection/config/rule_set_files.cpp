/*
 * Recognises rule-set files by their first bytes and replaces them through a temporary file beside
 * the target, which keeps both names in one directory for the rename.
 */
#include "connection/config/rule_set_files.h"

#include <cstdio>

#include <QFile>

#include <unistd.h>

namespace tv {

bool hasRuleSetHeader(QByteArrayView bytes) { return bytes.size() >= 4 && bytes[0] == 'S' && bytes[1] == 'R' && bytes[2] == 'S'; }

bool isLocalRuleSetFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    file.close();
    return hasRuleSetHeader(head);
}

bool replaceFileThroughTemp(const QString &path, const QString &tempSuffix, const QByteArray &bytes)
{
    const QString temp = path + tempSuffix;
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure. The sync precedes the rename, so the target name does not
    // pass to data that has yet to reach the disk.
    bool ok = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    // Closing can itself report an error, so the state is read once more before the rename.
    ok = ok && file.error() == QFileDevice::NoError;
    // rename(2) replaces the target in one step; QFile::rename would refuse an existing one.
    if (ok && std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(temp);
    return false;
}

} // namespace tv
