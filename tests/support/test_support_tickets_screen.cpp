// The support desk in the root view against the fake backend, as the member: the list and its
// cache, a failed load that keeps both, submissions and their refusals, the thread's refresh on
// the virtual clock, replies, and pictures.
#include <algorithm>

#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "testkit/keyboard.h"
#include "testkit/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "shell/kit/tap_throttle.h"
#include "support/support_tickets_screen.h"

using namespace tv;
using namespace tv::test;

namespace {

class SupportTicketsScreenTest : public RootViewTest {
protected:
    // The member's stored session, the root view on "/support" once its first load is over.
    SupportTicketsScreenState *openSupport(int w = 1440, int h = 900, bool waitForList = true)
    {
        storeSignedInMember();
        startService();
        showRoot(w, h);
        waitUntil([&] { return root->apiProvider()->isAuthenticated(); }, 10000);
        settle(50);
        appRouter().go("/support");
        settle(400);
        state = findIn<SupportTicketsScreenState>(window->contentItem(), "support-state");
        if (state && waitForList)
            waitUntil([&] { return !state->loading(); });
        return state;
    }
    // Leaves the screen and opens it again: a new state object and its first load.
    bool reopenSupport()
    {
        AppRouter::instance().pop();
        settle(400);
        appRouter().go("/support");
        settle(400);
        state = findIn<SupportTicketsScreenState>(window->contentItem(), "support-state");
        return state && waitUntil([&] { return !state->loading(); });
    }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    QString banner() const { return newestBanner(); }
    // The member's ticket in the fake's state.
    Json &backendTicket(std::int64_t id)
    {
        for (Json &t : (*backend.account(FakeBackend::kMemberEmail))["tickets"])
            if (t["id"] == id)
                return t;
        throw std::runtime_error("no such ticket");
    }
    int ticketListRequests() const { return backend.requestCount("GET", "/ticket"); }
    // Virtual time forward in frames, letting the views and the network work in between.
    void advance(Millis by)
    {
        for (Millis done{0}; done < by; done += Millis(100)) {
            clock.advance(Millis(100));
            settle(2);
        }
    }
    void openTicket(std::int64_t id)
    {
        for (std::size_t i = 0; i < state->ticketsJson().size(); ++i)
            if (state->ticketsJson()[i]["id"] == id)
                state->openTicketAt(int(i));
        settle(30);
    }
    // The open thread's bubbles, top to bottom.
    QList<QQuickItem *> bubbles() const
    {
        QList<QQuickItem *> out;
        QQuickItem *messages = find("ticket-thread-messages");
        auto *content = messages ? messages->property("contentItem").value<QQuickItem *>() : nullptr;
        QQuickItem *column = content ? content->childItems().value(0) : nullptr;
        if (!column)
            return out;
        for (QQuickItem *child : column->childItems())
            if (child->isVisible() && child->property("mine").isValid())
                out.append(child);
        std::sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return out;
    }
    // The last bubble, its time line included, lies wholly inside the scrolled view above the composer.
    ::testing::AssertionResult lastBubbleInView(const QString &txt) const
    {
        const QList<QQuickItem *> shown = bubbles();
        QQuickItem *messages = find("ticket-thread-messages");
        if (shown.isEmpty() || !messages)
            return ::testing::AssertionFailure() << "no thread";
        QQuickItem *last = shown.back();
        if (last->property("txt").toString() != txt)
            return ::testing::AssertionFailure() << "the last bubble says " << last->property("txt").toString().toStdString();
        const QRectF at = last->mapRectToItem(messages, QRectF(0, 0, last->width(), last->height()));
        if (at.top() < -0.5 || at.bottom() > messages->height() + 0.5)
            return ::testing::AssertionFailure() << "the last bubble spans " << at.top() << " to " << at.bottom() << " of a view "
                                                 << messages->height() << " high";
        return ::testing::AssertionSuccess();
    }
    SupportTicketsScreenState *state = nullptr;
};

TEST_F(SupportTicketsScreenTest, ListLoadsIntoTheCacheAndAFailedReloadKeepsBoth)
{
    ASSERT_TRUE(openSupport());
    ASSERT_EQ(state->ticketsJson().size(), 2u);
    EXPECT_EQ(state->ticketList()->get(0)["subject"], "Slow in Sydney");
    EXPECT_EQ(state->ticketList()->get(1)["statusLabel"], texts().ticketClosed());
    const auto cached = [&] { return root->localStore()->cachedSupportTickets().value_or(Json()); };
    EXPECT_EQ(cached().size(), 2u);
    EXPECT_TRUE(visible("support-list"));

    // The backend fails: the list and the cache stay, the error shows instead of "no tickets".
    backend.failRoute("GET", "/ticket", 500);
    awaitTask(state->loadTickets());
    EXPECT_EQ(state->ticketsJson().size(), 2u);
    EXPECT_EQ(cached().size(), 2u);
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_EQ(banner(), root->apiProvider()->errorMessage().value_or(QString()));
    EXPECT_TRUE(state->loadError().isEmpty()); // the list still shows
    settle(30);
    EXPECT_TRUE(visible("support-list"));
    EXPECT_FALSE(visible("support-list-empty"));

    // A refusal in the envelope is a failure too, not an empty account.
    backend.failRoute("GET", "/ticket", 200, Json{{"code", 403}, {"message", "Forbidden"}});
    awaitTask(state->loadTickets());
    EXPECT_EQ(state->ticketsJson().size(), 2u);
    EXPECT_EQ(cached().size(), 2u);

    // Once it answers again, an empty list is an empty account.
    backend.clearRoute("GET", "/ticket");
    backend.account(FakeBackend::kMemberEmail)->at("tickets") = Json::array();
    awaitTask(state->loadTickets());
    EXPECT_TRUE(state->ticketsJson().empty());
    EXPECT_TRUE(cached().empty());
    settle(30);
    EXPECT_TRUE(visible("support-list-empty"));
}

TEST_F(SupportTicketsScreenTest, FirstLoadFailureShowsTheCacheOrTheError)
{
    // With a cache from an earlier visit, the failed first load shows it.
    prefs->setString(prefkeys::cachedSupportTickets,
                     QStringLiteral(R"([{"id": 9, "subject": "Kept from before", "status": "open"}])"));
    backend.failRoute("GET", "/ticket", 503);
    ASSERT_TRUE(openSupport());
    ASSERT_TRUE(root->localStore()->cachedSupportTickets());
    ASSERT_EQ(state->ticketsJson().size(), 1u);
    EXPECT_EQ(state->ticketsJson()[0]["subject"], "Kept from before");
    EXPECT_EQ(root->localStore()->cachedSupportTickets()->size(), 1u);
    EXPECT_FALSE(banner().isEmpty());
    // Without one, the error page with a retry, never "no tickets".
    root->localStore()->saveSupportTickets(Json::array());
    ASSERT_TRUE(reopenSupport());
    settle(30);
    EXPECT_TRUE(state->ticketsJson().empty());
    EXPECT_FALSE(state->loadError().isEmpty());
    EXPECT_TRUE(visible("support-list-error"));
    EXPECT_FALSE(visible("support-list-empty"));

    backend.clearRoute("GET", "/ticket");
    awaitTask(state->loadTickets());
    EXPECT_EQ(state->ticketsJson().size(), 2u);
    EXPECT_TRUE(state->loadError().isEmpty());
}

TEST_F(SupportTicketsScreenTest, SubmissionChecksThrottleAndRefusals)
{
    ASSERT_TRUE(openSupport());
    state->setTab(1);
    struct Local {
        const char *subject;
        const char *message;
        QString banner;
    };
    const Local local[] = {
        {"", "Body", texts().fillRequiredFields()},
        {"Valid subject", "   ", texts().fillRequiredFields()},
        {"  Four  ", "Body", texts().subjectTooShort()},
    };
    for (const Local &c : local) {
        SCOPED_TRACE(c.subject);
        TapThrottle::resetForTests();
        state->setSubject(c.subject);
        state->setMessage(c.message);
        awaitTask(state->submitTicket());
        EXPECT_EQ(banner(), c.banner);
    }
    EXPECT_EQ(backend.requestCount("POST", "/ticket"), 0);

    // The backend's refusals, as the screen shows them; the form keeps its text.
    struct Refusal {
        int status;
        const char *message;
        QString banner;
    };
    const Refusal refusals[] = {
        {429, "TooManyRequests: Please wait 3 minutes before creating another ticket", texts().waitBeforeNextMessage(3)},
        {429, "You can only create one ticket per day", texts().oneTicketPerDay()},
        {400, "BadRequest: content: must be at least 10 characters", "must be at least 10 characters"},
        {400, "Something odd", texts().somethingWentWrong()},
    };
    state->setSubject("Fiver");
    state->setMessage("x"); // one character passes the local checks
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        TapThrottle::resetForTests();
        backend.failRoute("POST", "/ticket", r.status, Json{{"code", r.status}, {"message", r.message}});
        awaitTask(state->submitTicket());
        EXPECT_EQ(banner(), r.banner);
        EXPECT_FALSE(state->submitting());
        EXPECT_EQ(state->subject(), "Fiver");
        EXPECT_EQ(state->tab(), 1);
    }
    const int refused = backend.requestCount("POST", "/ticket");
    EXPECT_EQ(refused, 4);

