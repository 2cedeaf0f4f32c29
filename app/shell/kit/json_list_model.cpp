#include "shell/kit/json_list_model.h"

namespace tv {

JsonListModel::JsonListModel(std::vector<std::pair<QByteArray, Role>> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

void JsonListModel::setEntries(std::vector<Json> entries)
{
    const int before = count();
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

QVariant JsonListModel::value(int row, const QByteArray &role) const
{
    if (row < 0 || row >= count())
        return {};
    for (const auto &[name, read] : m_roles)
        if (name == role)
            return read(m_entries[static_cast<std::size_t>(row)], row);
    return {};
}

int JsonListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant JsonListModel::data(const QModelIndex &index, int role) const
{
    const int at = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || at < 0 || at >= static_cast<int>(m_roles.size()))
        return {};
    return m_roles[static_cast<std::size_t>(at)].second(m_entries[static_cast<std::size_t>(index.row())], index.row());
}

QHash<int, QByteArray> JsonListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (std::size_t i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + static_cast<int>(i), m_roles[i].first);
    return names;
}

} // namespace tv
