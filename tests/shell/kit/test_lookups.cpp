/*
 * Checks how a view finds its state holders by climbing from an item through the StateScope items
 * above it. A holder matches by the members it exposes, not by its class, and must also be able to
 * announce changes; the nearest match wins. The fixture nests six scopes over a leaf, and single
 * tests then swap, empty or destroy holders to see the climb pass on to the next scope. The last
 * test repeats the lookup from QML, with the holders handed in as context properties.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include "kit_test_support.h"
#include "shell/kit/lookups.h"
#include "shell/kit/state_scope.h"
#include "testkit/stand_in_holders.h"

using namespace tv;

namespace {

// Stand-ins exposing the members that the lookups probe.
class FakeQevProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY changed)
public:
    QString status() const { return "STOPPED"; }
    QString statusColor() const { return "#F44336"; }
    QStringList logLines() const { return {}; }
    // Both invokables count their calls, so a test can show that probing looked a method up
    // without running it.
    Q_INVOKABLE void toggle() { ++toggled; }
    Q_INVOKABLE void clearLogs() { ++cleared; }
    int toggled = 0;
    int cleared = 0;
signals:
    void changed();
};

// Has every probed member of a local store but no notifications: not a state holder.
class SilentStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode CONSTANT)
    Q_PROPERTY(bool isDarkMode READ isDarkMode CONSTANT)
public:
    QString themeMode() const { return "light"; }
    bool isDarkMode() const { return false; }
    Q_INVOKABLE void toggleDarkMode() {}
    Q_INVOKABLE void setAppLanguage(const QString &) {}
};

// A local store that lacks setAppLanguage.
class PartialStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY changed)
public:
    QString themeMode() const { return "dark"; }
    bool isDarkMode() const { return true; }
    Q_INVOKABLE void toggleDarkMode() {}
signals:
    void changed();
};

// root scope (store) > scope (api, far) > scope (qev) > scope (api, near) > scope (partial store) > leaf
class Lookups : public ::testing::Test {
protected:
    // The scope named empty is never given a holder, so every climb from the leaf starts at a
    // scope with nothing to offer and has to go past it.
    void SetUp() override
    {
        outer.setHolder(&store);
        farApi.setParentItem(&outer);
        farApi.setHolder(&apiFar);
        qev.setParentItem(&farApi);
        qev.setHolder(&qevProvider);
        nearApi.setParentItem(&qev);
        nearApi.setHolder(&apiNear);
        partial.setParentItem(&nearApi);
        partial.setHolder(&partialStore);
        empty.setParentItem(&partial);
        leaf.setParentItem(&empty);
    }
    // Takes the chain apart from the leaf upwards, so no item is still linked to another when the
    // members are destroyed.
    void TearDown() override
    {
        leaf.setParentItem(nullptr);
        empty.setParentItem(nullptr);
        partial.setParentItem(nullptr);
        nearApi.setParentItem(nullptr);
        qev.setParentItem(nullptr);
        farApi.setParentItem(nullptr);
    }

    // The holders are declared before the scopes because members are destroyed in reverse order:
    // this way each holder outlives the scope that refers to it.
    test::StandInLocalStore store;
    test::StandInAccount apiFar, apiNear;
    FakeQevProvider qevProvider;
    PartialStore partialStore;
    StateScope outer, farApi, qev, nearApi, partial, empty;
    QQuickItem leaf;
};

TEST_F(Lookups, NearestMatchingHolderWins)
{
    // The climb passes the empty scope and the partial store, then stops at the near account; the
    // far one also matches but lies higher up.
    EXPECT_EQ(lookupApiProvider(&leaf), &apiNear);
    EXPECT_EQ(lookupQevProvider(&leaf), &qevProvider);
    // The nearer store lacks a probed member and is skipped.
    EXPECT_EQ(lookupLocalStore(&leaf), &store);
    // From between the two account holders only the far one is above.
    EXPECT_EQ(lookupApiProvider(&qev), &apiFar);
    // Probing never calls a method.
    EXPECT_EQ(qevProvider.toggled + qevProvider.cleared, 0);
}

TEST_F(Lookups, NothingOutsideTheScopes)
{
    QQuickItem outside;
    // An item without a parent has no scope above it, so the climb ends with null; a null starting
    // point gives the same answer.
    EXPECT_EQ(lookupApiProvider(&outside), nullptr);
    EXPECT_EQ(lookupLocalStore(nullptr), nullptr);
    // A scope does not provide to itself, only to what is beneath it.
    EXPECT_EQ(lookupLocalStore(&outer), nullptr);
}

TEST_F(Lookups, NullAndSilentHoldersAreSkipped)
{
    SilentStore silent;
    nearApi.setHolder(&silent);
    partial.setHolder(nullptr);
    // The two checks are separate: the silent store passes the member probe, but its properties
    // are CONSTANT and have no notify signal, so it is not observable and the lookup rejects it.
    EXPECT_TRUE(hasMembers(&silent, localStoreProbes()));
    EXPECT_FALSE(isObservable(&silent));
    // From the leaf the climb meets an empty scope, a null holder, the silent store, then two
    // holders of other kinds, and only matches at the outermost scope.
    EXPECT_EQ(lookupLocalStore(&leaf), &store);
    // The silent store took the place of the near account, so the far one is now the nearest.
    EXPECT_EQ(lookupApiProvider(&leaf), &apiFar);
}

TEST_F(Lookups, HolderThatGoesAwayIsNotReturned)
{
    auto doomed = std::make_unique<test::StandInAccount>();
    partial.setHolder(doomed.get());
    EXPECT_EQ(lookupApiProvider(&leaf), doomed.get());
    // The scope is not told that its holder is destroyed. The lookup must notice this, return no
    // dangling pointer and carry on to the near account.
    doomed.reset();
    EXPECT_EQ(lookupApiProvider(&leaf), &apiNear);
}

TEST(LookupsQml, ScopesNestInQmlAndViewsFindTheirHolders)
{
    QQmlEngine engine;
    FakeQevProvider qev;
    test::StandInLocalStore store;
    // The names must exist before the item is created, because the holder bindings in the QML read
    // them during creation.
    engine.rootContext()->setContextProperty("qevHolder", &qev);
    engine.rootContext()->setContextProperty("storeHolder", &store);
    QString error;
    std::unique_ptr<QQuickItem> root(tv::testing::createItem(engine, R"(
        StateScope {
            holder: storeHolder
            width: 200; height: 100
            StateScope {
                holder: qevHolder
                Item {
                    objectName: "screen"
                    property QtObject qev
                    property QtObject store
                    property QtObject api
                    // After creation, when the scopes above hold their holders.
                    Component.onCompleted: {
                        qev = Kit.lookupQevProvider(this)
                        store = Kit.lookupLocalStore(this)
                        api = Kit.lookupApiProvider(this)
                    }
                }
            }
        })",
                                                             &error));
    ASSERT_TRUE(root) << error.toStdString();
    auto *screen = root->findChild<QQuickItem *>("screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->property("qev").value<QObject *>(), &qev);
    EXPECT_EQ(screen->property("store").value<QObject *>(), &store);
    // Neither scope holds an account, so the lookup gives null instead of some other holder.
    EXPECT_EQ(screen->property("api").value<QObject *>(), nullptr);
    // The screen item sets no size; the 200 comes from the outer scope through the inner one,
    // which sets none either.
    EXPECT_EQ(screen->width(), 200); // scopes pass their size down
}

} // namespace

#include "test_lookups.moc"