    // Accepted: two taps within a second send one ticket, which goes first in the list.
    backend.clearRoute("POST", "/ticket");
    TapThrottle::resetForTests();
    state->setSubject("  Billing question ");
    state->setMessage(" Charged twice ");
    state->submitTapped();
    state->submitTapped();
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().ticketSubmitted(); })) << qPrintable(banner());
    settle(30);
    EXPECT_EQ(backend.requestCount("POST", "/ticket"), refused + 1);
    const Json sent = backend.lastRequest("/ticket")->json();
    EXPECT_EQ(sent["subject"], "Billing question");
    EXPECT_EQ(sent["content"], "Charged twice"); // exactly as typed, trimmed: no footer added
    ASSERT_EQ(state->ticketsJson().size(), 3u);
    EXPECT_EQ(state->ticketsJson()[0]["subject"], "Billing question");
    EXPECT_EQ(root->localStore()->cachedSupportTickets()->size(), 3u);
    EXPECT_EQ(state->tab(), 0);
    EXPECT_TRUE(state->subject().isEmpty());
    EXPECT_TRUE(state->message().isEmpty());

    // The backend keeps the opening message as the ticket's first response too: the new
    // ticket's thread shows it once.
    openTicket(state->ticketsJson()[0]["id"].get<std::int64_t>());
    ASSERT_EQ(state->threadJson().size(), 1u) << state->threadJson().dump();
    EXPECT_EQ(state->threadJson()[0]["txt"], "Charged twice");
}

