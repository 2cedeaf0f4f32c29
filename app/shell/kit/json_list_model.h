#pragma once
// A list a page shows, as a model QML binds: the entries are the account's maps as they were
// kept, and each role reads its value from one entry when the view asks, so a change of the
// list is one reset and a read builds nothing.
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractListModel>
#include <QByteArray>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"

namespace tv {

class JsonListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A page's state makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // What one role shows of an entry (its row given too).
    using Role = std::function<QVariant(const Json &entry, int row)>;

    explicit JsonListModel(std::vector<std::pair<QByteArray, Role>> roles, QObject *parent = nullptr);

    // Replaces the entries: the view reads every row again (the roles may read more than the
    // entry, such as the language).
    void setEntries(std::vector<Json> entries);
    const std::vector<Json> &entries() const { return m_entries; }
    int count() const { return static_cast<int>(m_entries.size()); }
    // The value of the role named `role` in `row`; invalid outside the list.
    QVariant value(int row, const QByteArray &role) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<std::pair<QByteArray, Role>> m_roles;
    std::vector<Json> m_entries;
};

} // namespace tv
