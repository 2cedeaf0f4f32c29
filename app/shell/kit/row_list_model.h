#pragma once
// A list for a view: one row per item, its values under fixed role names, which the view's
// delegates take as their required properties. The screen state sets the rows when its data
// changes; rows that stay the same keep their delegates.
#include <vector>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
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
    int count() const { return static_cast<int>(m_rows.size()); }
    // One row as role name -> value; empty out of range.
    Q_INVOKABLE QVariantMap get(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    std::vector<Row> m_rows;
};

} // namespace tv
