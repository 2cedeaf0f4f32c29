/*
 * Serves a list of maps to Qt views, with one role per named field, and turns a new list into
 * small row changes instead of a full reset where it can. Rows are matched by a key field, or by
 * position when no key is given. An update drops the rows that went, then walks the wanted order,
 * moving, inserting or rewriting one row at a time, so views can keep what belongs to the
 * surviving rows. A separate helper builds such maps from JSON entries through one reader function
 * per role.
 */
#include "shell/kit/row_list_model.h"

#include <algorithm>

#include <QHash>
#include <QSet>

namespace tv {

RowListModel::RowListModel(QList<QByteArray> roles, QObject *parent) : RowListModel(std::move(roles), QByteArray(), parent) {}

RowListModel::RowListModel(QList<QByteArray> roles, QByteArray key, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles)), m_key(QString::fromUtf8(key))
{
    for (const QByteArray &role : m_roles)
        m_keys.push_back(QString::fromUtf8(role));
}

// Keys come out unique, so each can stand for one row: "a", "a", "b" becomes "a", "a" with a
// separator and 1, then "b". Rows without the field share the empty key and are numbered likewise.
QStringList RowListModel::keysOf(const QVariantList &rows) const
{
    QStringList keys;
    QHash<QString, int> seen;
    keys.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString key = m_key.isEmpty() ? QString::number(i) : rows[i].toMap().value(m_key).toString();
        const int repeat = seen[key]++;
        keys.push_back(repeat == 0 ? key : key + QLatin1Char('\x1f') + QString::number(repeat));
    }
    return keys;
}

void RowListModel::replaceAll(QVariantList rows)
{
    const qsizetype before = m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (m_rows.size() != before)
        emit countChanged();
}

void RowListModel::setMaps(QVariantList maps)
{
    if (maps == m_rows)
        return;
    const QStringList wanted = keysOf(maps);
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());
    QStringList held = keysOf(m_rows);
    // False as well when either list is empty, so a first fill or a clearing goes through the
    // reset.
    const bool anyKept = std::any_of(held.begin(), held.end(), [&](const QString &k) { return wantedSet.contains(k); });
    if (!anyKept) {
        replaceAll(std::move(maps));
        return;
    }
    const qsizetype before = m_rows.size();

    // The rows that went, in runs from the end so the earlier positions stay valid.
    for (qsizetype last = held.size() - 1; last >= 0;) {
        if (wantedSet.contains(held[last])) {
            --last;
            continue;
        }
        // With a, b, c, d held and a, d wanted, the run grows from c back to b and both go in one
        // removal.
        qsizetype first = last;
        while (first > 0 && !wantedSet.contains(held[first - 1]))
            --first;
        beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
        m_rows.remove(first, last - first + 1);
        // The held keys follow each change of the rows, as the positions below are looked up in
        // them.
        held.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Then each wanted row in its place: kept (moved there when it stood later), or new.
    for (qsizetype i = 0; i < maps.size(); ++i) {
        // Rows before i are settled, so the search starts at i. From a, c to c, x, a: c moves to
        // 0, x is inserted at 1, and a already stands at 2.
        const qsizetype at = held.indexOf(wanted[i], i);
        if (at < 0) {
            beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
            m_rows.insert(i, maps[i]);
            held.insert(i, wanted[i]);
            endInsertRows();
            continue;
        }
        if (at != i) {
            // Here at is greater than i, so the move goes upwards and the destination is simply
            // the final row.
            beginMoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at), QModelIndex(), static_cast<int>(i));
            m_rows.move(at, i);
            held.move(at, i);
            endMoveRows();
        }
        if (m_rows[i] != maps[i]) {
            m_rows[i] = maps[i];
            const QModelIndex changed = index(static_cast<int>(i));
            // Sent without a role list, which tells views that every role of the row may have
            // changed.
            emit dataChanged(changed, changed);
        }
    }
    if (m_rows.size() != before)
        emit countChanged();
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
    // Roles count up from Qt::UserRole in the order of roleNames; built-in ones such as
    // DisplayRole give a negative column and an invalid value.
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

// Names and readers stay parallel: rowsOf pairs them by index.
EntryRows::EntryRows(std::vector<std::pair<QByteArray, Read>> roles)
{
    for (auto &role : roles) {
        m_names.push_back(role.first);
        m_reads.push_back(std::move(role.second));
    }
}

// Each reader gets the entry and its position, so a role can depend on where the entry stands.
QVariantList EntryRows::rowsOf(const std::vector<Json> &entries) const
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QVariantMap row;
        for (qsizetype r = 0; r < m_names.size(); ++r)
            row.insert(QString::fromUtf8(m_names[r]), m_reads[std::size_t(r)](entries[i], static_cast<int>(i)));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tv
