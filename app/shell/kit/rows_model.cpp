/*
 * Serves a list of maps to QML as a model, where role Qt::UserRole + i reads the key m_roles[i] of
 * a row, and swaps changed lists in as a whole with one reset.
 */
#include "shell/kit/rows_model.h"

#include <utility>

namespace tv {

RowsModel::RowsModel(QList<QByteArray> roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}

void RowsModel::setRows(QVariantList rows)
{
    if (rows == m_rows)
        return;
    const int before = count();
    // The rows change only between these two calls, and countChanged follows the reset so that
    // listeners read the new size.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

int RowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows.at(index.row()).toMap().value(QString::fromLatin1(m_roles.at(column)));
}

QHash<int, QByteArray> RowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + i, m_roles.at(i));
    return names;
}

} // namespace tv
