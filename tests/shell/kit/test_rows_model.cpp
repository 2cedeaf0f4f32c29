/*
 * Checks RowsModel, which exposes QVariantMap rows as roles and answers a changed list with a full
 * reset. Signals are added up over a series of setRows calls, so each expected total builds on the
 * steps before it.
 */
#include <gtest/gtest.h>

#include <QVariantMap>

#include "shell/kit/rows_model.h"

using namespace tv;

namespace {

// The "hidden" key is in each row but is not declared as a role, yet rows() must still return it.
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

TEST(RowsModel, RolesReadTheirKeyOfEachRowAndNothingElse)
{
    RowsModel model({"title", "badge"});
    model.setRows(rowsOf({"Monthly", "Yearly"}));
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

// A reset makes a view build its delegates again, so setting an equal list must send none.
TEST(RowsModel, OnlyAChangedListResetsTheDelegates)
{
    RowsModel model({"title"});
    Counts seen;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
    QObject::connect(&model, &RowsModel::countChanged, [&] { ++seen.counts; });
    struct Step {
        QVariantList rows;
        int resets, counts;
    };
    // Changing Yearly to Annual resets once more, from 1 to 2, but the length stays 2 and
    // countChanged is not sent.
    const Step steps[] = {
        {rowsOf({"Monthly", "Yearly"}), 1, 1},
        {rowsOf({"Monthly", "Yearly"}), 1, 1}, // the same list again: delegates stay
        {rowsOf({"Monthly", "Annual"}), 2, 1}, // same length: no count change
        {rowsOf({}), 3, 2},
    };
    for (const Step &step : steps) {
        model.setRows(step.rows);
        EXPECT_EQ(seen.resets, step.resets);
        EXPECT_EQ(seen.counts, step.counts);
        EXPECT_EQ(model.rows(), step.rows);
    }
}
