// The referral page in the root view against the fake backend: sections loaded on demand and
// on refresh, the figures shown, the invitation card captured, shared and saved, the share
// panel's outcomes and the share-bonus flag; and pictures.
#include "testkit/root_view_fixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItemGrabResult>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include "testkit/qr_decoders.h"

#include <QPainter>

#include "core/async.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/share_bonus.h"
#include "purchases/shop_screen.h"
#include "referral/referral_links.h"
#include "referral/referral_screen.h"
#include "referral/referral_share_panel.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qr_code.h"
#include "l10n/region/money_format.h"
#include "shell/kit/system_share.h"
#include "shell/kit/tap_throttle.h"

using namespace tv;
using namespace tv::test;

namespace {

// Reads the QR symbol in a picture and returns its text, or a null string when no valid symbol is
// found, so a failed read shows up as a mismatch in the caller's comparison.
QString decodeReferralQr(const QImage &image)
{
    // Grayscale8 stores one byte per pixel, which is the layout ZXing's Lum format expects. The
    // view does not own the pixels, so this image has to stay alive until ReadBarcode returns.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads its rows to a multiple of four bytes, so the row length is passed on its own.
    // Taking the width as the row length would skew the picture for widths such as 301.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    const auto result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true));
    return result.isValid() ? QString::fromStdString(ZXing::TextUtfEncoding::ToUtf8(result.text())) : QString();
}

// Runs the page in the real root view and replaces the two ways out of the app, the system share
// and the URL launcher, with recorders. A test sets the outcome members, acts on the page, and
// then reads the recorded requests, the backend's request counts or the newest banner.
class ReferralScreenTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        // The pending flag lives outside the fixture, so it is cleared both here and in TearDown
        // to keep one test's claim out of the next.
        setShareBonusPending(false);
        setReferralWebsiteBaseForTests(QStringLiteral("https://tarnvale.example"));
        // This points into the fake backend's own data, so a test that edits the member before
        // openReferral changes what the page is served.
        member = backend.account(FakeBackend::kMemberEmail);
        ASSERT_TRUE(member);
        // Five tiers, so a middle tier has a next one.
        backend.state()["rule"]["rule"]["default_commission_rates"] = Json::array({0.2, 0.1, 0.05, 0.02, 0.01});
        // The three lists run in parallel: index i holds the rate, the member count and the
        // revenue for tier i. The test member sits at index 1, so the next tier takes its 20 from
        // index 2, which gives the "3 / 20" text checked below.
        backend.state()["rule"]["rule"]["referral_requirements"] = Json::array({0, 5, 20, 50, 100});
        backend.state()["rule"]["rule"]["revenue_requirements"] = Json::array({0, 100.0, 1000.0, 5000.0, 20000.0});
        // The outcome members are read when a share happens, not when the handler is installed, so
        // a test can change them between two shares. The request is recorded before the throw, so
        // a failed share also appears in shares.
        SystemShare::setHandlerForTests([this](const ShareRequest &r) {
            shares.push_back(r);
            if (shareThrows)
                throw std::runtime_error("no share service");
            return shareOutcome;
        });
        // The first function answers whether an address can be opened, the second stands for
        // opening it. Keeping asked and opened apart lets a test refuse the launch through
        // canLaunch.
        UrlLauncher::setForTests(
            [this](const QUrl &u) {
                asked.push_back(u);
                return canLaunch;
            },
            [this](const QUrl &u) {
                opened.push_back(u);
                return true;
            });
        ASSERT_TRUE(pictures.isValid());
        // Sends saved pictures to the temporary directory instead of the user's own picture
        // folder. The directory is deleted together with the fixture.
        qputenv("XDG_PICTURES_DIR", pictures.path().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("XDG_PICTURES_DIR");
        setShareBonusPending(false);
        RootViewTest::TearDown();
    }
    // The signed-in member on "/referral", once section 0 has loaded.
    ReferralScreenState *openReferral(int w = 1440, int h = 900)
    {
        // Signs in, starts the app and goes to the page. The checks here are EXPECT because ASSERT
        // cannot be used in a function that returns a value, so callers assert the returned
        // pointer. It is null when the page did not appear; a page whose section 0 did not load is
        // reported by the wait itself.
        storeSignedInMember();
        startService();
        showRoot(w, h);
        EXPECT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }));
        // Start-up ends with its own move to the dashboard. Pushing the referral page before that
        // has happened would let the two navigations compete.
        EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }, 15000));
        fireAndForget(appRouter().push("/referral"), "[test] ");
        EXPECT_TRUE(waitUntil([&] {
            // Looked up again on each poll, because the item does not exist until the pushed page
            // has been built.
            state = findIn<ReferralScreenState>(window->contentItem(), "referral-state");
            return state && state->loadedSections().count(0);
        }));
        settle(600); // the page transition and the entry animation
        return state;
    }
    // The item alone, named like the window pictures: <screen>-<state>-<theme>-<window size>.
    void saveItemPicture(const QString &screen, const QString &pictureState, QQuickItem *item)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on to its next picture.
        ASSERT_TRUE(item) << qPrintable(screen);
        AppTheme::instance().finishTransition();
        settle(30);
        // The grab is asynchronous: the call returns at once and the image stays null until a
        // frame has been rendered. The result object must be held for as long as its image is
        // needed.
        const auto grab = item->grabToImage();
        ASSERT_TRUE(grab);
        ASSERT_TRUE(waitUntil([&] { return !grab->image().isNull(); }));
        // The first arg call fills the four text places, the next two fill %5 and %6, for example
        // "referral-card-poster-light-1440x900.png".
        const QString file = QStringLiteral("%1/%2-%3-%4-%5x%6.png")
                                 .arg(screensDir(), screen, pictureState,
                                      AppTheme::instance().isDark() ? QStringLiteral("dark") : QStringLiteral("light"))
                                 .arg(window->width())
                                 .arg(window->height());
        EXPECT_TRUE(grab->image().save(file)) << qPrintable(file);
    }
    int loads(const char *path) const { return backend.requestCount(QString::fromLatin1(path)); }
    // The code and the downline share one path and differ by method, GET for the code and POST for
    // the downline, so the path alone could not tell the two loads apart.
    int codeLoads() const { return backend.requestCount("GET", "/affiliate"); }
    int downlineLoads() const { return backend.requestCount("POST", "/affiliate"); }
    void waitLoaded(int section)
    {
        EXPECT_TRUE(waitUntil([&] { return state->loadedSections().count(section) > 0; })) << section;
    }
    // Opens the share panel over the page; its state.
    ReferralSharePanelState *openPanel(QVariantMap rule)
    {
        // Both are cleared before opening, so that the wait below and a later wait on panelDone
        // see this panel and not the previous one.
        panelState = nullptr;
        panelDone = false;
        // The task ends when the dialog closes, so waiting for it here would block before the test
        // could touch the panel.
        fireAndForget(openPanelTask(std::move(rule)), "[test] ");
        EXPECT_TRUE(waitUntil([&] { return panelState && panelState->live(); }));
        settle(250);
        return panelState.data();
    }
    // The rule is taken by value so that it lives in the coroutine's frame, since the caller's
    // copy may be gone after the first suspension. The callback finds the panel's state as soon as
    // the view exists; panelDone is set after the await, which makes it the sign that the panel
    // has closed.
    QCoro::Task<void> openPanelTask(QVariantMap rule)
    {
        auto shown = showDialogView(state, QStringLiteral("ReferralSharePanel.qml"), {{QStringLiteral("rule"), rule}},
                                    [this](QObject *view) { panelState = view->findChild<ReferralSharePanelState *>(); });
        co_await shown;
        panelDone = true;
    }

    Json *member = nullptr;
    ReferralScreenState *state = nullptr;
    // A guarded pointer, because the panel deletes its state on closing while the fixture lives
    // on. It then reads as null instead of dangling.
    QPointer<ReferralSharePanelState> panelState;
    bool panelDone = false;
    std::vector<ShareRequest> shares;
    ShareOutcome shareOutcome = ShareOutcome::shared;
    bool shareThrows = false;
    std::vector<QUrl> asked, opened;
    bool canLaunch = true;
    QTemporaryDir pictures;
};

} // namespace

