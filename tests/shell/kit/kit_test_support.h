#pragma once
// Shared pieces of the kit's tests: a virtual clock installed for a test, and a QML engine
// with the app's module.
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include "core/clock.h"
#include "testkit/warning_catcher.h"

extern void qml_register_types_Tarnvale();

namespace tv::testing {

// Lets queued events (polish, deferred deletes, queued signals) run.
inline void spin(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// Installs a virtual clock for the lifetime of the object.
class VirtualTime {
public:
    VirtualTime() { Clock::setInstance(&clock); }
    ~VirtualTime() { Clock::setInstance(nullptr); }
    void advance(int ms) { clock.advance(Millis(ms)); }
    VirtualClock clock;
};

inline void prepareEngine(QQmlEngine &engine)
{
    static bool registered = false;
    if (!registered) {
        qml_register_types_Tarnvale();
        registered = true;
    }
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// Builds an item from inline QML (importing QtQuick and Tarnvale). Null on error, with the
// error text in `error`.
inline QQuickItem *createItem(QQmlEngine &engine, const QByteArray &body, QString *error = nullptr)
{
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tarnvale\n" + body,
                      QUrl(QStringLiteral("qrc:/kit-test/Inline.qml")));
    QObject *object = component.create();
    if (!object && error)
        *error = component.errorString();
    return qobject_cast<QQuickItem *>(object);
}

// The item named `name` in the visual tree under `root` (delegates and loaded views included).
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

using tv::test::WarningCatcher;

} // namespace tv::testing
