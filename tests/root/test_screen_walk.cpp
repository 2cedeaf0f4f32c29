// One walk over every screen: each route of the router's own table and each dialog, sheet and page
// state of the list below, filled by the fake backend's member account, in left-to-right and in
// Arabic at both window sizes. On each: no two visible controls overlap; no visible text is cut,
// drawn outside its box or under another item unless elided on purpose; Tab reaches every enabled
// control, each shows that it holds the focus and tells a screen reader its name and role (in the
// language shown); a sub-page's back control is reached by Tab and Escape, Alt+Left and a click on
// it leave the page. Every dialog, sheet and page of the QML module is walked: one that no route
// and no stop of the list shows fails the walk until it is listed.
#include <algorithm>
#include <memory>

#include <QAccessible>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include "connection/attempt/connect_wait_dialog.h"
#include "core/distribution.h"
#include "notices/notice_popup_service.h"
#include "root/app_routes.h"
#include "shell/nav/session_prompt.h"
#include "testkit/keyboard.h"
#include "testkit/root_view_fixture.h"

#include "screen_walk_reader.h"
#include "screen_walk_scan.h"

using namespace tv;
using namespace tv::test;
using namespace tv::test::walk;

namespace {

// The pages the composition root gives the router; kept for the run, the walk's cases point into it.
const std::vector<RouteEntry> &walkedRoutes()
{
    static const std::vector<RouteEntry> routes = appRoutes();
    return routes;
}

const RouteEntry *walkedRoute(const QString &path)
{
    const auto found =
        std::find_if(walkedRoutes().begin(), walkedRoutes().end(), [&](const RouteEntry &r) { return r.path == path; });
    return found == walkedRoutes().end() ? nullptr : &*found;
}

// What a route's page holds besides its first view: dialogs, sheets and page states, each opened
// by tapping the named items in turn from the route's page. A stop the list does not name is a
// page of the table, walked as it opens.
// What Escape does there: closes the dialog or sheet, takes the page state back to the page it
// came from, or (on a tab of a sub-page) leaves the page.
enum class Escape { closes, goesBack, leaves };

// What a stop needs before its taps beyond its account's session: the direct packaging, an unread
// notice not yet shown
// (the pop-up nobody asked for), a share bonus on offer, a connect attempt that takes long, or an
// expired session.
enum class Setup { none, directPackaging, unseenNotices, shareBonus, slowConnect, expiredSession };

struct Stop {
    const char *name;
    const char *route;
    std::vector<const char *> taps;
    Escape escape = Escape::closes;
    // The module's component the stop shows (null: a state of the route's own screen).
    const char *view = nullptr;
    const char *token = FakeBackend::kMemberToken;
    Setup setup = Setup::none;
};

// The fixtures' member whose available balance passes the withdrawal minimum, and the administrator.
constexpr const char *kWithdrawingMember = "tok-member-0002";
constexpr const char *kAdmin = "tok-admin-0001";

const std::vector<Stop> &stops()
{
    using E = Escape;
    static const std::vector<Stop> list = {
        {"order-details", "/order", {"orders-card-0"}},
        {"ticket-thread", "/support", {"support-ticket-card-71"}, E::goesBack, "TicketThread"},
        {"ticket-form", "/support", {"support-tab-1"}, E::leaves, "TicketForm"},
        {"referral-levels", "/referral", {"referral-tab-1"}, E::leaves, "ReferralLevelsTab"},
        {"referral-downline", "/referral", {"referral-tab-2"}, E::leaves, "ReferralDownlineTab"},
        {"referral-earnings", "/referral", {"referral-tab-3"}, E::leaves, "ReferralEarningsTab"},
        {"device-details", "/device", {"devices-card-0"}},
        {"wallet-transaction", "/wallet", {"wallet-transaction-0"}, E::closes, "WalletTransactionDetail"},
        {"logout-dialog", "/profile", {"profile-logout-entry"}, E::closes, "AppModalDialog"},
        {"language-picker", "/profile", {"profile-language-row"}, E::closes, "AppDialogSheet"},
        {"rating-dialog", "/profile", {"profile-rate-speed-entry"}, E::closes, "RatingDialog"},
        {"terms-document", "/profile", {"profile-terms-entry"}, E::closes, "AppDialogSheet"},
        {"balance-info", "/wallet", {"wallet-breakdown"}, E::closes, "AppDialogSheet"},
        {"server-picker", "/dashboard", {"dashboard-region-card"}, E::closes, "ServerPicker"},
        // The App Store packaging goes from a plan straight to the checkout; the direct one asks
        // for the quantity first.
        {"checkout", "/shop", {"shop-product-p-year"}, E::closes, "PaymentScreen"},
        {"plan-sheet",
         "/shop",
         {"shop-product-p-year"},
         E::closes,
         "PlanPurchaseSheet",
         FakeBackend::kMemberToken,
         Setup::directPackaging},
        {"guest-purchase", "/shop", {"shop-product-p-year"}, E::closes, "GuestPurchaseDialog", FakeBackend::kGuestToken},
        {"share-bonus-details",
         "/shop",
         {"shop-bonus-section", "shop-bonus-share_bonus"},
         E::closes,
         "ShareBonusDetails",
         FakeBackend::kMemberToken,
         Setup::shareBonus},
        {"share-panel",
         "/shop",
         {"shop-bonus-section", "shop-bonus-share_bonus", "share-bonus-share"},
         E::closes,
         "ReferralSharePanel",
         FakeBackend::kMemberToken,
         Setup::shareBonus},
        {"notice-compose", "/notices", {"notice-compose-button"}, E::closes, "NoticeComposeForm", kAdmin},
        {"withdrawal-sheet", "/wallet", {"wallet-withdraw"}, E::closes, "WithdrawalSheet", kWithdrawingMember},
        {"connect-wait", "/dashboard", {}, E::closes, "ConnectWaitDialog", FakeBackend::kMemberToken, Setup::slowConnect},
        {"relogin-prompt", "/profile", {}, E::closes, "ReLoginPrompt", FakeBackend::kMemberToken, Setup::expiredSession},
        {"notice-popup", "/profile", {}, E::closes, "NoticePopupDialog", FakeBackend::kMemberToken, Setup::unseenNotices},
    };
    return list;
}

// The component a QML file of the module is built on: the type of its root object.
QString rootTypeOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression root(QStringLiteral("^\\s*([A-Za-z_][\\w.]*)\\s*\\{"));
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1String("import ")) || t.startsWith(QLatin1String("pragma "))
            || t.startsWith(QLatin1String("//")))
            continue;
        const QRegularExpressionMatch m = root.match(t);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    return {};
}

