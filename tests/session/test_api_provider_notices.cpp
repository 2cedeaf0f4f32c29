// Notices, support tickets, rating and legal documents of the holder.
#include "test_api_provider_fixture.h"
#include "session/notices_holder.h"

using namespace tv;
using namespace tv::test;

using ApiProviderNotices = ApiProviderTest;

// Each guard is checked by its answer and by the request count together, because a call that had
// nothing to do may still answer true.
TEST_F(ApiProviderNotices, NoticesLoadAndMarkWithTheirGuards)
{
    // Signed out: emptied without a request.
    EXPECT_FALSE(awaitTask(provider->noticesHolder().loadNotices()));
    EXPECT_EQ(backend.requestCount("/notices"), 0);

    ASSERT_TRUE(loginMember());
    // The login starts a load by itself. The loading flag is also down before that load begins, so
    // the list size is checked as well.
    ASSERT_TRUE(waitUntil(
        [&] { return !provider->noticesHolder().isLoadingNotices() && provider->noticesHolder().notices().size() == 3; }));
    EXPECT_EQ(provider->noticesHolder().unreadNoticeCount(), 2);

    // A load while one runs answers false at once.
    auto running = provider->noticesHolder().loadNotices();
    // This call is awaited first on purpose: the running load has to be in flight still for the
    // refusal to happen. The running one then finishes normally.
    EXPECT_FALSE(awaitTask(provider->noticesHolder().loadNotices()));
    EXPECT_TRUE(awaitTask(std::move(running)));

    // An unknown id answers false, but a notice already read answers true, and neither may add a
    // request to this baseline.
    const int marks = backend.requestCount("POST", "/notices/n-1/read");
    EXPECT_FALSE(awaitTask(provider->noticesHolder().markNoticeRead(QStringLiteral("n-404"))));
    EXPECT_TRUE(awaitTask(provider->noticesHolder().markNoticeRead(QStringLiteral("n-1")))); // already read
    EXPECT_EQ(backend.requestCount("POST", "/notices/n-1/read"), marks);
    // "n-2" is unread, so marking it lowers the count from 2 to 1, where the already read "n-1"
    // left it unchanged.
    EXPECT_TRUE(awaitTask(provider->noticesHolder().markNoticeRead(QStringLiteral("n-2"))));
    EXPECT_EQ(provider->noticesHolder().unreadNoticeCount(), 1);

    // The count and the flag on every notice are both checked, since a count of zero beside unread
    // entries would contradict the list.
    EXPECT_TRUE(awaitTask(provider->noticesHolder().markAllNoticesRead()));
    EXPECT_EQ(provider->noticesHolder().unreadNoticeCount(), 0);
    for (const auto &notice : provider->noticesHolder().notices())
        EXPECT_EQ(notice["is_read"], true);
    const int readAll = backend.requestCount("/notices/read-all");
    EXPECT_TRUE(awaitTask(provider->noticesHolder().markAllNoticesRead())); // nothing unread: no request
    EXPECT_EQ(backend.requestCount("/notices/read-all"), readAll);

    EXPECT_TRUE(awaitTask(provider->noticesHolder().refreshUnreadNoticeCount()));
    EXPECT_EQ(provider->noticesHolder().unreadNoticeCount(), 0);
}

// A member without the admin role is refused before a request is sent. The same account then gets
// the role and is used to probe both ends of the length limits.
TEST_F(ApiProviderNotices, PublishingIsForAdministratorsWithinTheLengthLimits)
{
    ASSERT_TRUE(loginMember());
    EXPECT_FALSE(provider->isAdmin());
    EXPECT_FALSE(
        awaitTask(provider->noticesHolder().publishNotice(QStringLiteral("Hello world"), QStringLiteral("A long enough body"))));
    EXPECT_EQ(backend.requestCount("/admin/notices"), 0);
    awaitTask(provider->logout());

    (*backend.account(QString::fromUtf8(FakeBackend::kMemberEmail)))["user"]["role"] = "admin";
    // The role was changed in the backend's account while signed out, so it reaches the holder
    // through this new sign-in.
    ASSERT_TRUE(loginMember());
    ASSERT_TRUE(provider->isAdmin()); // the user map keeps the server's "role"
    struct Case {
        QString title;
        QString content;
        bool sent;
    };
    // Lengths are taken after trimming: a title needs 5 to 100 characters and a body 10 to 5000. "
    // Four " has 6 characters but only 4 trimmed, so it is refused; left(12) leaves "  Ten
    // chars!", which trims to exactly 10 and passes. The last row sits on both upper limits.
    const Case cases[] = {
        {QStringLiteral(" Four "), QStringLiteral("Body of the notice"), false},
        {QStringLiteral("Title"), QString(5001, QLatin1Char('x')), false},
        {QString(101, QLatin1Char('t')), QStringLiteral("Body of the notice"), false},
        {QStringLiteral(" Fiver "), QStringLiteral("  Ten chars!  ").left(12), true},
        {QString(100, QLatin1Char('t')), QString(5000, QLatin1Char('x')), true},
    };
    // A running total, not a count per case, so a refused notice that was sent anyway shows up at
    // once. It carries on into the second table.
    int published = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.left(10).toStdString());
        EXPECT_EQ(awaitTask(provider->noticesHolder().publishNotice(c.title, c.content)), c.sent);
        published += c.sent ? 1 : 0;
        EXPECT_EQ(backend.requestCount("/admin/notices"), published);
    }
    // The published notices are loaded back.
    EXPECT_EQ(provider->noticesHolder().notices().size(), 3u + published);
    EXPECT_EQ(backend.lastRequest("/admin/notices")->json()["title"], std::string(100, 't'));

    // The limits count characters: one outside the basic plane is one, not two.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    // Counting UTF-16 units would turn every row round: 8 units would pass the minimum of 5, 200
    // would break the limit of 100, 18 would pass the minimum of 10 and 10000 would break the
    // limit of 5000.
    const Case wide[] = {
        {face.repeated(4), QStringLiteral("Body of the notice"), false},  // 4 characters, 8 units
        {face.repeated(100), QStringLiteral("Body of the notice"), true}, // 100 characters, 200 units
        {QStringLiteral("Title"), face.repeated(9), false},               // 9 characters, 18 units
        {QStringLiteral("Title"), face.repeated(5000), true},
    };
    for (const Case &c : wide) {
        SCOPED_TRACE(c.title.size());
        EXPECT_EQ(awaitTask(provider->noticesHolder().publishNotice(c.title, c.content)), c.sent);
        published += c.sent ? 1 : 0;
        EXPECT_EQ(backend.requestCount("/admin/notices"), published);
    }
}

