#include "shell/kit/row_list_model.h"

#include <utility>

namespace tv {

RowListModel::RowListModel(QList<QByteArray> roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles))
{
    for (const QByteArray &role : m_roles)
        m_keys.push_back(QString::fromUtf8(role));
}

void RowListModel::setRows(std::vector<Row> rows)
{
    QVariantList maps;
    maps.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row &values : rows) {
        QVariantMap map;
        for (qsizetype i = 0; i < m_keys.size() && i < values.size(); ++i)
            map.insert(m_keys[i], values[i]);
        maps.push_back(std::move(map));
    }
    setMaps(std::move(maps));
}

void RowListModel::setMaps(QVariantList maps)
{
    if (maps.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(maps);
        endResetModel();
        emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < maps.size(); ++i) {
        if (maps[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(maps[i]);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }
}

QVariantMap RowListModel::get(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_rows[row].toMap();
}

int RowListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowListModel::data(const QModelIndex &index, int role) const
{
    const qsizetype column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || column < 0 || column >= m_keys.size())
        return {};
    return m_rows[index.row()].toMap().value(m_keys[column]);
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + static_cast<int>(i), m_roles[i]);
    return names;
}

} // namespace tv