// The module's dialogs and sheets (built on a pop-up) and pages (built on the page scaffold, or
// named a screen), by component name. The kit's own bases are what the others are made of.
QStringList moduleViews()
{
    QMap<QString, QString> base; // component -> the type its root is
    for (QDirIterator it(QStringLiteral(":/qt/qml/Tarnvale"), {QStringLiteral("*.qml")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        base.insert(QFileInfo(file).completeBaseName(), rootTypeOf(file));
    }
    const auto builtOn = [&](QString type, const QStringList &roots) {
        for (int depth = 0; depth < 16 && !type.isEmpty(); ++depth) {
            if (roots.contains(type))
                return true;
            type = base.value(type);
        }
        return false;
    };
    static const QStringList kitBases{"AppDialogSheet", "AppModalDialog", "PageScaffold"};
    QStringList views;
    for (auto it = base.cbegin(); it != base.cend(); ++it) {
        const bool popup = builtOn(it.value(), {"Popup", "T.Popup"});
        const bool page = builtOn(it.value(), {"PageScaffold"}) || it.key().endsWith(QLatin1String("Screen"));
        if ((popup || page) && !kitBases.contains(it.key()))
            views << it.key();
    }
    return views;
}

TEST(ScreenWalkList, EveryDialogSheetAndPageOfTheModuleIsWalked)
{
    const QStringList views = moduleViews();
    // The module is there to be read (a resource layout change would make this pass empty).
    ASSERT_TRUE(views.contains("ShopScreen") && views.contains("RatingDialog")) << qPrintable(views.join(' '));
    QStringList walked;
    for (const RouteEntry &r : walkedRoutes())
        walked << QFileInfo(r.screen).completeBaseName();
    for (const Stop &s : stops())
        if (s.view)
            walked << QString::fromLatin1(s.view);
    QStringList missing;
    for (const QString &v : views)
        if (!walked.contains(v))
            missing << v;
    EXPECT_TRUE(missing.isEmpty()) << "views no route and no stop of the walk shows (add a stop that opens each):\n  "
                                   << qPrintable(missing.join("\n  "));
}

enum class Variant { ltrWide, ltrNarrow, rtlWide, rtlNarrow };

// One stop of the walk in one direction and size: a route of the table, or a stop of the list.
struct Target {
    const RouteEntry *route = nullptr;
    const Stop *stop = nullptr;
    Variant variant = Variant::ltrWide;
    QString name() const { return stop ? QString::fromLatin1(stop->name) : route->name; }
};

std::vector<Target> targets()
{
    std::vector<Target> out;
    for (Variant v : {Variant::ltrWide, Variant::ltrNarrow, Variant::rtlWide, Variant::rtlNarrow}) {
        for (const RouteEntry &r : walkedRoutes())
            if (r.redirectTo.isEmpty())
                out.push_back({&r, nullptr, v});
        for (const Stop &s : stops())
            out.push_back({walkedRoute(QString::fromLatin1(s.route)), &s, v});
    }
    return out;
}

void PrintTo(const Target &t, std::ostream *os) { *os << t.name().toStdString(); }

std::string targetName(const ::testing::TestParamInfo<Target> &info)
{
    static const char *variants[] = {"LeftToRightWide", "LeftToRightNarrow", "ArabicWide", "ArabicNarrow"};
    QString name = info.param.name();
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (name.isEmpty())
        name = QStringLiteral("root");
    return name.toStdString() + "_" + variants[int(info.param.variant)];
}

class ScreenWalk : public RootViewTest, public ::testing::WithParamInterface<Target> {
protected:
    Variant variant() const { return GetParam().variant; }
    bool arabic() const { return variant() == Variant::rtlWide || variant() == Variant::rtlNarrow; }
    QSize size() const
    {
        return variant() == Variant::ltrWide || variant() == Variant::rtlWide ? QSize(1440, 900) : QSize(800, 600);
    }
    QString variantName() const
    {
        return QStringLiteral("%1 %2x%3").arg(arabic() ? "ar" : "en").arg(size().width()).arg(size().height());
    }

    void start()
    {
        // Screen readers ask the controls for their names only while accessibility is on.
        QAccessible::setActive(true);
        const Stop *stop = GetParam().stop;
        const char *token = stop ? stop->token : FakeBackend::kMemberToken;
        storeSignedInMember(token);
        noticesAlreadySeen(token);
        if (stop && stop->setup == Setup::directPackaging)
            setDirectDistribution(true);
        if (stop && stop->setup == Setup::shareBonus)
            backend.overrideRoute(
                "GET", "/bonus",
                reply(
                    200,
                    Json{{"code", 0},
                         {"data",
                          Json::array({Json{{"name", "share_bonus"}, {"days", 2}, {"available", true}, {"claimed", false}}})}}));
        if (arabic())
            prefs->setString(prefkeys::appLanguage, QStringLiteral("ar"));
        startService();
        showRoot(size().width(), size().height());
        ASSERT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }, 10000));
        ASSERT_TRUE(activate(window.get()));
        ASSERT_EQ(Localization::instance()->rightToLeft(), arabic());
    }

    // The page the router shows on top, or the open pop-up over it.
    QQuickItem *topPage() const
    {
        QQuickItem *nav = find("root-navigator");
        return nav ? nav->property("topPage").value<QQuickItem *>() : nullptr;
    }
    QQuickItem *openPopup() const
    {
        for (QQuickItem *child : window->contentItem()->childItems())
            if (inherits(child, "QQuickOverlay"))
                for (QQuickItem *p : child->childItems())
                    if (p->isVisible() && inherits(p, "QQuickPopupItem"))
                        return p;
        return nullptr;
    }
    QQuickItem *shown() const
    {
        QQuickItem *popup = openPopup();
        return popup ? popup : topPage();
    }
    Scan scanShown() const
    {
        Scan s;
        QQuickItem *top = shown();
        if (top)
            scan(top, QRectF(0, 0, window->width(), window->height()), 1.0, true, s);
        return s;
    }
    // Lets the page come in, load and finish its entry animations.
    void settlePage()
    {
        settle(1400);
        waitUntil([&] { return !root->apiProvider()->isLoading(); }, 3000);
        settle(300);
    }
    void openRoute(const RouteEntry &r)
    {
        // Sub-pages are pushed over a tab page, as the profile's entries do, so there is a page
        // to go back to.
        appRouter().go(QStringLiteral("/profile"));
        settle(200);
        if (r.inShell() || openRoutePaths().contains(r.path))
            appRouter().go(r.path);
        else
            fireAndForget(appRouter().push(r.path), QStringLiteral("[walk] "));
        // The landing's checklist moves on by itself once the start-up is done (its own tests see
        // that): held open here, before its first frame starts the checks, so it is walked.
        if (QQuickItem *landing = r.path == QLatin1String("/") ? find("landing-state") : nullptr)
            landing->setProperty("startOnFirstFrame", false);
        settlePage();
    }
    // With `byKeyboard`, the control is given the focus as Tab would and Enter opens it; `opener`
    // is then the item that held the focus (null where the target takes no focus: a mouse click).
    bool tap(const char *name, bool byKeyboard = false, QPointer<QQuickItem> *opener = nullptr)
    {
        QQuickItem *target = nullptr;
        settleUntil(
            [&] {
                target = findIn(shown(), name);
                return target && target->isVisible();
            },
            8000);
        if (!target || !target->isVisible())
            return false;
        // Scrolled into view, as a user would before clicking it.
        for (QQuickItem *p = target->parentItem(); p; p = p->parentItem())
            if (inherits(p, "QQuickFlickable")) {
                const qreal y = target->mapToItem(p, QPointF(0, target->height() / 2)).y();
                if (y < 0 || y > p->height()) {
                    const qreal contentY = p->property("contentY").toReal() + y - p->height() / 2;
                    const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                    p->setProperty("contentY", std::clamp<qreal>(contentY, 0, most));
                    settle(100);
                }
            }
        QQuickItem *focusable = byKeyboard ? tabStopIn(target) : nullptr;
        if (opener)
            *opener = focusable;
        if (focusable) {
            focusable->forceActiveFocus(Qt::TabFocusReason);
            settle(50);
            QTest::keyClick(window.get(), Qt::Key_Return);
        } else {
            const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
            QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        }
        settle(900);
        return true;
    }
    // The item itself or the first inside it that Tab stops on.
    static QQuickItem *tabStopIn(QQuickItem *item)
    {
        std::vector<QQuickItem *> queue{item};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            QQuickItem *c = queue[i];
            if (c->isVisible() && c->isEnabled() && c->activeFocusOnTab())
                return c;
            for (QQuickItem *child : c->childItems())
                queue.push_back(child);
        }
        return nullptr;
    }
    QImage crop(const QImage &shot, const QRectF &r) const
    {
        const qreal dpr = shot.devicePixelRatio();
        return shot.copy(
            QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect().adjusted(-3, -3, 3, 3));
    }

    // Tab from where the page starts round the window; what took the focus, and the controls whose
    // look did not change while they held it.
    struct TabWalk {
        QList<QQuickItem *> reached;
        QStringList unmarked;
    };
    TabWalk walkTab(int limit)
    {
        TabWalk walk;
        QImage lastShot;
        QQuickItem *last = nullptr;
        QRectF lastRect;
        QQuickItem *first = nullptr;
        for (int step = 0; step < limit; ++step) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            settle(40);
            QQuickItem *focused = window->activeFocusItem();
            const QImage shot = window->grabWindow();
            if (last && last != focused && !lastShot.isNull()) {
                // The control that had the focus, as it looks now without it.
                const QRectF now = sceneRect(last);
                if (now == lastRect && crop(shot, now) == crop(lastShot, lastRect))
                    walk.unmarked << describe(last);
            }
            if (!focused || focused == window->contentItem() || (first && focused == first))
                break;
            if (!first)
                first = focused;
            if (!walk.reached.contains(focused))
                walk.reached.append(focused);
            last = focused;
            lastRect = sceneRect(focused);
            lastShot = shot;
        }
        return walk;
    }
    // Reached itself, or through the control that takes the keyboard for its action.
    static bool coveredBy(const QQuickItem *control, const QList<QQuickItem *> &reached)
    {
        const auto *proxy = control->property("keyboardProxy").value<QQuickItem *>();
        return std::any_of(reached.begin(), reached.end(),
                           [&](const QQuickItem *f) { return related(control, f) || (proxy && related(proxy, f)); });
    }

    // What a screen reader hears for each control Tab reached: a name and the role of a control,
    // in the language shown. In Arabic a name in Latin letters is a fault unless the screen shows
    // it as it stands (an address, a brand, a code).
    QStringList unnamed(const QList<QQuickItem *> &reached) const
    {
        // A pane is a scrolling region that takes the keyboard.
        static const QList<QAccessible::Role> noControl{QAccessible::NoRole, QAccessible::Client, QAccessible::StaticText,
                                                        QAccessible::Grouping};
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
        static const QRegularExpression arabicLetters(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
        // Every text of what is shown, also scrolled out of view.
        QString shownTexts;
        std::vector<QQuickItem *> queue{shown()};
        for (std::size_t i = 0; i < queue.size() && queue[i]; ++i) {
            if (inherits(queue[i], "QQuickText"))
                shownTexts += queue[i]->property("text").toString() + QLatin1Char('\n');
            for (QQuickItem *child : queue[i]->childItems())
                queue.push_back(child);
        }
        QStringList faults;
        for (QQuickItem *c : reached) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
            const QString name = a ? a->text(QAccessible::Name).trimmed() : QString();
            if (!a || noControl.contains(a->role()))
                faults << "no control role: " + describe(c);
            if (!meaningfulName(name)) {
                faults << "no accessible name: \"" + name + "\" of " + describe(c);
                continue;
            }
            if (arabic() && !name.contains(arabicLetters))
                for (const QString &word : name.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
                    if (word.contains(latin) && !shownTexts.contains(word)) {
                        faults << "accessible name not in Arabic: \"" + name + "\" of " + describe(c);
                        break;
                    }
        }
        return faults;
    }

    // The checks of one stop; `where` names it in the messages.
    void check(const QString &where, bool subPage)
    {
        const Scan s = scanShown();
        QStringList layout = layoutFaults(s);
        // The back control stands where reading starts: at the right in Arabic.
        for (QQuickItem *back : s.backs) {
            const qreal x = sceneRect(back).center().x();
            if (arabic() ? x < window->width() / 2.0 : x > window->width() / 2.0)
                layout << "the back control is not at the start of the reading direction: " + describe(back);
        }
        expectClean("layout", layout);

        const TabWalk walk = walkTab(int(s.allControls.size()) * 2 + 12);
        QStringList unreached;
        for (QQuickItem *c : s.allControls)
            if (c->isVisible() && !coveredBy(c, walk.reached))
                unreached << describe(c);
        QStringList keyboard;
        if (!unreached.isEmpty())
            keyboard << "not reached by Tab:\n  " + unreached.join("\n  ");
        if (!walk.unmarked.isEmpty())
            keyboard << "no visible focus:\n  " + walk.unmarked.join("\n  ");
        if (subPage && !std::any_of(s.backs.begin(), s.backs.end(), [&](QQuickItem *b) { return coveredBy(b, walk.reached); }))
            keyboard << "the back control is not reached by Tab";
        expectClean("keyboard", keyboard);
        QStringList reader = unnamed(walk.reached);
        reader << unnamedDialog(openPopup()) << unheardTexts(s, treeTexts(window.get())) << nestedTwins(window.get());
        expectClean("screen reader", reader);
    }
    void expectClean(const char *what, const QStringList &faults)
    {
        EXPECT_TRUE(faults.isEmpty()) << qPrintable(GetParam().name() + " " + variantName()) << " (" << what << "):\n"
                                      << qPrintable(faults.join('\n'));
    }
    // Opens what a stop needs that no tap gives.
    void open(const Stop &stop)
    {
        switch (stop.setup) {
        case Setup::none:
        case Setup::directPackaging:
        case Setup::shareBonus:
            break;
        case Setup::unseenNotices: {
            // Not yet shown on this machine; then the page's bell looks, as it does at its start.
            for (const QString &key : prefs->keys())
                if (key.startsWith(prefkeys::noticePopupSeenIdsFor(QString())))
                    prefs->remove(key);
            NoticePopupService::resetForTests();
            QQuickItem *bell = findIn(topPage(), "notice-bell-state");
            ASSERT_TRUE(bell) << "no notice bell on the page";
            fireAndForget(NoticePopupService::maybeShowPopup(bell, root->apiProvider()), QStringLiteral("[walk] "));
            break;
        }
        case Setup::slowConnect: {
            const auto yes = [] { return true; };
            connectWait = std::make_shared<ConnectWaitDialog>(ConnectWaitDialog::Hooks{yes, yes, yes});
            connectWait->update(true);
            settleUntil([] { return ConnectWaitDialog::isOpen(); }, int(ConnectWaitDialog::kDelay.count()) + 3000);
            break;
        }
        case Setup::expiredSession:
            fireAndForget(showReLoginPrompt(
                              find("root-navigator"), true, [] {}, [] {}, [] {}),
                          QStringLiteral("[walk] "));
            break;
        }
    }
    // `top` (a page, or a pop-up's frame, whose object is the pop-up) is or holds an instance of
    // the component.
    static bool showsView(QQuickItem *top, const char *view)
    {
        if (!top)
            return false;
        if (top->parent() && isQmlType(top->parent(), view))
            return true;
        std::vector<QQuickItem *> queue{top};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            if (isQmlType(queue[i], view))
                return true;
            for (QQuickItem *child : queue[i]->childItems())
                queue.push_back(child);
        }
        return false;
    }
    void TearDown() override
    {
        connectWait.reset();
        ConnectWaitDialog::resetForTests();
        RootViewTest::TearDown();
        setDirectDistribution(false);
    }
    std::shared_ptr<ConnectWaitDialog> connectWait;

    void savePictureIfAsked(const QString &name)
    {
        static const QStringList pictured = {"order", "support",       "ticket-thread", "referral",
                                             "user",  "logout-dialog", "server-picker"};
        if (arabic() && pictured.contains(name))
            savePicture(name, QStringLiteral("arabic"));
    }
};