TEST_F(ReferralScreenTest, SectionsLoadOnceWhenFirstShownAndAgainAfterARefresh)
{
    ASSERT_TRUE(openReferral());
    EXPECT_EQ(state->code(), QStringLiteral("MARA01"));
    EXPECT_EQ(codeLoads(), 1);
    // The session reuses kept replies for minutes of real time; without that, every load the page
    // starts reaches the backend and the counts below count the page's loads.
    service->timings().fetchReuse = Millis(0);
    // Opening the page on the code section must not fetch the downline ahead of its first showing.
    EXPECT_EQ(downlineLoads(), 0);

    // Levels first loads the rules and the downline, and counts the downline section as loaded.
    state->setCurrentIndex(1);
    waitLoaded(1);
    EXPECT_EQ(downlineLoads(), 1);
    EXPECT_EQ(codeLoads(), 1); // section 0 was already loaded
    state->setCurrentIndex(2);
    settle(100);
    // Section 2 was filled by the load for section 1, so showing it sends no second request.
    EXPECT_EQ(downlineLoads(), 1);

    state->setCurrentIndex(3);
    waitLoaded(3);
    // One load of this section may send several requests, so the count is kept as a baseline
    // instead of being compared with a fixed number.
    const int commissions = loads("/commission");
    EXPECT_GT(commissions, 0);
    state->setCurrentIndex(0);
    state->setCurrentIndex(3);
    // Gives a wrong reload time to reach the backend; without the pause the comparison could pass
    // before the request had arrived.
    settle(100);
    EXPECT_EQ(loads("/commission"), commissions);

    // A refresh reloads only the section shown; the others load at their next showing.
    awaitTask(state->onRefresh());
    EXPECT_GT(loads("/commission"), commissions);
    // The refresh empties the set and puts back the section on show, which is why section 0 has to
    // load again below.
    EXPECT_EQ(state->loadedSections(), std::set<int>{3});
    state->setCurrentIndex(0);
    waitLoaded(0);
    EXPECT_EQ(codeLoads(), 2);
    // The downline stays at one request because neither the refresh nor the return to section 0
    // showed a section that needs it.
    EXPECT_EQ(downlineLoads(), 1);
}

