// QML bindings read the current texts through the Localization singleton and follow a change
// of language at once.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>

#include <gtest/gtest.h>

#include "l10n/localization_scope.h"
#include "testkit/process_state.h"

// Declared by hand at global scope, outside namespace tv, because SetUp() calls it directly.
extern void qml_register_types_Tarnvale();

namespace tv {
namespace {

// Every test gets its own engine, but the Localization object is shared by the process. Its state
// is therefore reset before and after each test, so a language set in one can't reach the next.
class L10nQml : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp() runs once per test while the type registration belongs to the whole process, so
        // a static flag lets it happen only the first time.
        static bool registered = false;
        if (!registered) {
            qml_register_types_Tarnvale();
            registered = true;
        }
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        test::resetProcessState();
    }
    void TearDown() override { test::resetProcessState(); }

    // Builds an object from inline QML and hands it to the caller, who must delete it. On a QML
    // error the test is marked failed with the component's message and null comes back, so callers
    // assert on the pointer before using it.
    QObject *create(const QByteArray &body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Tarnvale\n" + body, QUrl(QStringLiteral("qrc:/l10n-test/Inline.qml")));
        QObject *o = component.create();
        EXPECT_NE(o, nullptr) << component.errorString().toStdString();
        return o;
    }

    // As a fixture member it outlives the objects held inside a test body, which are deleted
    // before their engine.
    QQmlEngine engine;
};

TEST_F(L10nQml, BindingsFollowTheLanguage)
{
    QScopedPointer<QObject> o(create(R"(QtObject {
        property string plain: Localization.texts.logout
        property string withValue: Localization.texts.hoursRemaining(3)
        property string counted: Localization.texts.serversAvailable(1)
        property string locale: Localization.localeName
        property var scope: Localization
    })"));
    ASSERT_TRUE(o);
    // Shows that the QML singleton and the C++ instance are one object; the change made from C++
    // below relies on that.
    EXPECT_EQ(o->property("scope").value<QObject *>(), Localization::instance());
    EXPECT_EQ(o->property("plain").toString(), QStringLiteral("Logout"));
    EXPECT_EQ(o->property("withValue").toString(), QStringLiteral("3h remaining"));
    EXPECT_EQ(o->property("counted").toString(), QStringLiteral("1 server available"));

    // No event loop runs between this call and the checks, so the bindings have to update within
    // it. That includes the ones that call a method with an argument: they read texts, and its
    // change makes them run again.
    Localization::instance()->setLocaleCode(QStringLiteral("zh_SG"));
    EXPECT_EQ(o->property("plain").toString(), QStringLiteral("退出登录"));
    EXPECT_EQ(o->property("withValue").toString(), QStringLiteral("剩余3小时"));
    EXPECT_EQ(o->property("counted").toString(), QStringLiteral("1个可用服务器"));
    EXPECT_EQ(o->property("locale").toString(), QStringLiteral("zh_SG"));
}

TEST_F(L10nQml, LocaleCanBeChosenFromQml)
{
    QScopedPointer<QObject> o(create(R"(QtObject {
        property string label: Localization.texts.themeLight
        function choose(code) { Localization.locale = code }
    })"));
    ASSERT_TRUE(o);
    // Parameters of a QML function are passed as QVariant, so the string is wrapped in one. The
    // region in de_AT is dropped and the German texts are shown.
    QMetaObject::invokeMethod(o.data(), "choose", Q_ARG(QVariant, QStringLiteral("de_AT")));
    EXPECT_EQ(o->property("label").toString(), QStringLiteral("Hell"));
    EXPECT_EQ(Localization::instance()->localeName(), QStringLiteral("de"));
}

} // namespace
} // namespace tv
