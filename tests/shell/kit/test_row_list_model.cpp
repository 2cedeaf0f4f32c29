#include <gtest/gtest.h>

#include <QVariantMap>

#include "shell/kit/json_list_model.h"
#include "shell/kit/row_list_model.h"

using namespace tv;

namespace {

QVariantList rowsOf(std::initializer_list<const char *> titles)
{
    QVariantList rows;
    for (const char *title : titles)
        rows.push_back(QVariantMap{{"title", QString::fromLatin1(title)}, {"hidden", 1}});
    return rows;
}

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
    const int title = names.key("title");
    const int badge = names.key("badge");
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1), title).toString(), "Yearly");
    EXPECT_FALSE(model.data(model.index(0), badge).isValid()); // a role the row lacks
    EXPECT_FALSE(names.values().contains("hidden"));           // a key that is no role
    EXPECT_FALSE(model.data(model.index(2), title).isValid());
    EXPECT_FALSE(model.data(model.index(0), title + 5).isValid());
}

TEST(RowListModel, OnlyChangedRowsAreReadAgainAndOnlyANewLengthResetsTheView)
{
    RowListModel model({"title"});
    Counts seen;
    int changedRows = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
    QObject::connect(&model, &RowListModel::countChanged, [&] { ++seen.counts; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
    struct Step {
        QVariantList rows;
        int resets, counts, changedRows;
    };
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
    rows.setRows({{QStringLiteral("Monthly"), 1}, {QStringLiteral("Yearly"), 2}});
    JsonListModel entries(
        {{"title", [](const Json &e, int) { return QVariant(QString::fromStdString(e["name"].get<std::string>())); }},
         {"rank", [](const Json &, int row) { return QVariant(row + 1); }}});
    entries.setEntries({Json{{"name", "Monthly"}}, Json{{"name", "Yearly"}}});
    EXPECT_EQ(rows.maps(), entries.maps());
    EXPECT_EQ(entries.value(1, "rank").toInt(), 2);
    EXPECT_EQ(entries.entries().size(), 2u);
    EXPECT_TRUE(rows.get(2).isEmpty());
    EXPECT_FALSE(rows.value(0, "missing").isValid());
}