TEST_F(ReferralScreenTest, SignedOutNothingLoadsNorCountsAndNoFiguresStay)
{
    ASSERT_TRUE(openReferral());
    // Fills the earnings and history first, so that the empty figures checked at the end are the
    // result of signing out.
    state->setCurrentIndex(3);
    waitLoaded(3);
    awaitTask(root->apiProvider()->logout(true));
    settle(100);
    ASSERT_FALSE(root->apiProvider()->isAuthenticated());
    awaitTask(state->onRefresh());
    // Taken after the refresh, so the comparison below covers the four direct loadSection calls.
    const int before = codeLoads() + downlineLoads() + loads("/commission");
    // Calls the loader for each section directly, without going through the tabs, so the
    // signed-out check has to sit in the loader itself.
    for (int s = 0; s < 4; ++s)
        awaitTask(state->loadSection(s));
    // A skipped load must not mark its section as loaded, or that section would stay empty after
    // the next sign-in.
    EXPECT_TRUE(state->loadedSections().empty());
    EXPECT_EQ(codeLoads() + downlineLoads() + loads("/commission"), before);
    // The previous account's figures are gone with it.
    EXPECT_EQ(state->earningsText(), formatAudCents(0));
    EXPECT_EQ(state->historyCount(), 0);
    EXPECT_EQ(state->downline()->count(), 0);
    EXPECT_FALSE(state->codeValid());
}

