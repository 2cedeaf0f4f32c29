#pragma once
// A list for a view: one row per item, each row a map whose keys named as roles are what the
// delegates read. The screen state sets the rows when its data changes; rows that stay the same
// keep their delegates, and only a change of length resets the view.
#include <vector>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tv {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen state makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One value per role, in the roles' order.
    using Row = QVariantList;

    explicit RowListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    void setRows(std::vector<Row> rows);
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

protected:
    const QList<QByteArray> &roles() const { return m_roles; }

private:
    QList<QByteArray> m_roles;
    QStringList m_keys; // the roles as the rows' map keys
    QVariantList m_rows;
};

} // namespace tv
