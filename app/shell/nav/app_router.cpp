/*
 * Resolves paths to routes, changes the page stack and signals the view what to draw. go() and
 * push() pass their location through admit(), which finds the route, runs the guard and follows
 * redirects. Stack entries point into m_routes, so replacing the table empties the stack. A pushed
 * page shares a result with the coroutine waiting in push(): pop() completes it with a value,
 * dropPushed() with null. In go() and pop() this comes last, so resumed code sees the new stack
 * and location.
 */
#include "shell/nav/app_router.h"

#include <algorithm>
#include <memory>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "core/async.h"
#include "core/log.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"

namespace tv {

// Held by both the stack entry and the waiting coroutine, so it outlives the page's removal from
// the stack.
struct PushResult {
    Completion<QVariant> done;
};

namespace {

QPointer<QQuickItem> &navigatorContext()
{
    static QPointer<QQuickItem> context;
    return context;
}

AppRouter *&routerInstance()
{
    static AppRouter *router = nullptr;
    return router;
}

// Eight redirects in a row still resolve and a ninth gives up, which ends a cycle such as "/a" to
// "/b" to "/a".
constexpr int kMaxRedirects = 8;

} // namespace

QString toString(RouteTransition transition)
{
    switch (transition) {
    case RouteTransition::fade:
        return QStringLiteral("fade");
    case RouteTransition::slide:
        return QStringLiteral("slide");
    case RouteTransition::none:
        break;
    }
    return QStringLiteral("none");
}

// Matches the whole path exactly. The pointer leads into the router's own table and is valid only
// until setRoutes() replaces it.
const RouteEntry *findRoute(const QString &path)
{
    for (const RouteEntry &r : appRouter().routes()) {
        if (r.path == path)
            return &r;
    }
    return nullptr;
}

const QStringList &openRoutePaths()
{
    static const QStringList paths{"/", "/login", "/register", "/about", "/dashboard", "/shop", "/profile"};
    return paths;
}

QString RouterLocation::uri() const
{
    const QString q = query.toString(QUrl::FullyEncoded);
    return q.isEmpty() ? path : path + QLatin1Char('?') + q;
}

RouterLocation RouterLocation::parse(const QString &location)
{
    // A missing leading slash is added, so "shop?x=1" gives the path "/shop" and the query "x=1".
    const QUrl url(location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location);
    RouterLocation out;
    out.path = url.path(QUrl::FullyDecoded);
    if (out.path.isEmpty())
        out.path = QStringLiteral("/");
    out.query = QUrlQuery(url);
    return out;
}

QVariantMap screenArgumentsFor(const RouterLocation &location)
{
    // The key is present with false when the query doesn't match: "/register?from=purchase" gives
    // true, "/register" gives false, and other paths give an empty map.
    QVariantMap args;
    if (location.path == QLatin1String("/register"))
        args.insert(QStringLiteral("fromPurchase"), location.queryValue(QStringLiteral("from")) == QLatin1String("purchase"));
    if (location.path == QLatin1String("/profile"))
        args.insert(QStringLiteral("showLoginGuide"),
                    location.queryValue(QStringLiteral("showLoginGuide")) == QLatin1String("true"));
    return args;
}

GuardDecision appRouteGuard(QObject *navigatorContext, const RouterLocation &, const RouterLocation &next, AppRouter &router)
{
    if (openRoutePaths().contains(next.path))
        return {};
    // Going to "/login" from a refusal can't be refused in turn, because that path is in
    // openRoutePaths(). The weak pointer lets the callback outlive the router.
    const auto toLogin = [r = QPointer<AppRouter>(&router)] {
        if (r)
            r->go(QStringLiteral("/login"));
    };
    QObject *holder = lookupApiProvider(navigatorContext);
    // Without a holder the user counts as signed out, for example before a navigator is attached.
    if (holder && holder->property("isAuthenticated").toBool())
        return {};
    return {false, toLogin};
}

bool AppRouter::hasPage(const QString &path) const
{
    // Looks through the whole stack, so a page covered by a pushed one still counts.
    return std::any_of(m_stack.begin(), m_stack.end(), [&](const Page &page) { return page.route && page.route->path == path; });
}

QQuickItem *RootNavigatorKey::currentContext() { return navigatorContext().data(); }

void RootNavigatorKey::setCurrentContext(QQuickItem *navigator)
{
    navigatorContext() = navigator;
    // Banners without a context of their own show over the root navigator.
    QevMessenger::setRootContext(navigator);
}

AppRouter &AppRouter::instance()
{
    if (!routerInstance()) {
        routerInstance() = new AppRouter;
        // The QML engine takes ownership of an object that create() returns unless told otherwise,
        // and would delete the router along with itself.
        QQmlEngine::setObjectOwnership(routerInstance(), QQmlEngine::CppOwnership);
    }
    return *routerInstance();
}

AppRouter *AppRouter::create(QQmlEngine *, QJSEngine *) { return &instance(); }

void AppRouter::resetForTests()
{
    AppRouter &r = instance();
    std::vector<Page> old = std::move(r.m_stack);
    r.m_stack.clear();
    r.dropPushed(old);
    r.m_routes.clear();
    r.m_location = RouterLocation{QStringLiteral("/"), {}};
    r.m_started = false;
    r.m_view = nullptr;
    RootNavigatorKey::setCurrentContext(nullptr);
}

void AppRouter::setRoutes(std::vector<RouteEntry> routes)
{
    if (routes == m_routes)
        return;
    // The pages leave the stack before the table changes, as their route pointers lead into it.
    // Pushes still waiting are completed last, with null.
    std::vector<Page> old = std::move(m_stack);
    m_stack.clear();
    m_routes = std::move(routes);
    dropPushed(old);
}

// `next` is rewritten at each redirect, so the caller stores the final location and not the one
// asked for. The guard runs again on every hop, which means a redirecting path must itself be
// allowed.
const RouteEntry *AppRouter::admit(RouterLocation &next)
{
    for (int hops = 0; hops <= kMaxRedirects; ++hops) {
        const RouteEntry *route = findRoute(next.path);
        if (!route) {
            devLog(lcShell(), QStringLiteral("[Router] no route for ") + next.uri());
            return nullptr;
        }
        const GuardDecision decision = appRouteGuard(RootNavigatorKey::currentContext(), m_location, next, *this);
        if (!decision.allowed) {
            // Runs before the outer call returns: go() to a closed path can answer false while the
            // stack already holds "/login".
            if (decision.afterRefusal)
                decision.afterRefusal();
            return nullptr;
        }
        if (route->redirectTo.isEmpty())
            return route;
        next = RouterLocation::parse(route->redirectTo);
    }
    devLog(lcShell(), QStringLiteral("[Router] too many redirects at ") + next.uri());
    return nullptr;
}

void AppRouter::setLocation(const RouterLocation &location)
{
    m_location = location;
    emit locationChanged();
}

void AppRouter::dropPushed(std::vector<Page> &pages)
{
    for (Page &p : pages) {
        if (p.result)
            p.result->done.complete(QVariant());
    }
}

bool AppRouter::go(const QString &location)
{
    m_started = true;
    RouterLocation next = RouterLocation::parse(location);
    const RouteEntry *route = admit(next);
    if (!route)
        return false;
    // Between two tabs the shell stays and only its page changes, without a transition.
    const bool tab = m_stack.size() == 1 && m_stack.front().route->inShell() && route->inShell();
    // The tab test above has to read the old stack, so the pages are moved out only after it. They
    // are kept in `old` until the view knows the new page.
    std::vector<Page> old = std::move(m_stack);
    m_stack.clear();
    m_stack.push_back(Page{m_nextKey++, route, next, nullptr});
    setLocation(next);
    emit navigated(describe(m_stack.back()), tab ? QStringLiteral("tab") : QStringLiteral("replace"));
    dropPushed(old);
    return true;
}

// Takes the location by value because a coroutine may outlive its caller's string. The task runs
// at once up to its first wait, so the page is on the stack when push() returns, even before the
// caller awaits it.
QCoro::Task<QVariant> AppRouter::push(QString location)
{
    m_started = true;
    RouterLocation next = RouterLocation::parse(location);
    const RouteEntry *route = admit(next);
    if (!route)
        co_return QVariant();
    // Created only once the route is admitted; a refused push ends above with null and leaves
    // nothing to complete.
    auto result = std::make_shared<PushResult>();
    m_stack.push_back(Page{m_nextKey++, route, next, result});
    setLocation(next);
    emit navigated(describe(m_stack.back()), QStringLiteral("push"));
    auto wait = result->done.wait();
    co_return co_await wait;
}

bool AppRouter::pop(const QVariant &result)
{
    // The last page stays, so a pop can't leave the view without one.
    if (m_stack.size() < 2)
        return false;
    Page top = std::move(m_stack.back());
    m_stack.pop_back();
    setLocation(m_stack.back().location);
    // Describes the page that was removed, while the location already names the one below it.
    QVariantMap page = describe(top);
    emit navigated(page, QStringLiteral("pop"));
    if (top.result)
        top.result->done.complete(result);
    return true;
}

namespace {

// Asks the navigator to make what waits for its first frame, once that frame is out. Queued:
// the render loop may swap on its own thread.
void afterFirstFrame(QQuickItem *navigator)
{
    // An item without a window has no frame to wait for, so the first step is to wait for a window
    // and then start over with it.
    QQuickWindow *window = navigator->window();
    if (!window) {
        // The connection is known only after connect() returns, so the lambda reaches it through
        // this shared holder to disconnect itself.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(navigator, &QQuickItem::windowChanged, navigator, [navigator, once](QQuickWindow *w) {
            if (!w)
                return;
            QObject::disconnect(*once);
            afterFirstFrame(navigator);
        });
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(
        window, &QQuickWindow::frameSwapped, navigator,
        [navigator, once] {
            // Disconnected before the call, since frameSwapped is emitted for every frame and this
            // should follow the first alone.
            QObject::disconnect(*once);
            QMetaObject::invokeMethod(navigator, "afterFirstFrame");
        },
        Qt::QueuedConnection);
}

} // namespace

