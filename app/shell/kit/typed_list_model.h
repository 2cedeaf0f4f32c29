#pragma once
// The base of the pages' list models over typed items, whose roles are read from the item as the
// view asks: the row count as a property the views bind, one row as a map of its roles (for a
// dialog that keeps the row it shows), and a reset that tells the count.
#include <functional>

#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tv {

class TypedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(); }
    // The row's roles by name, and its "index"; empty outside the rows.
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();

protected:
    // `replace` swaps the rows, inside one reset of the model.
    void resetRows(const std::function<void()> &replace);
};

} // namespace tv