TEST_F(ReferralScreenTest, FiguresOfTheMember)
{
    ASSERT_TRUE(openReferral());
    // Levels and earnings are visited in turn because a section has no figures until it has been
    // shown; the downline arrives with levels.
    state->setCurrentIndex(1);
    waitLoaded(1);
    state->setCurrentIndex(3);
    waitLoaded(3);
    settle(100);
    // code tab: the short link on the first usable domain is the invitation's link
    EXPECT_TRUE(state->codeValid());
    EXPECT_EQ(state->shortLink(), QStringLiteral("https://go.tarnvale.example/14091410/MARA01"));
    EXPECT_EQ(state->websiteLink(), QStringLiteral("https://tarnvale.example/r/MARA01"));
    EXPECT_EQ(state->inviteLink(), state->shortLink());
    // The index counts from zero, so 1 is the second of the five tiers set up in SetUp.
    EXPECT_EQ(state->tierBadge().value("index").toInt(), 1);
    EXPECT_EQ(state->bonusDays(), 7);
    // levels: tier 2 of five shows two distances and the way to Gold
    const QVariantList cards = state->levelCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0].toMap().value("rateText").toString(), QStringLiteral("20%"));
    EXPECT_EQ(cards[0].toMap().value("members").toInt(), 2);
    const QVariantMap next = state->nextTier();
    EXPECT_EQ(next.value("name").toString(), QStringLiteral("Gold"));
    EXPECT_EQ(next.value("members").toMap().value("text").toString(), QStringLiteral("3 / 20"));
    // downline: highest commission first
    const RowListModel &rows = *state->downline();
    ASSERT_EQ(rows.count(), 3);
    // The row with 1000 cents comes first because the list is ordered by commission and not by
    // distance or the backend's order.
    EXPECT_EQ(rows.value(0, "commissionText").toString(), formatAudCents(1000));
    EXPECT_EQ(rows.value(2, "distance").toInt(), 2);
    // earnings: the period changes only what is shown
    const int commissionLoads = loads("/commission");
    EXPECT_EQ(state->earningsText(), formatAudCents(1000));
    // The year takes in more commissions than the starting period, 1500 cents against 1000. The
    // request count further down shows that the sum comes from data already loaded.
    state->setPeriod(QStringLiteral("year"));
    EXPECT_EQ(state->earningsText(), formatAudCents(1500));
    EXPECT_EQ(state->earningsLabel(), Localization::instance()->texts()->totalEarnings());
    EXPECT_EQ(loads("/commission"), commissionLoads);
    EXPECT_EQ(state->historyCount(), 2);
}

// The poster's symbol (dots, rounded eyes, no quiet zone, high correction) at every size the
// card can be laid out and captured at, on the card's white face: both decoders read it.
TEST(ReferralPosterQr, BothDecodersReadTheRoundSymbolAtEverySize)
{
    const QString link = QStringLiteral("https://go.tarnvale.example/14091410/MARA01");
    // The item has no window here: paint is called directly with a painter on an image, so the
    // test covers the drawing code without a running scene.
    QrCodeItem qr;
    qr.setText(link);
    qr.setErrorCorrection(QrCodeItem::High);
    // Without a quiet zone the symbol has no light border of its own. The white margin added in
    // the loop takes that part, as the card's face does.
    qr.setQuietZone(0);
    qr.setRound(true);
    qr.setDarkColor(QColor("#13795B"));
    // Steps of 11 give 71 sizes from 120 to 890, odd and even in turn, so the symbol's modules
    // often fall between whole pixels, where rounding errors in the dots would show.
    for (int side = 120; side <= 900; side += 11) {
        SCOPED_TRACE(side);
        qr.setSize(QSizeF(side, side));
        // Whole-number division: a side of 131 gets a margin of 13 and an image 157 pixels wide.
        const int margin = side / 10; // the face's inset around the block
        QImage image(side + 2 * margin, side + 2 * margin, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is read, since a QImage should not be
            // used while a painter is still active on it.
            QPainter painter(&image);
            painter.translate(margin, margin);
            qr.paint(&painter);
        }
        EXPECT_EQ(decodeQrWithZxing(image), link);
        EXPECT_EQ(decodeQrWithZbar(image), link);
    }
}

TEST_F(ReferralScreenTest, InvitationCardIsSharedAsAnImageWhoseQrHoldsTheLink)
{
    ASSERT_TRUE(openReferral());
    // The tap returns before the card has been captured, so the test waits for the recorded
    // request.
    state->shareInviteCardTapped();
    ASSERT_TRUE(waitUntil([&] { return !shares.empty(); }));
    const ShareRequest &r = shares.front();
    EXPECT_EQ(r.text, state->inviteLink());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(r.files[0].name, QStringLiteral("tarnvale_referral_MARA01.png"));
    QImage image;
    // Decoding the attached bytes shows that they really are a PNG, which the MIME type and the
    // file name alone would not.
    ASSERT_TRUE(image.loadFromData(r.files[0].bytes, "PNG"));
    EXPECT_GT(image.width(), 300);
    EXPECT_EQ(decodeReferralQr(image), QStringLiteral("https://go.tarnvale.example/14091410/MARA01"));
    // A share that went through is left to the system's own sheet, so the page adds no banner.
    EXPECT_TRUE(newestBanner().isEmpty());
}

