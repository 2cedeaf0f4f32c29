#include "shell/kit/layouts.h"

#include <algorithm>

#include <QQmlContext>
#include <QQmlProperty>

namespace tv {

KitLayout::KitLayout(QQuickItem *parent) : QQuickItem(parent) {}

KitLayout::~KitLayout()
{
    // ~QQuickItem unparents the children, and their signals would reach our slots on an object
    // that is no longer a layout.
    for (QQuickItem *child : childItems())
        disconnect(child, nullptr, this, nullptr);
}

void KitLayout::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange) {
        watch(value.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        m_givenHeights.remove(value.item);
        relayout();
    }
}

void KitLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void KitLayout::componentComplete()
{
    QQuickItem::componentComplete();
    // Resolved once, while the context lives; a change of language may turn it on or off.
    if (QQmlContext *context = qmlContext(this)) {
        m_mirroring = QQmlProperty(this, QStringLiteral("LayoutMirroring.enabled"), context);
        m_mirroring.connectNotifySignal(this, SLOT(mirroringChanged()));
    }
    // Lay out at once so that a parent reading our implicit size sees it before the frame.
    updatePolish();
}

bool KitLayout::mirrored() const { return m_mirroring.isValid() && m_mirroring.read().toBool(); }

void KitLayout::relayout()
{
    // Outside a window there is no polish pass; lay out at once.
    if (window())
        polish();
    else
        updatePolish();
}

void KitLayout::updatePolish()
{
    if (m_inLayout) {
        m_again = true;
        return;
    }
    m_inLayout = true;
    // A child may change its implicit size while being laid out (text wrapping to a new width).
    int passes = 0;
    do {
        m_again = false;
        layout();
    } while (m_again && ++passes < 3);
    m_inLayout = false;
}

void KitLayout::watch(QQuickItem *child)
{
    connect(child, &QQuickItem::implicitHeightChanged, this, [this] { relayout(); });
    connect(child, &QQuickItem::implicitWidthChanged, this, [this] { relayout(); });
    connect(child, &QQuickItem::visibleChanged, this, [this] { relayout(); });
    connect(child, &QQuickItem::heightChanged, this, [this, child] {
        // A child that sizes itself (no implicit height) keeps the height it sets.
        if (!m_inLayout && child->implicitHeight() <= 0) {
            m_givenHeights.insert(child, child->height());
            relayout();
        }
    });
}

QList<QQuickItem *> KitLayout::visibleChildren() const
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : childItems()) {
        // Repeaters and instantiators make items; they take no place of their own.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            out.append(child);
    }
    return out;
}

qreal KitLayout::naturalHeight(QQuickItem *child)
{
    if (child->implicitHeight() > 0)
        return child->implicitHeight();
    const auto it = m_givenHeights.constFind(child);
    if (it != m_givenHeights.constEnd())
        return *it;
    m_givenHeights.insert(child, child->height());
    return child->height();
}

qreal KitLayout::naturalWidth(QQuickItem *child) const
{
    return child->implicitWidth() > 0 ? child->implicitWidth() : child->width();
}

void SpacedColumn::setGap(qreal gap)
{
    if (gap == m_gap)
        return;
    m_gap = gap;
    emit gapChanged();
    relayout();
}

void SpacedColumn::layout()
{
    qreal y = 0;
    qreal widest = 0;
    bool first = true;
    for (QQuickItem *child : visibleChildren()) {
        if (!first)
            y += m_gap;
        first = false;
        const qreal h = naturalHeight(child);
        widest = std::max(widest, naturalWidth(child));
        child->setPosition(QPointF(0, y));
        child->setSize(QSizeF(width(), h));
        y += h;
    }
    setImplicitSize(widest, y);
}

int ResponsiveGrid::columnsFor(qreal width)
{
    if (width >= 680)
        return 3;
    if (width >= 340)
        return 2;
    return 1;
}

void ResponsiveGrid::layout()
{
    const int count = columnsFor(width());
    if (count != m_columns) {
        m_columns = count;
        emit columnsChanged();
    }
    // Every cell keeps the width of a full row, also in a short last row.
    const qreal cell = std::max(0.0, (width() - kGap * (count - 1)) / count);
    const QList<QQuickItem *> children = visibleChildren();
    qreal y = 0;
    for (qsizetype start = 0; start < children.size(); start += count) {
        if (start > 0)
            y += kGap;
        const qsizetype end = std::min<qsizetype>(start + count, children.size());
        qreal rowHeight = 0;
        for (qsizetype i = start; i < end; ++i)
            rowHeight = std::max(rowHeight, naturalHeight(children[i]));
        for (qsizetype i = start; i < end; ++i) {
            const qreal x = qreal(i - start) * (cell + kGap);
            children[i]->setPosition(QPointF(mirrored() ? width() - cell - x : x, y));
            children[i]->setSize(QSizeF(cell, rowHeight));
        }
        y += rowHeight;
    }
    setImplicitHeight(y);
}

void TwoPaneLayout::layout()
{
    const bool side = width() >= kBreakpoint;
    if (side != m_sideBySide) {
        m_sideBySide = side;
        emit sideBySideChanged();
    }
    const QList<QQuickItem *> panes = visibleChildren().mid(0, 2);
    if (side) {
        const qreal paneWidth = std::max(0.0, (width() - kSideGap) / 2);
        qreal tallest = 0;
        for (qsizetype i = 0; i < panes.size(); ++i) {
            const qreal h = naturalHeight(panes[i]);
            const qreal x = qreal(i) * (paneWidth + kSideGap);
            panes[i]->setPosition(QPointF(mirrored() ? width() - paneWidth - x : x, 0));
            panes[i]->setSize(QSizeF(paneWidth, h));
            tallest = std::max(tallest, h);
        }
        setImplicitHeight(tallest);
        return;
    }
    qreal y = 0;
    for (qsizetype i = 0; i < panes.size(); ++i) {
        if (i > 0)
            y += kStackedGap;
        const qreal h = naturalHeight(panes[i]);
        panes[i]->setPosition(QPointF(0, y));
        panes[i]->setSize(QSizeF(width(), h));
        y += h;
    }
    setImplicitHeight(y);
}

} // namespace tv
