#pragma once
// A list model's rows as maps of their roles (and "index"), as a view's delegates see them.
#include <QAbstractItemModel>
#include <QVariantList>
#include <QVariantMap>

namespace tv::test {

inline QVariantList rowsOf(const QAbstractItemModel *model)
{
    QVariantList out;
    if (!model)
        return out;
    const auto names = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
        QVariantMap map;
        for (auto it = names.begin(); it != names.end(); ++it)
            map.insert(QString::fromLatin1(it.value()), model->data(model->index(row, 0), it.key()));
        map.insert(QStringLiteral("index"), row);
        out.append(map);
    }
    return out;
}

} // namespace tv::test