TEST_F(ApiProviderNotices, ANegativeUnreadCountIsNone)
{
    ASSERT_TRUE(loginMember());
    // The load started by the login must be over first, or loadNotices below would answer false at
    // once.
    ASSERT_TRUE(waitUntil([&] { return !provider->noticesHolder().isLoadingNotices(); }));
    Json notices = fakeBackendFixtures()["accounts"][0]["notices"];
    backend.overrideRoute(
        "GET", "/notices",
        reply(200, Json{{"code", 0}, {"message", "ok"}, {"data", {{"notices", notices}, {"unread_count", -3}}}}));
    EXPECT_TRUE(awaitTask(provider->noticesHolder().loadNotices()));
    // The list in the reply still holds two unread notices, so zero shows that the count is taken
    // from "unread_count", with -3 raised to 0, and not from the entries.
    EXPECT_EQ(provider->noticesHolder().unreadNoticeCount(), 0);
}

TEST_F(ApiProviderNotices, TicketsListSubmitAndReply)
{
    ASSERT_TRUE(loginMember());
    const Json tickets = awaitTask(provider->noticesHolder().loadSupportTickets());
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0]["subject"], "Slow in Sydney");

    const Json created =
        awaitTask(provider->noticesHolder().submitSupportTicket(QStringLiteral("Billing"), QStringLiteral("Charged twice")));
    EXPECT_EQ(created["subject"], "Billing");
    // A refusal is the one failure that reaches the caller, with the server's text.
    try {
        // The empty subject and body are refused with an exception. ADD_FAILURE after the call
        // catches the case where it returns quietly.
        awaitTask(provider->noticesHolder().submitSupportTicket(QString(), QString()));
        ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Subject and content are required")) << e.what();
    }

    EXPECT_EQ(awaitTask(provider->noticesHolder().replyToTicket(71, QStringLiteral("Still slow")))["success"], true);
    // The 403 body carries no message, so the reply falls back to its own text. Unlike
    // submitSupportTicket, replyToTicket reports the failure in its result and does not throw.
    backend.failRoute("PUT", "/ticket/71", 403, Json{{"code", 403}});
    const Json refused = awaitTask(provider->noticesHolder().replyToTicket(71, QStringLiteral("Again")));
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["error"], "Failed to reply to ticket");
}

// Signed out, submitting answers false and loading gives an empty optional, both without a
// request.
TEST_F(ApiProviderNotices, RatingNeedsASession)
{
    EXPECT_FALSE(awaitTask(provider->noticesHolder().submitRating(5)));
    EXPECT_FALSE(awaitTask(provider->noticesHolder().loadRating()).has_value());
    EXPECT_EQ(backend.requestCount("/review"), 0);
    ASSERT_TRUE(loginMember());
    EXPECT_TRUE(awaitTask(provider->noticesHolder().submitRating(4)));
    // The optional equals 4 only when it holds a value. The signed-out attempt used 5, so the two
    // ratings cannot be confused.
    EXPECT_EQ(awaitTask(provider->noticesHolder().loadRating()), 4);
}

TEST_F(ApiProviderNotices, LegalSyncIsSingleFlightAndFallsBackToTheStoredCopy)
{
    // Both calls are made before either is awaited, so they overlap; one request must serve both
    // with the same documents.
    auto first = provider->noticesHolder().syncLegalDocuments();
    auto second = provider->noticesHolder().syncLegalDocuments();
    const Json a = awaitTask(std::move(first));
    const Json b = awaitTask(std::move(second));
    EXPECT_EQ(backend.requestCount("/public/legal"), 1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, b);

    // An incomplete document keeps the stored copy.
    Json legal = backend.state()["legal"];
    // A text of nothing but spaces counts as missing, which makes the document incomplete although
    // the reply itself is a success.
    legal["legal"]["privacy_policy"] = "   ";
    backend.overrideRoute("GET", "/public/legal", reply(200, Json{{"code", 0}, {"data", legal}}));
    EXPECT_EQ(awaitTask(provider->noticesHolder().syncLegalDocuments()), a);
    // The returned documents equal the earlier ones, as they would after a good sync of unchanged
    // texts, so the log line is what proves the failure path was taken.
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to sync legal documents: ")));
}
