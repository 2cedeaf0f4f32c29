// Referral links, the invite message and the chat services' share addresses.
#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include "l10n/localization_scope.h"
#include "referral/referral_links.h"
#include "testkit/process_state.h"

using namespace tv;

namespace {

// The website base is a process-wide setting, so SetUp gives each test the same one and TearDown
// hands the process state back to the test kit. A test that needs another base sets it in its own
// body.
class ReferralLinksTest : public ::testing::Test {
protected:
    void SetUp() override { setReferralWebsiteBaseForTests(QStringLiteral("https://tarnvale.example")); }
    void TearDown() override { test::resetProcessState(); }
};

} // namespace

TEST_F(ReferralLinksTest, WebsiteLinkKeepsTheCodeInsideItsPathSegment)
{
    struct Case {
        const char *base;
        QString code;
        const char *link;
    };
    // The code is trimmed first, so "  ABC123 " and "ABC123" give one link. A code that is blank
    // or just "..." counts as no code, and the result is the bare base without "/r/". Everything
    // else is percent-encoded as UTF-8 into one path segment: "Ä" becomes the bytes C3 84, so "Ä1"
    // ends in "%C3%841", where the last 1 is the code's own digit. A code of ".." is written
    // "%2E%2E", because a plain ".." segment means the parent path in a URL.
    const Case cases[] = {
        {"https://tarnvale.example", QStringLiteral("ABC123"), "https://tarnvale.example/r/ABC123"},
        {"https://tarnvale.example/", QStringLiteral("ABC123"), "https://tarnvale.example/r/ABC123"},
        {"https://tarnvale.example", QStringLiteral("  ABC123 "), "https://tarnvale.example/r/ABC123"},
        {"https://tarnvale.example", QStringLiteral("..."), "https://tarnvale.example"},
        {"https://tarnvale.example", QStringLiteral("   "), "https://tarnvale.example"},
        {"https://tarnvale.example", QStringLiteral("A B/C?#%"), "https://tarnvale.example/r/A%20B%2FC%3F%23%25"},
        {"https://tarnvale.example", QStringLiteral(".."), "https://tarnvale.example/r/%2E%2E"},
        {"https://tarnvale.example", QStringLiteral("Ä1"), "https://tarnvale.example/r/%C3%841"},
        // path, port and query of the base are kept, its fragment is not
        {"http://tarnvale.example:8080/app/?lang=de#top", QStringLiteral("X1"), "http://tarnvale.example:8080/app/r/X1?lang=de"},
    };
    // Each row replaces the base from SetUp, which is how the trailing slash, port and query rows
    // reach the builder.
    for (const Case &c : cases) {
        setReferralWebsiteBaseForTests(QString::fromUtf8(c.base));
        EXPECT_EQ(buildReferralLink(c.code), QString::fromUtf8(c.link)) << c.base << " " << qPrintable(c.code);
    }
}