// The keyboard acts only on what is shown: a draft's Submit, holding the focus when a click moves
// to "My Tickets", lets the focus go with its tab, so Enter there sends nothing.
TEST_F(SupportTicketsScreenTest, EnterOnTheListDoesNotSendTheHiddenDraft)
{
    ASSERT_TRUE(openSupport());
    ASSERT_TRUE(activate(window.get()));
    const auto click = [&](const char *name) {
        QQuickItem *item = find(name);
        ASSERT_TRUE(item && item->isVisible()) << name;
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle(300);
    };
    click("support-tab-1");
    state->setSubject("A draft subject");
    state->setMessage("A draft message");
    QQuickItem *submit = find("support-submit");
    ASSERT_TRUE(submit);
    submit->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focusIsIn(window.get(), submit));
    click("support-tab-0");
    ASSERT_EQ(state->tab(), 0);
    EXPECT_FALSE(focusIsIn(window.get(), submit));
    const QString before = banner();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(window.get(), key);
        settle(300);
    }
    EXPECT_EQ(backend.requestCount("POST", "/ticket"), 0);
    EXPECT_EQ(banner(), before);
    // Tab starts again from what is shown.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    settle(50);
    QQuickItem *focused = window->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->isVisible()) << qPrintable(focused->objectName());
}

