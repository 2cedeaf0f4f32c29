#pragma once
// A view that provides one state holder to everything beneath it. The root view nests three
// of them; lookups walk up to the nearest that holds the wanted kind.
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tv {

class StateScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *holder READ holder WRITE setHolder NOTIFY holderChanged)
public:
    explicit StateScope(QQuickItem *parent = nullptr);
    QObject *holder() const { return m_holder; }
    void setHolder(QObject *holder);

signals:
    void holderChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void fitChildren();
    QPointer<QObject> m_holder;
};

// The next object up from `object` in the view tree: the parent item, or for a popup's
// content the object that declared the popup, or the `viewOpener` an item names (so a sheet
// sees the holders of the view that opened it).
QObject *viewParentOf(QObject *object);

} // namespace tv
