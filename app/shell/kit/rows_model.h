#pragma once
// A list a screen shows, as a model QML binds directly: each row a map of what one delegate
// shows, each key of `roles` one role of that name. The screen sets the rows when its data
// changes; an unchanged list leaves the delegates alone.
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tv {

class RowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen state makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    RowsModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int count() const { return static_cast<int>(m_rows.size()); }
    const QVariantList &rows() const { return m_rows; }
    // Each row a QVariantMap.
    void setRows(QVariantList rows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QVariantList m_rows;
};

} // namespace tv