TEST_F(SupportTicketsScreenTest, OpenThreadRefreshesEveryTenSecondsOnTheVirtualClock)
{
    useVirtualTime();
    ASSERT_TRUE(openSupport());
    backendTicket(71)["content"] = "Speeds drop at night.\n\n---\nDevice: ThinkPad X1";
    awaitTask(state->loadTickets());
    openTicket(71);
    ASSERT_TRUE(state->selectedTicket());
    EXPECT_TRUE(state->threadRefreshRunning());
    ASSERT_EQ(state->threadJson().size(), 2u); // own message (also the first response), then the answer
    EXPECT_EQ(state->threadJson()[0]["txt"], "Speeds drop at night.");
    EXPECT_TRUE(root->localStore()->ticketLastSeen().count("71"));
    QSignalSpy scrolled(state, &SupportTicketsScreenState::scrollThreadToEnd);
    QSignalSpy redrawn(state, &SupportTicketsScreenState::threadChanged);

    // Nothing new: the ticks reload the list but neither redraw nor scroll.
    const int before = ticketListRequests();
    advance(Millis(9900));
    EXPECT_EQ(ticketListRequests(), before);
    advance(Millis(200));
    ASSERT_TRUE(waitUntil([&] { return ticketListRequests() == before + 1; }));
    settle(50);
    EXPECT_EQ(redrawn.count(), 0);
    EXPECT_EQ(scrolled.count(), 0);

    // Support answers: the next tick shows it, marks it seen and scrolls.
    backendTicket(71)["responses"].push_back({{"from", "support"}, {"time", "2025-12-31T23:00:00"}, {"txt", "Fixed now."}});
    backendTicket(71)["status"] = "admin_responded";
    advance(Millis(10000));
    ASSERT_TRUE(waitUntil([&] { return state->threadJson().size() == 3u; }));
    EXPECT_EQ(state->threadJson().back()["txt"], "Fixed now.");
    EXPECT_EQ(scrolled.count(), 1);
    EXPECT_EQ((*state->selectedTicket())["status"], "admin_responded");
    EXPECT_EQ(root->localStore()->ticketLastSeen().at("71"), "2025-12-31T23:00:00.000Z");

    // A shorter thread replaces it without scrolling.
    backendTicket(71)["responses"].erase(1);
    advance(Millis(10000));
    ASSERT_TRUE(waitUntil([&] { return state->threadJson().size() == 2u; }));
    EXPECT_EQ(scrolled.count(), 1);

    // A refresh that does not find the ticket changes nothing, not even the list.
    backendTicket(71)["id"] = 171;
    const Json listBefore = state->ticketsJson();
    const int requests = ticketListRequests();
    advance(Millis(10000));
    ASSERT_TRUE(waitUntil([&] { return ticketListRequests() == requests + 1; }));
    settle(50);
    EXPECT_EQ(state->ticketsJson(), listBefore);
    EXPECT_EQ(state->threadJson().size(), 2u);
    backendTicket(171)["id"] = 71;

    // Back stops the timer; opening another ticket starts exactly one.
    state->back();
    EXPECT_FALSE(state->selectedTicket());
    EXPECT_FALSE(state->threadRefreshRunning());
    const int idle = ticketListRequests();
    advance(Millis(20000));
    EXPECT_EQ(ticketListRequests(), idle);
    openTicket(72);
    openTicket(71);
    advance(Millis(10000));
    ASSERT_TRUE(waitUntil([&] { return ticketListRequests() == idle + 1; }));
    settle(100);
    EXPECT_EQ(ticketListRequests(), idle + 1);
}

