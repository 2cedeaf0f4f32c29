#pragma once
// The one list model of the pages: one row per item, each row a map whose keys named as roles are
// what the delegates read. The screen state sets all its rows whenever what it shows changes; the
// rows are matched with the last ones by their key role (by position in a list without one): a
// row that went is removed, a new one inserted, a kept one moved where it now stands and, when
// its values differ, announced as changed. So the delegates of the rows that stay keep their
// state and their focus; only a list with no row in common with the last one resets the view.
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"

namespace tv {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen state makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Rows matched by position.
    explicit RowListModel(QList<QByteArray> roles, QObject *parent = nullptr);
    // Rows matched by the value of `key`, one of the roles.
    RowListModel(QList<QByteArray> roles, QByteArray key, QObject *parent = nullptr);

    // Each a QVariantMap; keys that are no role stay with the row for its owner.
    void setMaps(QVariantList maps);
    const QVariantList &maps() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    // One row as its map; empty out of range.
    Q_INVOKABLE QVariantMap get(int row) const;
    QVariant value(int row, const QByteArray &role) const { return get(row).value(QString::fromUtf8(role)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    // One key per row, unique within the list (a repeated key counts its repeats).
    QStringList keysOf(const QVariantList &rows) const;
    void replaceAll(QVariantList rows);

    QList<QByteArray> m_roles;
    QStringList m_keys; // the roles as the rows' map keys
    QString m_key;      // empty: by position
    QVariantList m_rows;
};

// The rows of a list of the account's entries: each role reads what it shows of one entry (its
// row given too).
class EntryRows {
public:
    using Read = std::function<QVariant(const Json &entry, int row)>;

    explicit EntryRows(std::vector<std::pair<QByteArray, Read>> roles);

    const QList<QByteArray> &names() const { return m_names; }
    QVariantList rowsOf(const std::vector<Json> &entries) const;

private:
    QList<QByteArray> m_names;
    std::vector<Read> m_reads;
};

} // namespace tv
