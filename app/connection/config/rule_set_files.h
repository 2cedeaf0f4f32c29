#pragma once
// Rule-set files on disk: the header that makes a file valid, and replacing one in a single
// rename so that a reader sees the old file or the new one, never a part.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tv {

// At least 4 bytes, beginning "SRS".
bool hasRuleSetHeader(QByteArrayView bytes);
// A file at `path` whose first bytes pass hasRuleSetHeader; false on any error.
bool isLocalRuleSetFile(const QString &path);
// Writes `bytes` to `path` + `tempSuffix` (created or truncated, flushed to disk), then renames
// it over `path`. False on any failure; the file at `path` is then untouched.
bool replaceFileThroughTemp(const QString &path, const QString &tempSuffix, const QByteArray &bytes);

} // namespace tv