TEST_F(SupportTicketsScreenTest, RepliesAppendOrExplainTheRefusal)
{
    ASSERT_TRUE(openSupport());
    // A closed ticket, in any letter case, refuses locally.
    backendTicket(72)["status"] = "Closed";
    awaitTask(state->loadTickets());
    openTicket(72);
    state->setReply("Anyone there?");
    awaitTask(state->sendReply());
    EXPECT_EQ(banner(), texts().ticketClosedMessage());
    EXPECT_EQ(backend.requestCount("PUT", "/ticket/72"), 0);
    state->back();

    openTicket(71);
    const std::size_t shown = state->threadJson().size();
    struct Refusal {
        int status;
        Json body;
        QString banner;
    };
    const Refusal refusals[] = {
        {429, Json{{"code", 429}, {"message", "TooManyRequests: wait 2 minutes"}}, texts().waitBeforeNextMessage(2)},
        {400, Json{{"code", 400}, {"message", "Ticket is closed"}}, texts().ticketClosedMessage()},
        {400, Json{{"code", 400}, {"message", "Nope"}}, texts().somethingWentWrong()},
    };
    state->setReply("  Still slow  ");
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.body.dump());
        backend.failRoute("PUT", "/ticket/71", r.status, r.body);
        awaitTask(state->sendReply());
        EXPECT_EQ(banner(), r.banner);
        EXPECT_EQ(state->reply(), "  Still slow  ");
        EXPECT_EQ(state->threadJson().size(), shown);
        EXPECT_FALSE(state->sendingReply());
    }

    backend.clearRoute("PUT", "/ticket/71");
    awaitTask(state->sendReply());
    EXPECT_EQ(backend.lastRequest("/ticket/71")->json()["response"], "Still slow");
    ASSERT_EQ(state->threadJson().size(), shown + 1);
    EXPECT_EQ(state->threadJson().back()["txt"], "Still slow");
    const int last = state->threadList()->count() - 1;
    EXPECT_EQ(state->threadList()->get(last)["timeText"], texts().justNow());
    EXPECT_TRUE(state->threadList()->get(last)["mine"].toBool());
    EXPECT_TRUE(state->reply().isEmpty());
    // The list and the cache carry the reply as a response of the ticket.
    EXPECT_EQ(root->localStore()->cachedSupportTickets()->at(0)["responses"].back()["txt"], "Still slow");
}

// A thread taller than its view opens at its end, and each reply sent shows above the composer,
// also when the composer shrinks back from three lines.
TEST_F(SupportTicketsScreenTest, ALongThreadOpensAtItsEndAndKeepsEachNewReplyInView)
{
    useVirtualTime();
    for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        backend.resetState();
        Json &responses = backendTicket(71)["responses"];
        for (int i = 0; i < 16; ++i)
            responses.push_back({{"from", i % 2 ? "user" : "support"},
                                 {"time", "2024-05-04T10:00:00"},
                                 {"txt", "Message " + std::to_string(i) + " of a long exchange about the Sydney nodes."}});
        const std::string newest = responses.back()["txt"];
        ASSERT_TRUE(openSupport(size.width(), size.height()));
        openTicket(71);
        settle(600);
        EXPECT_TRUE(lastBubbleInView(QString::fromStdString(newest)));

        for (const QString &reply :
             {QStringLiteral("Still slow tonight."), QStringLiteral("Line one.\nLine two.\nLine three.")}) {
            state->setReply(reply);
            settle(50);
            awaitTask(state->sendReply());
            settle(600);
            EXPECT_TRUE(lastBubbleInView(reply));
        }

        root.reset();
        window.reset();
        service.reset();
        AppRouter::resetForTests();
        settle(20);
    }
}

