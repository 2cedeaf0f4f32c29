/*
 * Builds the application's root view from a QML file and attaches it to a window the host
 * supplies. appMain begins the startup trace before it calls runApp, which registers the module's
 * types, creates the item, then ties its size and its lifetime to that window.
 */
#include "shell/app_entry.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/log.h"
#include "shell/startup_trace.h"

// Made by the QML module build; registers the module's C++ types.
extern void qml_register_types_Tarnvale();

namespace tv {
namespace {

void registerModuleOnce(QQmlEngine *engine)
{
    // The flag covers only the type registration; the import path is added on each call, because
    // it belongs to the engine passed in.
    static bool registered = false;
    if (!registered) {
        qml_register_types_Tarnvale();
        registered = true;
    }
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// The root view follows the window's size (the content item is only resized once shown).
void fillWindow(QQuickItem *item, QQuickWindow *window)
{
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    QObject::connect(window, &QWindow::widthChanged, item, [item](int w) { item->setWidth(w); });
    QObject::connect(window, &QWindow::heightChanged, item, [item](int h) { item->setHeight(h); });
}

} // namespace

QQuickItem *runApp(const AppHost &host, const QString &viewFile)
{
    registerModuleOnce(host.engine);
    QQmlComponent component(host.engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/") + viewFile));
    QObject *object = component.create();
    auto *item = qobject_cast<QQuickItem *>(object);
    // A failed build and a root that is not an item both end here; deleting a null object does
    // nothing.
    if (!item) {
        devLog(QStringLiteral("[App] cannot build the root view: ") + component.errorString());
        delete object;
        return nullptr;
    }
    // The item has no QObject parent, so C++ ownership keeps the QML engine from collecting it,
    // and the window's destruction deletes it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    QObject::connect(host.window, &QObject::destroyed, item, [item] { item->deleteLater(); });
    fillWindow(item, host.window);
    return item;
}

QCoro::Task<void> appMain(AppHost host)
{
    StartupTrace::begin();
    runApp(host, QStringLiteral("PlaceholderRoot.qml"));
    co_return;
}

} // namespace tv