TEST_F(ReferralLinksTest, ShortLinkCleansTheDomainAndNeedsAValidCode)
{
    struct Case {
        const char *domain;
        QString code;
        const char *link;
    };
    const Case cases[] = {
        {"go.tarnvale.example", QStringLiteral("ABC123"), "https://go.tarnvale.example/14091410/ABC123"},
        {"  HTTPS://Go.Tarnvale.Example/path?q=1#x ", QStringLiteral("ABC123"), "https://go.tarnvale.example/14091410/ABC123"},
        {"http://short.example", QStringLiteral(" ABC123  "), "https://short.example/14091410/ABC123"},
        {"short.example#frag", QStringLiteral("a/b c"), "https://short.example/14091410/a%2Fb%20c"},
        {"https://", QStringLiteral("ABC123"), ""},
        {"/", QStringLiteral("ABC123"), ""},
        {"   ", QStringLiteral("ABC123"), ""},
        {"go.tarnvale.example", QStringLiteral("..."), ""},
        {"go.tarnvale.example", QStringLiteral(""), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildReferralShortLink(c.code, QString::fromUtf8(c.domain)), QString::fromUtf8(c.link)) << c.domain;
}

TEST_F(ReferralLinksTest, FirstDomainSkipsBlankAndWrongKinds)
{
    // An entry may be a plain string or an object with a "domain" string. The blank object is
    // passed over, the next string is trimmed, and the search stops there, so "later.example"
    // plays no part.
    EXPECT_EQ(firstReferralDomain(Json::parse(R"([{"domain": "  "}, "  go.example  ", "later.example"])")),
              std::optional<QString>(QStringLiteral("go.example")));
    // Null, a number, a nested list, a non-string domain and an object without the key are skipped
    // without an error, which leaves the last entry as the answer.
    EXPECT_EQ(firstReferralDomain(Json::parse(R"([null, 7, ["x"], {"domain": 3}, {"host": "h"}, {"domain": " m.example"}])")),
              std::optional<QString>(QStringLiteral("m.example")));
    EXPECT_EQ(firstReferralDomain(Json::parse(R"([])")), std::nullopt);
    EXPECT_EQ(firstReferralDomain(Json::parse(R"(["", "  ", {"domain": ""}])")), std::nullopt);
    // The value must be a list: a lone object gives no domain even though it has the right key.
    EXPECT_EQ(firstReferralDomain(Json::parse(R"({"domain": "not-a-list.example"})")), std::nullopt);
}

TEST_F(ReferralLinksTest, LinksWithoutHolderPreferTheWebsiteAndKeepTheCode)
{
    // With a null holder there is no domain list and so no short link. The code field keeps its
    // spaces as passed in, while the website link is built from the trimmed code.
    const ReferralLinks links = buildReferralLinks(nullptr, QStringLiteral("  ABC123 "));
    EXPECT_EQ(links.code, QStringLiteral("  ABC123 "));
    EXPECT_TRUE(links.shortLink.isEmpty());
    EXPECT_EQ(links.websiteLink, QStringLiteral("https://tarnvale.example/r/ABC123"));
    EXPECT_EQ(links.preferredLink(), links.websiteLink);
    // The fields are filled in the order code, short link, website link. With both links present
    // the short one is preferred.
    EXPECT_EQ((ReferralLinks{QStringLiteral("C"), QStringLiteral("https://s/1"), QStringLiteral("https://w")}).preferredLink(),
              QStringLiteral("https://s/1"));
}

TEST_F(ReferralLinksTest, InviteTextNamesTheShortLinkOnlyWhenThereIsOne)
{
    const AppLocalizations *en = Localization::instance()->texts();
    const ReferralLinks both{QStringLiteral("ABC123"), QStringLiteral("https://go.example/14091410/ABC123"),
                             QStringLiteral("https://tarnvale.example/r/ABC123")};
    EXPECT_EQ(referralInviteText(en, both),
              QStringLiteral("Use my referral code ABC123: download directly from https://go.example/14091410/ABC123 "
                             "or check official website https://tarnvale.example/r/ABC123"));
    // An empty short link drops the whole "download directly from ... or" part, so the sentence
    // still reads correctly with one address.
    const ReferralLinks website{QStringLiteral("ABC123"), {}, QStringLiteral("https://tarnvale.example/r/ABC123")};
    EXPECT_EQ(referralInviteText(en, website),
              QStringLiteral("Use my referral code ABC123: check official website https://tarnvale.example/r/ABC123"));
}

TEST_F(ReferralLinksTest, ShareAddressesKeepTheirShapeWhateverTheMessageHolds)
{
    // The message holds the characters that would change an address if copied in unescaped: "&"
    // starts a new parameter, "#" starts the fragment, and "%" and the line break need escapes of
    // their own. The link below adds an "&" and an existing "%20".
    const QString message = QStringLiteral("Use A&B #1\nnext line = 100% ok");
    const QString link = QStringLiteral("https://go.example/14091410/A%20B?x=1&y=2");
    const ShareUrlTemplate *telegram = shareUrlTemplate(QStringLiteral("telegram"));
    ASSERT_TRUE(telegram);
    const QUrl address(fillShareUrlTemplate(telegram->urlTemplate, message, link, QStringLiteral("Join Tarnvale")));
    ASSERT_TRUE(address.isValid());
    EXPECT_EQ(address.path(), QStringLiteral("/share/url"));
    EXPECT_TRUE(address.fragment().isEmpty());
    const QUrlQuery query(address);
    // Two items means that neither the "&" in the message nor the one in the link split off a
    // third parameter.
    EXPECT_EQ(query.queryItems().size(), 2);
    // The link's own "%20" must survive: it is escaped to "%2520" in the address, and decoding
    // once gives "%20" back, not a space.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), link);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), message);
    // Checked on the encoded text because decoding would hide the form used: a space has to be
    // "%20", since QUrlQuery does not read "+" as a space.
    EXPECT_TRUE(address.toString(QUrl::FullyEncoded).contains(QStringLiteral("Use%20A%26B%20%231%0Anext")));

    const ShareUrlTemplate *reddit = shareUrlTemplate(QStringLiteral("reddit"));
    ASSERT_TRUE(reddit);
    EXPECT_TRUE(fillShareUrlTemplate(reddit->urlTemplate, message, link, QStringLiteral("Join T"))
                    .endsWith(QStringLiteral("&title=Join%20T")));
    for (const char *key : {"twitter", "whatsapp", "wechat", "facebook"})
        EXPECT_TRUE(shareUrlTemplate(QString::fromLatin1(key))) << key;
    // An unknown key gives a null pointer, so callers have to test the result before reading the
    // template.
    EXPECT_FALSE(shareUrlTemplate(QStringLiteral("myspace")));
}
