#pragma once
// Navigation by paths: the route table's shape, the enter guard that sends signed-out users to
// the sign-in screen, and the one process-wide router. The router keeps the page stack as data and
// tells its view (RouterView.qml) what to show; the view only animates and builds pages.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace tv {

enum class RouteTransition { fade, slide, none };
QString toString(RouteTransition transition);

// Page animations: the entering page's own; the page underneath stays still.
inline constexpr int kRouteTransitionMs = 300;

struct RouteEntry {
    QString path;
    QString name;
    QString screen;      // QML file of the page
    QString screenClass; // the screen's class, also the page's objectName
    QString titleKey;    // text member of the screen's title
    RouteTransition transition = RouteTransition::fade;
    int tabIndex = -1;  // >= 0: a tab of the shell
    QString redirectTo; // non-empty: no page, the router goes there instead
    bool inShell() const { return tabIndex >= 0; }
    bool operator==(const RouteEntry &) const = default;
};

// The route of the router's (AppRouter::setRoutes) at `path`, or null.
const RouteEntry *findRoute(const QString &path);
// Paths the guard lets through without a signed-in user.
const QStringList &openRoutePaths();

struct RouterLocation {
    QString path; // without the query
    QUrlQuery query;
    QString uri() const;
    QString queryValue(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }
    static RouterLocation parse(const QString &location);
};

// The screen arguments a location gives: fromPurchase for "/register", showLoginGuide for
// "/profile" (each true only for the exact query value).
QVariantMap screenArgumentsFor(const RouterLocation &location);

class AppRouter;
struct PushResult; // the value a pushed page is popped with

struct GuardDecision {
    bool allowed = true;
    std::function<void()> afterRefusal; // runs once the navigation was refused
};

// Open paths pass; otherwise a signed-in account holder above the navigator is needed, else
// the navigation is refused and the router goes to "/login".
GuardDecision appRouteGuard(QObject *navigatorContext, const RouterLocation &current, const RouterLocation &next,
                            AppRouter &router);

// The root navigator's key: its current view context, none until the navigator is built.
class RootNavigatorKey {
public:
    static QQuickItem *currentContext();
    static void setCurrentContext(QQuickItem *navigator);
};

class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString location READ locationUri NOTIFY locationChanged)
    Q_PROPERTY(QString path READ path NOTIFY locationChanged)
    Q_PROPERTY(int depth READ depth NOTIFY locationChanged)
    Q_PROPERTY(int transitionMs READ transitionMs CONSTANT)

public:
    struct Page {
        int key = 0;
        const RouteEntry *route = nullptr;
        RouterLocation location;
        std::shared_ptr<PushResult> result; // set for pushed pages
    };

    // The process-wide router (appRouter); its first location is "/".
    static AppRouter &instance();
    static AppRouter *create(QQmlEngine *, QJSEngine *);
    // Tests: back to a router that has not navigated yet, without a view or routes.
    static void resetForTests();

    // The pages' routes. The composition root sets them, as only it may name every feature's
    // page, before the first navigation. Setting other routes drops the pages on the stack (they
    // point into the old ones); setting the same again changes nothing.
    void setRoutes(std::vector<RouteEntry> routes);
    const std::vector<RouteEntry> &routes() const { return m_routes; }

    QString locationUri() const { return m_location.uri(); }
    const RouterLocation &location() const { return m_location; }
    QString path() const { return m_location.path; }
    int depth() const { return int(m_stack.size()); }
    int transitionMs() const { return kRouteTransitionMs; }
    const std::vector<Page> &stack() const { return m_stack; }
    // True while a page of the route at `path` is on the stack (a screen still shown to the user).
    bool hasPage(const QString &path) const;
    bool hasStarted() const { return m_started; }

    // Replaces the whole stack with the location (after the guard and any redirect). False when
    // the guard refused it or no route has that path.
    Q_INVOKABLE bool go(const QString &location);
    // Puts the location's page on top; completes with the value it is popped with (null when
    // it is dropped by a later go, or refused).
    QCoro::Task<QVariant> push(QString location);
    // Pops the top page with a value; false when only one page is left.
    Q_INVOKABLE bool pop(const QVariant &result = QVariant());

    // The view: it registers as the root navigator and asks for the present page (the first
    // navigation, to "/", runs then).
    Q_INVOKABLE void attachView(QQuickItem *navigator);
    Q_INVOKABLE void detachView(QQuickItem *navigator);
    // What the view needs to build a page.
    static QVariantMap describe(const Page &page);
    Q_INVOKABLE QVariantMap currentPage() const;

signals:
    void locationChanged();
    // operation: "replace" (go), "tab" (go between two tabs of the shell), "push", "pop",
    // "restore" (a new view takes over the present stack, without animation).
    void navigated(const QVariantMap &page, const QString &operation);

private:
    AppRouter() = default;
    // Guard and redirects; the route to show, or null when refused.
    const RouteEntry *admit(RouterLocation &next);
    void setLocation(const RouterLocation &location);
    void dropPushed(std::vector<Page> &pages);

    std::vector<RouteEntry> m_routes;
    RouterLocation m_location{QStringLiteral("/"), {}};
    std::vector<Page> m_stack;
    int m_nextKey = 1;
    bool m_started = false;
    int m_redirectDepth = 0;
    QPointer<QQuickItem> m_view;
};

// The process-wide router.
inline AppRouter &appRouter() { return AppRouter::instance(); }

} // namespace tv