void AppRouter::attachView(QQuickItem *navigator)
{
    m_view = navigator;
    RootNavigatorKey::setCurrentContext(navigator);
    // The method is called by name later, so a navigator that doesn't declare it is left out here.
    if (navigator->metaObject()->indexOfMethod("afterFirstFrame()") >= 0)
        afterFirstFrame(navigator);
    if (m_stack.empty()) {
        // The first navigation goes through the guard like every other.
        go(m_location.uri());
        return;
    }
    // Sent from the bottom page to the top, so a new view can rebuild the stack in order.
    for (const Page &p : m_stack)
        emit navigated(describe(p), QStringLiteral("restore"));
}

void AppRouter::detachView(QQuickItem *navigator)
{
    // A navigator that is no longer the current view is ignored, so detaching it late doesn't
    // unhook its successor.
    if (m_view != navigator)
        return;
    m_view = nullptr;
    if (RootNavigatorKey::currentContext() == navigator)
        RootNavigatorKey::setCurrentContext(nullptr);
}

QVariantMap AppRouter::describe(const Page &page)
{
    // The page must have a route. Screen and title come from that route, while key, location and
    // arguments belong to the page, so two pages of one route can be told apart.
    const RouteEntry &r = *page.route;
    return QVariantMap{
        {QStringLiteral("key"), page.key},
        {QStringLiteral("path"), r.path},
        {QStringLiteral("location"), page.location.uri()},
        {QStringLiteral("name"), r.name},
        {QStringLiteral("screen"), r.screen},
        {QStringLiteral("screenClass"), r.screenClass},
        {QStringLiteral("titleKey"), r.titleKey},
        {QStringLiteral("transition"), toString(r.transition)},
        {QStringLiteral("tabIndex"), r.tabIndex},
        {QStringLiteral("arguments"), screenArgumentsFor(page.location)},
    };
}

QVariantMap AppRouter::currentPage() const { return m_stack.empty() ? QVariantMap() : describe(m_stack.back()); }

} // namespace tv
