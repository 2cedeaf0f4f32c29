/*
 * Serialises a JSON value and swaps it in for the old file through QSaveFile, handing back the
 * error text on failure.
 */
#include "storage/owner_only_file.h"

#include <QSaveFile>

namespace tv {

bool writeOwnerOnlyJson(const QString &path, const Json &value, QString *error)
{
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        // Narrowed before the first byte goes in.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = QByteArray::fromStdString(value.dump());
        written = file.write(bytes) == bytes.size() && file.flush() && file.commit();
    }
    if (!written && error)
        *error = file.errorString();
    return written;
}

} // namespace tv
