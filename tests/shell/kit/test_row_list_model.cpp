/*
 * Checks how RowListModel exposes a list of QVariantMap rows as roles, and which model signals
 * each new list sends. Lambdas connected to the model add up the signals, and a table of steps
 * holds the totals expected after each setMaps; since the totals run on and every list is compared
 * with the one before, the order of the steps matters. Rows are matched either by position or,
 * when the model is given a key, by the value of that key. EntryRows is checked as a second way to
 * build the same rows, from Json entries.
 */
#include <gtest/gtest.h>

#include <QVariantMap>

#include "shell/kit/row_list_model.h"

using namespace tv;

namespace {

// Each row also carries "hidden", which the models here do not declare as a role. It cannot be
// read through a role but still comes back from maps(), as the model keeps the whole map.
QVariantList rowsOf(std::initializer_list<const char *> titles)
{
    QVariantList rows;
    for (const char *title : titles)
        rows.push_back(QVariantMap{{"title", QString::fromLatin1(title)}, {"hidden", 1}});
    return rows;
}

// Running totals of the reset and countChanged signals since the test connected to them.
struct Counts {
    int resets = 0;
    int counts = 0;
};

} // namespace

TEST(RowListModel, RolesReadTheirKeyOfEachRowAndNothingElse)
{
    RowListModel model({"title", "badge"});
    model.setMaps(rowsOf({"Monthly", "Yearly"}));
    const QHash<int, QByteArray> names = model.roleNames();
    ASSERT_EQ(names.size(), 2);
    // The role numbers are the model's own choice, so they are looked up by name.
    const int title = names.key("title");
    const int badge = names.key("badge");
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1), title).toString(), "Yearly");
    EXPECT_FALSE(model.data(model.index(0), badge).isValid()); // a role the row lacks
    EXPECT_FALSE(names.values().contains("hidden"));           // a key that is no role
    // Row 2 is past the end of the two rows, and title + 5 is a number no role is expected to
    // have; both reads give an invalid QVariant instead of failing.
    EXPECT_FALSE(model.data(model.index(2), title).isValid());
    EXPECT_FALSE(model.data(model.index(0), title + 5).isValid());
}

TEST(RowListModel, OnlyChangedRowsAreReadAgainAndOnlyAListWithNothingKeptResetsTheView)
{
    RowListModel model({"title"});
    Counts seen;
    int changedRows = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
    QObject::connect(&model, &RowListModel::countChanged, [&] { ++seen.counts; });
    // The range in dataChanged includes both ends, so a signal from row 1 to row 1 adds one.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
    struct Step {
        QVariantList rows;
        int resets, counts, changedRows;
    };
    // The first list resets because an empty model has nothing to keep. Going from Yearly to
    // Annual then reports row 1 alone, so changedRows becomes 1 while the other totals stand
    // still.
    const Step steps[] = {
        {rowsOf({"Monthly", "Yearly"}), 1, 1, 0},
        {rowsOf({"Monthly", "Yearly"}), 1, 1, 0}, // the same list again: delegates stay
        {rowsOf({"Monthly", "Annual"}), 1, 1, 1}, // same length: the one changed row, no count change
        {rowsOf({}), 2, 2, 1},
    };
    for (const Step &step : steps) {
        model.setMaps(step.rows);
        EXPECT_EQ(seen.resets, step.resets);
        EXPECT_EQ(seen.counts, step.counts);
        EXPECT_EQ(changedRows, step.changedRows);
        EXPECT_EQ(model.maps(), step.rows);
    }
}

TEST(RowListModel, RowsInRoleOrderAndEntriesReadByTheirRolesGiveTheSameMaps)
{
    RowListModel rows({"title", "rank"});
    rows.setMaps({QVariantMap{{"title", QStringLiteral("Monthly")}, {"rank", 1}},
                  QVariantMap{{"title", QStringLiteral("Yearly")}, {"rank", 2}}});
    // Each role has a reader that gets the entry and its row number. The title comes from the
    // entry's "name", while the rank ignores the entry: row 1 gives 2.
    const EntryRows read(
        {{"title", [](const Json &e, int) { return QVariant(QString::fromStdString(e["name"].get<std::string>())); }},
         {"rank", [](const Json &, int row) { return QVariant(row + 1); }}});
    // The roles are taken from the same EntryRows that builds the rows, so names and values cannot
    // drift apart.
    RowListModel entries(read.names());
    entries.setMaps(read.rowsOf({Json{{"name", "Monthly"}}, Json{{"name", "Yearly"}}}));
    EXPECT_EQ(rows.maps(), entries.maps());
    EXPECT_EQ(entries.value(1, "rank").toInt(), 2);
    EXPECT_EQ(entries.count(), 2);
    // A row past the end gives an empty map, and a name that is no role an invalid value.
    EXPECT_TRUE(rows.get(2).isEmpty());
    EXPECT_FALSE(rows.value(0, "missing").isValid());
}