TEST_P(ScreenWalk, Walk)
{
    ASSERT_TRUE(GetParam().route) << "no route for the stop";
    start();
    if (HasFatalFailure())
        return;
    const RouteEntry &r = *GetParam().route;
    const Stop *stop = GetParam().stop;
    const QString where = GetParam().name() + " " + variantName();
    openRoute(r);
    ASSERT_EQ(appRouter().path(), r.path) << qPrintable(where) << ": the page did not stay open";
    if (!stop) {
        // Nothing the walk did not open covers the page it checks.
        if (QQuickItem *popup = openPopup()) {
            QQuickItem *title = findIn(popup, "app-dialog-title");
            FAIL() << qPrintable(where)
                   << ": a pop-up covers the page: " << qPrintable(title ? title->property("text").toString() : describe(popup));
        }
        savePictureIfAsked(r.name);
        const bool subPage = !r.inShell() && !openRoutePaths().contains(r.path);
        check(where, subPage);
        if (!subPage)
            return;
        // Out by Escape, by Alt+Left and by a click on the back control, each from a fresh page.
        QStringList left;
        for (const char *way : {"Escape", "Alt+Left", "click"}) {
            openRoute(r);
            const int depth = appRouter().depth();
            if (QString(way) == "Escape") {
                QTest::keyClick(window.get(), Qt::Key_Escape);
            } else if (QString(way) == "Alt+Left") {
                QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
            } else {
                const Scan s = scanShown();
                ASSERT_FALSE(s.backs.isEmpty()) << qPrintable(where) << ": no back control";
                QQuickItem *back = s.backs.first();
                const QPointF centre = back->mapToScene(QPointF(back->width() / 2, back->height() / 2));
                QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
            }
            settle(600);
            if (appRouter().depth() != depth - 1 || appRouter().path() != QLatin1String("/profile"))
                left << QString::fromLatin1(way) + " does not leave the page";
        }
        EXPECT_TRUE(left.isEmpty()) << qPrintable(where) << ":\n" << qPrintable(left.join('\n'));
        return;
    }

    open(*stop);
    // What opens a dialog or sheet is pressed by keyboard: it takes the focus back when it closes.
    QPointer<QQuickItem> openedBy;
    for (std::size_t i = 0; i < stop->taps.size(); ++i) {
        const char *name = stop->taps[i];
        const bool last = i + 1 == stop->taps.size();
        ASSERT_TRUE(tap(name, last && stop->escape == Escape::closes, &openedBy))
            << qPrintable(where) << ": cannot tap " << name << " on " << qPrintable(shown() ? shown()->objectName() : QString());
    }
    if (stop->escape == Escape::closes) {
        ASSERT_TRUE(settleUntil([&] { return openPopup() != nullptr; }, 8000)) << qPrintable(where) << ": nothing opened";
        settle(600);
    }
    if (stop->view)
        ASSERT_TRUE(showsView(shown(), stop->view)) << qPrintable(where) << ": " << stop->view << " is not shown";
    savePictureIfAsked(stop->name);
    check(where, false);
    const int depth = appRouter().depth();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle(600);
    QStringList escape;
    switch (stop->escape) {
    case Escape::closes:
        if (openPopup())
            escape << "Escape does not close it";
        if (appRouter().path() != r.path)
            escape << "Escape closes the page under it";
        if (openedBy && !focusIsIn(window.get(), openedBy)) {
            QQuickItem *focused = window->activeFocusItem();
            escape << "the focus does not go back to " + describe(openedBy) + " that opened it, but to "
                    + (focused ? describe(focused) : QStringLiteral("nothing"));
        }
        break;
    case Escape::goesBack: {
        QQuickItem *first = findIn(shown(), stop->taps.front());
        if (appRouter().path() != r.path || !first || !first->isVisible())
            escape << "Escape does not go back to the page";
        break;
    }
    case Escape::leaves:
        if (appRouter().depth() != depth - 1)
            escape << "Escape does not leave the page";
        break;
    }
    expectClean("Escape", escape);
}

INSTANTIATE_TEST_SUITE_P(Every, ScreenWalk, ::testing::ValuesIn(targets()), targetName);

} // namespace
