/*
 * Builds the kit's layouts from small QML snippets and compares the positions and sizes they give
 * their children with figures worked out by hand, mostly just below and just at a breakpoint. Each
 * snippet gets a fixed width and is laid out without a window, so the results can be read straight
 * after creation. One test works in C++ instead: it deletes a layout while a child is still in it
 * and has the child count the connections left.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QQmlEngine>
#include <QQuickItem>

#include "kit_test_support.h"
#include "shell/kit/layouts.h"

using namespace tv;

namespace {

// A failed build is only recorded here, since EXPECT does not stop the caller; each test must
// therefore ASSERT on the result before using it. The engine must outlive the returned item.
std::unique_ptr<QQuickItem> build(QQmlEngine &engine, const QByteArray &qml)
{
    QString error;
    std::unique_ptr<QQuickItem> item(tv::testing::createItem(engine, qml, &error));
    EXPECT_TRUE(item) << error.toStdString();
    return item;
}

// In a layout filled by a Repeater this list also holds the Repeater, which is an item itself.
QList<QQuickItem *> cells(QQuickItem *layout) { return layout->childItems(); }

// A child that, when its layout lets go of it, notes whether the layout still listens to it.
class ListenedChild : public QQuickItem {
public:
    // Stays -1 until the first release, which tells "never let go" apart from "let go with no
    // listeners", which is 0.
    int listenersAtRelease = -1;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override
    {
        QQuickItem::itemChange(change, value);
        // For a parent change value.item is the new parent, so null means the child was let go.
        // Only the first release counts. receivers() is protected in QObject, which is why the
        // child has to do the counting itself.
        if (change == ItemParentHasChanged && value.item == nullptr && listenersAtRelease < 0)
            listenersAtRelease = receivers(SIGNAL(visibleChanged())) + receivers(SIGNAL(heightChanged()))
                + receivers(SIGNAL(implicitHeightChanged()));
    }
};

// The item's destructor unparents the children after the layout part is gone: the layout's
// slots must no longer be connected to them by then.
TEST(KitLayout, ChildrenNoLongerReachALayoutBeingDestroyed)
{
    for (int kind = 0; kind < 3; ++kind) {
        KitLayout *layout = kind == 0 ? static_cast<KitLayout *>(new ResponsiveGrid)
            : kind == 1               ? static_cast<KitLayout *>(new SpacedColumn)
                                      : static_cast<KitLayout *>(new TwoPaneLayout);
        layout->setWidth(700);
        auto *child = new ListenedChild;
        child->setImplicitHeight(40);
        child->setParentItem(layout);
        ASSERT_GT(child->listenersAtRelease, -2);
        // The child has the layout only as its visual parent, not as its QObject owner, so it
        // survives this delete and is freed separately below.
        delete layout;
        EXPECT_EQ(child->listenersAtRelease, 0) << kind;
        delete child;
    }
}

TEST(ResponsiveGrid, ColumnCountFollowsTheBreakpoints)
{
    // Each breakpoint belongs to the wider side: 340 already gives two columns and 680 three.
    EXPECT_EQ(ResponsiveGrid::columnsFor(339.9), 1);
    EXPECT_EQ(ResponsiveGrid::columnsFor(340), 2);
    EXPECT_EQ(ResponsiveGrid::columnsFor(679.9), 2);
    EXPECT_EQ(ResponsiveGrid::columnsFor(680), 3);
}

TEST(ResponsiveGrid, RowsOfEqualCellsStretchedToTheTallest)
{
    QQmlEngine engine;
    auto grid = build(engine, R"(
        ResponsiveGrid {
            width: 700
            Repeater {
                model: 5
                Rectangle { implicitHeight: index === 1 ? 80 : 40 }
            }
        })");
    ASSERT_TRUE(grid);
    QList<QQuickItem *> items;
    // Leaves out the Repeater, which sits among the cells as a child of the grid.
    for (QQuickItem *c : cells(grid.get()))
        if (c->inherits("QQuickRectangle"))
            items << c;
    ASSERT_EQ(items.size(), 5);
    // Three columns have two gaps of 14 between them: (700 - 28) / 3 = 224, so the columns start
    // at 0, 238 and 476.
    const qreal cell = (700 - 2 * 14) / 3.0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(items[i]->width(), cell, 1e-9) << i;
        EXPECT_NEAR(items[i]->x(), (i % 3) * (cell + 14), 1e-9) << i;
    }
    EXPECT_EQ(items[0]->height(), 80); // row 1 stretched to its tallest cell
    EXPECT_EQ(items[2]->height(), 80);
    EXPECT_EQ(items[3]->y(), 80 + 14);
    // Stretching stops at the row: the 80 of the first row does not reach the second, whose cells
    // are both 40.
    EXPECT_EQ(items[4]->height(), 40);
    EXPECT_EQ(grid->implicitHeight(), 80 + 14 + 40);
}

TEST(ResponsiveGrid, NarrowWidthsGiveOneOrTwoColumns)
{
    struct Case {
        qreal width;
        int rows;
    };
    // Five cells of height 10 make five rows at 339, 50 + 4 * 14 = 106 high, and three rows at
    // 340, 30 + 2 * 14 = 58 high.
    for (const Case c : {Case{339, 5}, Case{340, 3}}) {
        QQmlEngine engine;
        auto grid = build(engine,
                          "ResponsiveGrid { width: " + QByteArray::number(c.width)
                              + "; Repeater { model: 5; Rectangle { implicitHeight: 10 } } }");
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->implicitHeight(), c.rows * 10 + (c.rows - 1) * 14) << c.width;
    }
}

TEST(TwoPaneLayout, StacksBelowSevenTwentyAndSitsSideBySideFromIt)
{
    struct Case {
        qreal width;
        bool side;
    };
    for (const Case c : {Case{719, false}, Case{720, true}}) {
        QQmlEngine engine;
        auto panes = build(engine,
                           "TwoPaneLayout { width: " + QByteArray::number(c.width)
                               + "; Rectangle { implicitHeight: 50 } Rectangle { implicitHeight: 30 } }");
        ASSERT_TRUE(panes);
        const QList<QQuickItem *> items = cells(panes.get());
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(panes->property("sideBySide").toBool(), c.side) << c.width;
        if (c.side) {
            // Side by side the gap is 20: (720 - 20) / 2 = 350 for each pane, and the second
            // starts at 350 + 20 = 370. The taller pane sets the height.
            EXPECT_EQ(items[0]->width(), 350);
            EXPECT_EQ(items[1]->x(), 370);
            EXPECT_EQ(items[1]->y(), 0);
            EXPECT_EQ(panes->implicitHeight(), 50);
        } else {
            EXPECT_EQ(items[0]->width(), 719);
            // Stacked, the gap is 16: the second pane starts at 50 + 16 = 66 and ends at 66 + 30 =
            // 96.
            EXPECT_EQ(items[1]->y(), 66);
            EXPECT_EQ(panes->implicitHeight(), 96);
        }
    }
}

TEST(SpacedColumn, GapsOnlyBetweenVisibleChildren)
{
    QQmlEngine engine;
    auto column = build(engine, R"(
        SpacedColumn {
            width: 300; gap: 12
            Rectangle { height: 20 }
            Rectangle { height: 20; visible: false }
            Rectangle { implicitHeight: 30 }
        })");
    ASSERT_TRUE(column);
    const QList<QQuickItem *> items = cells(column.get());
    // The hidden child takes neither height nor gap: 20 + 12 = 32, and the column ends at 32 + 30
    // = 62. Counting it would put the last child at 64.
    EXPECT_EQ(items[2]->y(), 32);
    EXPECT_EQ(items[2]->width(), 300);
    EXPECT_EQ(column->implicitHeight(), 62);

    auto single = build(engine, "SpacedColumn { width: 100; gap: 12; Rectangle { height: 20 } }");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->implicitHeight(), 20);
}

TEST(RefreshablePage, SidePaddingAndMaximumWidth)
{
    struct Case {
        qreal width, columnX, columnWidth;
    };
    // The side padding is 16 up to 759 and 28 from 760. At 1600 the padding would leave 1544, so
    // the limit of 1180 applies and the column is centred: (1600 - 1180) / 2 = 210.
    for (const Case c : {Case{759, 16, 759 - 32}, Case{760, 28, 760 - 56}, Case{1600, 210, 1180}}) {
        QQmlEngine engine;
        auto page = build(engine, "RefreshablePage { width: " + QByteArray::number(c.width) + "; height: 400 }");
        ASSERT_TRUE(page);
        auto *column = page->findChild<QQuickItem *>("refreshable-page-column");
        ASSERT_TRUE(column);
        EXPECT_EQ(column->width(), c.columnWidth) << c.width;
        // Mapped to the page because the column's own x is relative to its direct parent, which
        // need not be the page.
        EXPECT_EQ(column->mapToItem(page.get(), QPointF(0, 0)).x(), c.columnX) << c.width;
    }
}

} // namespace