namespace {

QVariantList keyedRows(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QVariantList out;
    for (const auto &[id, title] : rows)
        out.push_back(QVariantMap{{"id", QString::fromLatin1(id)}, {"title", QString::fromLatin1(title)}});
    return out;
}

} // namespace

// Rows matched by their key keep their place in the view (a delegate, its focus): only what went
// is removed, only what is new inserted, a kept row moved or told of its new values; a reset only
// when nothing of the last list is kept.
TEST(RowListModel, KeyedRowsAreInsertedRemovedMovedAndChangedAndResetOnlyWhenNothingIsKept)
{
    // The second argument names the role whose value identifies a row from one list to the next.
    RowListModel model({"id", "title"}, "id");
    struct Seen {
        int resets = 0, inserted = 0, removed = 0, moved = 0, changed = 0, counts = 0;
        bool operator==(const Seen &) const = default;
    } seen;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
    // Insert and remove signals also name both ends of their range, so rows are counted here and
    // not signals. Moves are counted once per signal.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex &, int a, int b) { seen.inserted += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex &, int a, int b) { seen.removed += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++seen.moved; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) { seen.changed += to.row() - from.row() + 1; });
    QObject::connect(&model, &RowListModel::countChanged, [&] { ++seen.counts; });
    struct Step {
        const char *what;
        QVariantList rows;
        Seen after; // running totals
    };
    // In "the last on top", b, c, d becomes d, b, c with a single move of d. In "a middle run
    // gone", d, b, c becomes d, e, c: b is removed, e inserted and c changed, each total rising by
    // one, with no move. A second row with key "c" finds its match already taken and counts as
    // inserted. A reset stands alone: with nothing kept, no inserts or removals are sent beside
    // it.
    const Step steps[] = {
        {"first list", keyedRows({{"a", "A"}, {"b", "B"}, {"c", "C"}}), {1, 0, 0, 0, 0, 1}},
        {"the same again", keyedRows({{"a", "A"}, {"b", "B"}, {"c", "C"}}), {1, 0, 0, 0, 0, 1}},
        {"a new title", keyedRows({{"a", "A"}, {"b", "B2"}, {"c", "C"}}), {1, 0, 0, 0, 1, 1}},
        {"one more", keyedRows({{"a", "A"}, {"b", "B2"}, {"c", "C"}, {"d", "D"}}), {1, 1, 0, 0, 1, 2}},
        {"the first gone", keyedRows({{"b", "B2"}, {"c", "C"}, {"d", "D"}}), {1, 1, 1, 0, 1, 3}},
        {"the last on top", keyedRows({{"d", "D"}, {"b", "B2"}, {"c", "C"}}), {1, 1, 1, 1, 1, 3}},
        {"a middle run gone, a new one and a change", keyedRows({{"d", "D"}, {"e", "E"}, {"c", "C2"}}), {1, 2, 2, 1, 2, 3}},
        {"a repeated key", keyedRows({{"d", "D"}, {"e", "E"}, {"c", "C2"}, {"c", "C3"}}), {1, 3, 2, 1, 2, 4}},
        {"nothing kept", keyedRows({{"x", "X"}, {"y", "Y"}}), {2, 3, 2, 1, 2, 5}},
        {"emptied", keyedRows({}), {3, 3, 2, 1, 2, 6}},
    };
    // Qt adjusts a persistent index only through the model's insert, remove and move
    // notifications, so it shows whether these describe what really happened to the rows.
    QPersistentModelIndex tracked; // a view's hold on the row keyed "b", until it goes
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        model.setMaps(step.rows);
        EXPECT_EQ(model.maps(), step.rows);
        EXPECT_EQ(seen.resets, step.after.resets);
        EXPECT_EQ(seen.inserted, step.after.inserted);
        EXPECT_EQ(seen.removed, step.after.removed);
        EXPECT_EQ(seen.moved, step.after.moved);
        EXPECT_EQ(seen.changed, step.after.changed);
        EXPECT_EQ(seen.counts, step.after.counts);
        // This compares pointers, not text, and holds in the first step only. The index must be
        // taken after setMaps, when row 1 is the one keyed "b".
        if (step.what == steps[0].what)
            tracked = QPersistentModelIndex(model.index(1));
        // The held row follows its key through the removals and moves around it.
        const bool kept = model.maps().contains(keyedRows({{"b", "B"}})[0]) || model.maps().contains(keyedRows({{"b", "B2"}})[0]);
        // "b" bears the titles B and then B2 while it lives. Its row goes from 1 to 0 when "a" is
        // removed and back to 1 when "d" moves on top; once "b" is removed the index stays
        // invalid.
        EXPECT_EQ(tracked.isValid(), kept);
        if (kept)
            EXPECT_EQ(model.value(tracked.row(), "id").toString(), "b");
    }
}