TEST_F(ReferralScreenTest, SavingTheCardNeedsAccessAndNeverOverwrites)
{
    ASSERT_TRUE(openReferral());
    // Overrides the access check with a refusal. The save must then stop before it touches the
    // disk, which is why even the album folder may not exist afterwards.
    PhotoLibrary::setAccessForTests(false);
    awaitTask(state->saveInviteCardToGallery(state->code()));
    EXPECT_EQ(newestBanner(), Localization::instance()->texts()->permissionDeniedSaveImages());
    EXPECT_FALSE(QDir(pictures.path() + "/Tarnvale").exists());

    // Removes the override, so the two saves below use the real access check.
    PhotoLibrary::setAccessForTests(std::nullopt);
    // Two saves of the same code directly after each other must give two files, so the part of the
    // name after the code has to differ even at this speed.
    awaitTask(state->saveInviteCardToGallery(state->code()));
    awaitTask(state->saveInviteCardToGallery(state->code()));
    EXPECT_EQ(newestBanner(), QStringLiteral("QR code saved to gallery"));
    const QStringList saved = QDir(pictures.path() + "/Tarnvale").entryList({"tarnvale_referral_MARA01_*.png"}, QDir::Files);
    EXPECT_EQ(saved.size(), 2) << qPrintable(saved.join(' '));
    // The saved poster keeps its size and is read by both decoders as it is and as shown.
    ASSERT_FALSE(saved.isEmpty());
    QImage poster;
    ASSERT_TRUE(poster.load(pictures.path() + "/Tarnvale/" + saved.front()));
    EXPECT_EQ(poster.width(), 842);
    const QString link = QStringLiteral("https://go.tarnvale.example/14091410/MARA01");
    EXPECT_EQ(decodeQrWithZxing(poster), link);
    EXPECT_EQ(decodeQrWithZbar(poster), link);
    // As shown on the screen: one image pixel per layout unit.
    const QImage shown = poster.scaled(poster.size() / 3, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A third of 842 pixels is about 281. At that size the dots are small and smoothed, which is a
    // harder read than the full poster.
    EXPECT_EQ(decodeQrWithZxing(shown), link);
    EXPECT_EQ(decodeQrWithZbar(shown), link);
}

TEST_F(ReferralScreenTest, LinkShareSendsTheCodeLineAndTheLink)
{
    ASSERT_TRUE(openReferral());
    // The tap handler gives nothing to wait for, so the test polls the recorder. The
    // shareInviteText call further down is a task and can be awaited.
    state->shareInviteTextTapped(state->websiteLink());
    ASSERT_TRUE(waitUntil([&] { return !shares.empty(); }));
    EXPECT_EQ(shares.front().text, QStringLiteral("Referral Code: MARA01\nhttps://tarnvale.example/r/MARA01"));
    EXPECT_TRUE(shares.front().files.empty());
    // The handler now throws. The page has to catch the exception and put its text into the banner
    // instead of letting it escape from the task.
    shareThrows = true;
    awaitTask(state->shareInviteText(state->code(), state->websiteLink()));
    EXPECT_EQ(newestBanner(), QStringLiteral("Failed to share: no share service"));
}

// This desktop has no share target: a link row's share icon puts the code line and the link on
// the clipboard and says so, as the row's copy icon does; a real share sheet adds no banner.
TEST_F(ReferralScreenTest, LinkShareWithoutAShareTargetCopiesAndSaysSo)
{
    ASSERT_TRUE(openReferral());
    const QString copied = Localization::instance()->texts()->linkCopied();
    // First the counterpart: when the handler reports a real share, the "copied" banner must not
    // appear.
    shareOutcome = ShareOutcome::shared;
    awaitTask(state->shareInviteText(state->code(), state->shortLink()));
    settle(50);
    EXPECT_NE(newestBanner(), copied);

    SystemShare::setHandlerForTests({}); // the desktop's own hand-over
    // Emptied first, so that the text found afterwards can only come from this share.
    QGuiApplication::clipboard()->clear();
    state->shareInviteTextTapped(state->shortLink());
    ASSERT_TRUE(waitUntil([&] { return newestBanner() == copied; })) << qPrintable(newestBanner());
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Referral Code: MARA01\nhttps://go.tarnvale.example/14091410/MARA01"));
}

TEST_F(ReferralScreenTest, ShareOutcomesDecideTheFlagAndTheClaim)
{
    // The member's bonus list has no share bonus: a claim is refused, and the flag stays set.
    (*member)["bonuses"].push_back(Json{{"name", "share_bonus"}, {"days", 2}, {"available", true}, {"claimed", false}});
    // Opened after the bonus was added, so the page's first replies already contain it.
    ASSERT_TRUE(openReferral());
    const AppLocalizations *t = Localization::instance()->texts();
    struct Case {
        // Index into the panel's list of targets: 0 is the system share, 1 is WhatsApp and 2 is
        // Telegram.
        int target;
        ShareOutcome outcome;
        bool throws;
        bool launchable;
        bool flag;
        QString banner;
    };
    // A dismissed or failed share, or an address that cannot be launched, leaves the flag down and
    // sends no claim. An unavailable system share still counts and claims the bonus. The order
    // matters: the last row relies on the row before it having claimed the bonus, so its own claim
    // is sent and refused while the flag stays up.
    const Case cases[] = {
        {0, ShareOutcome::dismissed, false, true, false, QString()},
        {0, ShareOutcome::shared, true, true, false, QStringLiteral("Could not open System share")},
        {1, ShareOutcome::shared, false, false, false, QStringLiteral("Could not open WhatsApp")},
        {0, ShareOutcome::unavailable, false, true, true, t->bonusClaimed()},
        {2, ShareOutcome::shared, false, true, true, t->failedToClaimBonus()}, // claimed once already
    };
    for (const Case &c : cases) {
        setShareBonusPending(false);
        shareOutcome = c.outcome;
        shareThrows = c.throws;
        canLaunch = c.launchable;
        // The backend keeps counting over all rows, so each row compares with its own starting
        // count.
        const int claims = backend.requestCount("POST", "/bonus");
        ReferralSharePanelState *panel = openPanel({{QStringLiteral("name"), QStringLiteral("share_bonus")}});
        ASSERT_TRUE(panel);
        panel->setSelectedIndex(c.target);
        panel->shareTapped();
        ASSERT_TRUE(waitUntil([&] { return panelDone; })) << c.target;
        // The claim and its banner can finish after the panel has closed, so closing alone is too
        // early to check them.
        settle(300);
        EXPECT_EQ(shareBonusPending(), c.flag) << c.target;
        EXPECT_EQ(backend.requestCount("POST", "/bonus") - claims, c.flag ? 1 : 0) << c.target;
        // An empty banner in a row means that none is checked, because a banner from an earlier
        // row may still be the newest.
        if (!c.banner.isEmpty()) {
            EXPECT_EQ(newestBanner(), c.banner) << c.target;
        }
    }
    // The Telegram address carries the link as url and inside the message.
    ASSERT_FALSE(opened.empty());
    // The last address opened belongs to the last row, the Telegram target.
    const QUrlQuery query(opened.back());
    EXPECT_EQ(opened.back().host(), QStringLiteral("t.me"));
    const QString link = QStringLiteral("https://go.tarnvale.example/14091410/MARA01");
    EXPECT_EQ(query.queryItemValue("url", QUrl::FullyDecoded), link);
    EXPECT_TRUE(query.queryItemValue("text", QUrl::FullyDecoded).contains(link));
}

TEST_F(ReferralScreenTest, PanelWithoutNameClaimsTheShareBonusAndNoCodeStops)
{
    // Collects the bodies of the claims sent so far. Other methods on the same path are left out,
    // so reading the bonus list does not count as a claim.
    const auto claimBodies = [this] {
        QList<QByteArray> out;
        for (const TestRequest &r : backend.requestsTo("/bonus"))
            if (r.method == "POST")
                out.append(r.body);
        return out;
    };
    ASSERT_TRUE(openReferral());
    // The rule is empty, so the name sent in the claim has to come from the panel's own default.
    ReferralSharePanelState *panel = openPanel({});
    ASSERT_TRUE(panel);
    panel->shareTapped();
    ASSERT_TRUE(waitUntil([&] { return panelDone; }));
    settle(300);
    ASSERT_EQ(claimBodies().size(), 1);
    EXPECT_EQ(Json::parse(claimBodies().front().toStdString()).value("name", ""), "share_bonus");
    EXPECT_TRUE(shareBonusPending());

    // A member whose code never loads and whose user record holds none: the panel closes with
    // the no-code banner; nothing is shared or claimed and the flag stays down.
    root.reset();
    window.reset();
    service.reset();
    AppRouter::resetForTests();
    settle(20);
    setShareBonusPending(false);
    shares.clear();
    (*member)["user"].erase("code");
    (*member)["user"].erase("referral_code");
    // The code request now fails. Section 0 must still count as loaded, since openReferral waits
    // for exactly that.
    backend.failRoute("GET", "/affiliate", 500);
    ASSERT_TRUE(openReferral());
    panel = openPanel({{QStringLiteral("name"), QStringLiteral("share_bonus")}});
    ASSERT_TRUE(panel);
    panel->shareTapped();
    ASSERT_TRUE(waitUntil([&] { return panelDone; }));
    settle(300);
    EXPECT_EQ(newestBanner(), QStringLiteral("Could not load your referral code. Please try again."));
    EXPECT_TRUE(shares.empty());
    // The one claim is from the first half of the test, as the log was not cleared.
    EXPECT_EQ(claimBodies().size(), 1);
    EXPECT_FALSE(shareBonusPending());
}

// The page's own texts come from the text tables, so they follow the language.
TEST_F(ReferralScreenTest, TabsAndShareTargetsFollowTheLanguage)
{
    ASSERT_TRUE(openReferral());
    // The language changes while the page is open, so the tab names have to update in place and
    // not just when the page is built.
    Localization::instance()->setLocaleCode("de");
    settle(100);
    const AppLocalizations *de = Localization::instance()->texts();
    // If the German text were the same as the English one, the comparison below would pass without
    // any translation taking place.
    ASSERT_NE(de->referralTabLevels(), QStringLiteral("Levels"));
    QStringList tabs;
    // A tab that is not found is skipped, which makes the list shorter than four and fails the
    // comparison.
    for (int i = 0; i < 4; ++i)
        if (QQuickItem *tab = find(qPrintable(QStringLiteral("referral-tab-%1").arg(i))))
            tabs << tab->property("modelData").toString();
    EXPECT_EQ(tabs, (QStringList{de->referralTabCode(), de->referralTabLevels(), de->referralTabDownline(), de->earnings()}));
    ReferralSharePanelState *panel = openPanel({});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->targets().value(0).toMap().value("name").toString(), de->systemShare());
    closeAppDialog(panel->property("panel").value<QQuickItem *>());
    settle(300);
    // The language belongs to the shared Localization instance and not to this window, so it is
    // put back here.
    Localization::instance()->setLocaleCode("en");
}

