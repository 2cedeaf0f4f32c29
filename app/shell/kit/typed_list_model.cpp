/*
 * Builds a row's map by asking data() for each role in roleNames(), and wraps a swap of rows in a
 * model reset that reports the count only when it differs.
 */
#include "shell/kit/typed_list_model.h"

namespace tv {

QVariantMap TypedListModel::get(int row) const
{
    QVariantMap out;
    if (row < 0 || row >= rowCount())
        return out;
    const QModelIndex at = index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        out.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    // Inserted last, so it replaces a role that is itself named "index".
    out.insert(QStringLiteral("index"), row);
    return out;
}

void TypedListModel::resetRows(const std::function<void()> &replace)
{
    const int before = rowCount();
    beginResetModel();
    replace();
    endResetModel();
    if (rowCount() != before)
        emit countChanged();
}

} // namespace tv