// A bubble is one outline round one fill: rounded but for the lower corner on its own side (the
// user's right, support's left, mirrored in Arabic), with no second layer of its translucent fill.
TEST_F(SupportTicketsScreenTest, EachBubbleHasOneFillAndOneSquareCornerOnItsSide)
{
    Json &tickets = (*backend.account(FakeBackend::kMemberEmail))["tickets"];
    for (const Json &demo : fakeBackendFixtures()["demo_tickets"])
        tickets.push_back(demo);
    AppTheme::instance().setThemeMode("light");
    ASSERT_TRUE(openSupport());
    root->localStore()->setThemeMode(LocalStore::ThemeMode::Light);
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(root->localStore()->setAppLanguage(language));
        openTicket(81);
        settle(600);
        savePicture("ticket-thread", QStringLiteral("corners-%1").arg(language));
        const QImage picture = window->grabWindow();
        const bool mirrored = QString(language) == "ar";
        const QList<QQuickItem *> shown = bubbles();
        ASSERT_EQ(shown.size(), 4);
        for (QQuickItem *bubble : shown) {
            const bool mine = bubble->property("mine").toBool();
            SCOPED_TRACE(mine ? "user" : "support");
            QQuickItem *box = bubble->childItems().value(0);
            ASSERT_TRUE(box);
            const qreal w = box->width();
            const qreal h = box->height();
            const auto colourAt = [&](qreal x, qreal y) {
                const QPointF p = box->mapToScene(QPointF(x, y));
                return picture.pixelColor(int(p.x()), int(p.y()));
            };
            const auto distance = [](const QColor &a, const QColor &b) {
                return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            };
            const bool squareRight = mine != mirrored;
            // Inside the square corner, in the padding: the same fill as the middle of the side.
            const qreal sideX = squareRight ? w - 5 : 5;
            EXPECT_LE(distance(colourAt(sideX, h - 5), colourAt(sideX, h / 2)), 2);
            // Each corner: drawn to its tip when square, the page showing through when rounded.
            for (const bool right : {false, true}) {
                for (const bool lower : {false, true}) {
                    const qreal x = right ? w - 1.5 : 1.5;
                    const qreal y = lower ? h - 1.5 : 1.5;
                    const QColor page = colourAt(right ? w + 3 : -3, y);
                    const int seen = distance(colourAt(x, y), page);
                    if (lower && right == squareRight)
                        EXPECT_GE(seen, 10) << "square corner, right " << right;
                    else
                        EXPECT_LE(seen, 6) << "rounded corner, right " << right << ", lower " << lower;
                }
            }
        }
        state->back();
        settle(100);
    }
    ASSERT_TRUE(root->localStore()->setAppLanguage("en"));
    AppTheme::instance().setThemeMode("system");
}

TEST_F(SupportTicketsScreenTest, Pictures)
{
    for (const char *mode : {"light", "dark"}) {
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            AppTheme::instance().setThemeMode(mode);
            backend.resetState();
            backend.clearKnobs();
            Json &tickets = (*backend.account(FakeBackend::kMemberEmail))["tickets"];
            for (const Json &demo : fakeBackendFixtures()["demo_tickets"])
                tickets.push_back(demo);

            backend.holdRoute("GET", "/ticket");
            ASSERT_TRUE(openSupport(size.width(), size.height(), false));
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            settle(400);
            savePicture("tickets", "loading");
            backend.server().releaseAll();
            ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
            backend.clearKnobs();
            settle(600);
            savePicture("tickets", "list");

            state->setTab(1);
            state->setSubject("Cannot reach Tokyo");
            state->setMessage("Since this morning the Tokyo node times out.");
            settle(100);
            savePicture("tickets", "form");
            state->setTab(0);

            openTicket(81);
            settle(500);
            savePicture("ticket-thread", "messages");
            state->setReply("Thanks, that helps.");
            settle(100);
            savePicture("ticket-thread", "reply");
            state->back();

            backend.account(FakeBackend::kMemberEmail)->at("tickets") = Json::array();
            awaitTask(state->loadTickets());
            settle(300);
            savePicture("tickets", "empty");

            root->localStore()->saveSupportTickets(Json::array());
            backend.failRoute("GET", "/ticket", 503);
            ASSERT_TRUE(reopenSupport());
            settle(300);
            savePicture("tickets", "error");

            root.reset();
            window.reset();
            service.reset();
            AppRouter::resetForTests();
            settle(20);
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