TEST_F(ReferralScreenTest, Pictures)
{
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        // Two themes and two sizes make four rounds, each with a freshly started app, so that no
        // tab, period or scroll position carries over.
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            root.reset();
            window.reset();
            service.reset();
            AppRouter::resetForTests();
            settle(20);
            ASSERT_TRUE(openReferral(size.width(), size.height()));
            // The theme was set on AppTheme before the start; the new root has a store of its own,
            // which gets the same choice so the two agree.
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            settle(300);
            savePicture("referral", "code");
            // The first name is a placeholder that keeps the index equal to the section number.
            // The code section is already on show after opening, so its picture is taken before
            // the loop, which starts at 1.
            const char *names[] = {"code", "levels", "downline", "earnings"};
            for (int s = 1; s < 4; ++s) {
                state->setCurrentIndex(s);
                waitLoaded(s);
                settle(500);
                savePicture("referral", names[s]);
            }
            state->setPeriod(QStringLiteral("year"));
            settle(100);
            savePicture("referral", "earnings-year");
            // The card belongs to section 0, so that section has to be on show again before the
            // card can be found and grabbed.
            state->setCurrentIndex(0);
            settle(500);
            saveItemPicture("referral-card", "poster", find("referral-card"));
            ReferralSharePanelState *panel = openPanel({});
            ASSERT_TRUE(panel);
            savePicture("referral", "share-panel");
            // Closed before the next round destroys the root, so that the open dialog's task can
            // finish while its page still exists.
            closeAppDialog(panel->property("panel").value<QQuickItem *>());
            settle(300);
        }
    }
    // AppTheme is shared by the whole process, so the mode forced by the loop is released again.
    AppTheme::instance().setThemeMode("system");
}
