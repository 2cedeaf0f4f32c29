/*
 * Opens dialogs on an item, waits for them as a caller would, and checks what the wait gives back.
 * collect() starts the wait and stores its outcome in an optional, and findSheet() fetches the
 * open sheet so that a test can look into it and end it. An empty optional means that the wait
 * still runs; a null value in it means that the dialog ended without an answer. The event loop has
 * to spin after each step, for the sheet to appear and for the waiting coroutine to resume. A last
 * test covers clearing a text field.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "kit_test_support.h"
#include "l10n/localization_scope.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/lookups.h"
#include "shell/kit/state_scope.h"
#include "testkit/stand_in_holders.h"

using namespace tv;
using tv::testing::spin;

namespace {

// Runs at once up to the first wait. The callers drop the returned task, but a QCoro coroutine
// goes on without it and writes to out when the dialog ends, so out has to live until then.
QCoro::Task<void> collect(QCoro::Task<QVariant> task, std::optional<QVariant> *out) { *out = co_await std::move(task); }

// Looks at the opener's direct children only, because the sheet is parented to the item that
// opened it. Null means that no sheet is there, which a test below also uses to see that one has
// gone.
QObject *findSheet(QQuickItem *context)
{
    for (QObject *child : context->children())
        if (child->objectName() == "app-dialog-sheet")
            return child;
    return nullptr;
}

class AppDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        tv::testing::prepareEngine(engine);
        window.resize(800, 600);
        QString error;
        root.reset(tv::testing::createItem(engine, R"(
            StateScope {
                width: 800; height: 600
                Item { objectName: "screen" }
            })",
                                           &error));
        ASSERT_TRUE(root) << error.toStdString();
        root->setParentItem(window.contentItem());
        static_cast<StateScope *>(root.get())->setHolder(&holder);
        screen = root->findChild<QQuickItem *>("screen");
    }
    void TearDown() override
    {
        spin();
        // Destroyed here and not left to the members' order: holder is declared last and would
        // otherwise go before the scope that refers to it.
        root.reset();
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *screen = nullptr;
    test::StandInLocalStore holder;
};

TEST_F(AppDialog, ClosingWithAValueFromInsideTheSheet)
{
    QQmlComponent content(&engine);
    content.setData("import QtQuick\nItem { objectName: \"dialog-body\" }", QUrl("qrc:/kit-test/Body.qml"));
    AppDialogOptions options;
    options.title = "Select Language";
    options.content = &content;
    std::optional<QVariant> result;
    collect(showAppDialog(screen, options), &result);
    spin();
    QObject *sheet = findSheet(screen);
    ASSERT_TRUE(sheet);
    // Either will do, since the sheet may still be in its opening transition.
    EXPECT_TRUE(sheet->property("opened").toBool() || sheet->property("visible").toBool());
    auto *body = sheet->findChild<QQuickItem *>("dialog-body");
    ASSERT_TRUE(body);
    // Views inside the sheet find the holders of the view that opened it.
    EXPECT_EQ(lookupLocalStore(body), &holder);

    EXPECT_FALSE(result.has_value());
    // The call is given an item inside the sheet, not the sheet, and has to find the dialog around
    // it.
    EXPECT_TRUE(closeAppDialog(body, QStringLiteral("fr")));
    spin();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toString(), "fr");
}

TEST_F(AppDialog, DismissingGivesNull)
{
    std::optional<QVariant> result;
    collect(showInfoDialog(screen, "About", "Plain text <b>not bold</b>"), &result);
    spin();
    QObject *sheet = findSheet(screen);
    ASSERT_TRUE(sheet);
    auto *close = sheet->findChild<QQuickItem *>("app-dialog-close");
    ASSERT_TRUE(close);
    QMetaObject::invokeMethod(sheet, "close");
    spin();
    ASSERT_TRUE(result.has_value());
    // An invalid QVariant and a valid one holding null both count as no answer.
    EXPECT_FALSE(result->isValid() && !result->isNull());
}

TEST_F(AppDialog, OpenerGoingAwayEndsTheWait)
{
    std::optional<QVariant> result;
    collect(showInfoDialog(screen, "About", "text"), &result);
    spin();
    // Destroys the opener while its dialog is open. The wait must still end, or the caller's
    // coroutine would hang for good.
    root.reset();
    spin();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->isValid() && !result->isNull());
}

TEST_F(AppDialog, CloseButtonSpeaksTheLanguageAndIsNeverBlank)
{
    Localization::instance()->setLocaleCode("de");
    struct Case {
        const char *name;
        bool info;
        QString label;
        QString expected;
    };
    // An empty label falls back to the translated word, here in German, with showInfoDialog and
    // with a bare showAppDialog alike. A label that is given wins over the translation.
    const Case cases[] = {
        {"info dialog", true, QString(), QString::fromUtf8("Schließen")},
        {"dialog without action or label", false, QString(), QString::fromUtf8("Schließen")},
        {"label given", true, QStringLiteral("Got it"), QStringLiteral("Got it")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QVariant> result;
        if (c.info) {
            collect(showInfoDialog(screen, "About", "text", c.label), &result);
        } else {
            AppDialogOptions options;
            options.title = "Notice";
            collect(showAppDialog(screen, options), &result);
        }
        spin();
        QObject *sheet = findSheet(screen);
        ASSERT_TRUE(sheet);
        auto *close = sheet->findChild<QQuickItem *>("app-dialog-close");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->property("label").toString(), c.expected);
        QMetaObject::invokeMethod(sheet, "finish", Q_ARG(QVariant, QVariant()));
        spin();
        EXPECT_TRUE(result.has_value());
        // Carries out the sheet's deferred deletion now, so the next pass cannot find the old
        // sheet in place of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(findSheet(screen));
    }
    // The locale is shared by the whole process, so German must not leak into later tests.
    Localization::resetForTests();
}

TEST(ClearTextField, EmptiesTheFieldAndPutsTheCursorAtTheStart)
{
    QQmlEngine engine;
    QString error;
    std::unique_ptr<QQuickItem> field(
        tv::testing::createItem(engine, "TextField { text: \"hello\"; cursorPosition: 3 }", &error));
    ASSERT_TRUE(field) << error.toStdString();
    field->setProperty("selectionStart", 1);
    clearTextField(field.get());
    EXPECT_EQ(field->property("text").toString(), "");
    EXPECT_EQ(field->property("cursorPosition").toInt(), 0);
    EXPECT_EQ(field->property("selectedText").toString(), "");
}

} // namespace
