#pragma once
// The page layouts with the app's breakpoints: a column with fixed gaps, a grid whose column
// count follows the available width, and two panes that sit side by side on wide pages.
#include <QHash>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tv {

// Lays out its visible children again whenever they or its width change.
class KitLayout : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit KitLayout(QQuickItem *parent = nullptr);
    ~KitLayout() override;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;
    virtual void layout() = 0;
    void relayout();

    QList<QQuickItem *> visibleChildren() const;
    // The item's layout is mirrored (a right-to-left language): rows run from the right.
    bool mirrored() const;
    // The height a child asks for: its implicit height, else the height it came with.
    qreal naturalHeight(QQuickItem *child);
    qreal naturalWidth(QQuickItem *child) const;

private slots:
    void mirroringChanged() { relayout(); }

private:
    void watch(QQuickItem *child);
    QQmlProperty m_mirroring;
    QHash<QQuickItem *, qreal> m_givenHeights;
    bool m_inLayout = false;
    bool m_again = false;
};

class SpacedColumn : public tv::KitLayout {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal gap READ gap WRITE setGap NOTIFY gapChanged)
public:
    explicit SpacedColumn(QQuickItem *parent = nullptr) : KitLayout(parent) {}
    qreal gap() const { return m_gap; }
    void setGap(qreal gap);

signals:
    void gapChanged();

protected:
    void layout() override;

private:
    qreal m_gap = 0;
};

class ResponsiveGrid : public tv::KitLayout {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int columns READ columns NOTIFY columnsChanged)
public:
    static constexpr qreal kGap = 14;
    // 3 columns from 680, 2 from 340, else 1.
    static int columnsFor(qreal width);

    explicit ResponsiveGrid(QQuickItem *parent = nullptr) : KitLayout(parent) {}
    int columns() const { return m_columns; }

signals:
    void columnsChanged();

protected:
    void layout() override;

private:
    int m_columns = 1;
};

class TwoPaneLayout : public tv::KitLayout {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool sideBySide READ sideBySide NOTIFY sideBySideChanged)
public:
    static constexpr qreal kBreakpoint = 720;
    static constexpr qreal kStackedGap = 16;
    static constexpr qreal kSideGap = 20;

    explicit TwoPaneLayout(QQuickItem *parent = nullptr) : KitLayout(parent) {}
    bool sideBySide() const { return m_sideBySide; }

signals:
    void sideBySideChanged();

protected:
    void layout() override;

private:
    bool m_sideBySide = false;
};

} // namespace tv
