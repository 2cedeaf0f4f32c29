/*
 * Builds list rows from JSON entries. The constructor splits each role into a name for
 * RowListModel and a reader kept here, both in the same order, so a row's values line up with the
 * names.
 */
#include "shell/kit/json_list_model.h"

namespace tv {

namespace {

QList<QByteArray> namesOf(const std::vector<std::pair<QByteArray, JsonListModel::Role>> &roles)
{
    QList<QByteArray> names;
    for (const auto &role : roles)
        names.push_back(role.first);
    return names;
}

} // namespace

JsonListModel::JsonListModel(std::vector<std::pair<QByteArray, Role>> roles, QObject *parent)
    : RowListModel(namesOf(roles), parent)
{
    // The base class was built from the names alone, so the readers can still be moved out here.
    for (auto &role : roles)
        m_reads.push_back(std::move(role.second));
}

void JsonListModel::setEntries(std::vector<Json> entries)
{
    m_entries = std::move(entries);
    std::vector<Row> rows;
    rows.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Row row;
        for (const Role &read : m_reads)
            row.push_back(read(m_entries[i], static_cast<int>(i)));
        rows.push_back(std::move(row));
    }
    setRows(std::move(rows));
}

} // namespace tv
