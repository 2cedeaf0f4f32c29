#pragma once
// The App's entry point, run by the host once its window and engine are set up.
#include <QCoroTask>
#include <QVariantMap>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace tv {

// What the host lends the App: its QML engine and the window the root view goes into.
struct AppHost {
    QQmlEngine *engine = nullptr;
    QQuickWindow *window = nullptr;
};

// Runs the App's start-up and ends by handing the root view to the host's window.
QCoro::Task<void> appMain(AppHost host);

// Makes the root view from a QML file of the App's module (with these initial properties) and
// puts it into the window, filling it. Returns the item, or nullptr (logged) when the view
// cannot be built.
QQuickItem *runApp(const AppHost &host, const QString &viewFile, const QVariantMap &initial = {});

// The root view of the running App (made by appMain); null before and in tests that make their
// own.
class AppRoot;
AppRoot *currentAppRoot();

} // namespace tv
