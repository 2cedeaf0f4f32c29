/*
 * Builds the addresses and texts a user shares to invite others. loadReferralLinks asks the
 * catalogue holder to refresh its rules, then buildReferralLinks makes a short link from the first
 * non-blank domain and a website link from the base address, and referralInviteText words the
 * message around them. For a chat service, shareUrlTemplate finds the address pattern and
 * fillShareUrlTemplate puts the encoded values into it. The website override is the only state
 * here that changes after it is set up.
 */
#include "referral/referral_links.h"

#include <map>

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "session/catalogue_holder.h"

#ifndef TARNVALE_WEBSITE
#define TARNVALE_WEBSITE "https://tarnvale.example"
#endif
// Scheme and host of each service's public share address.
#ifndef TARNVALE_SHARE_TWITTER
#define TARNVALE_SHARE_TWITTER "https://twitter.com"
#endif
#ifndef TARNVALE_SHARE_WHATSAPP
// Joined to its path by literal concatenation in shareUrlTemplate, so an override must be a string
// literal, and one without a closing slash.
#define TARNVALE_SHARE_WHATSAPP "https://wa.me"
#endif
#ifndef TARNVALE_SHARE_TELEGRAM
#define TARNVALE_SHARE_TELEGRAM "https://t.me"
#endif
#ifndef TARNVALE_SHARE_WECHAT
#define TARNVALE_SHARE_WECHAT "weixin://dl"
#endif
#ifndef TARNVALE_SHARE_FACEBOOK
#define TARNVALE_SHARE_FACEBOOK "https://www.facebook.com"
#endif
#ifndef TARNVALE_SHARE_REDDIT
#define TARNVALE_SHARE_REDDIT "https://www.reddit.com"
#endif

namespace tv {
namespace {

QString &referralWebsiteOverride()
{
    static QString base;
    return base;
}

const QString kReferralLoadingCode = QStringLiteral("...");
const QString kReferralShortSegment = QStringLiteral("14091410");

// A path segment percent-encoded by hand: unreserved characters stay, everything else
// (including "/", "?", "#", "%" and blanks) is escaped, so the code never leaves its segment.
QString encodeReferralSegment(const QString &segment)
{
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return segment == QLatin1String(".") ? QStringLiteral("%2E") : QStringLiteral("%2E%2E");
    return QString::fromLatin1(segment.toUtf8().toPercentEncoding());
}

QString referralBaseQuery(const QUrl &url)
{
    return url.hasQuery() ? QStringLiteral("?") + url.query(QUrl::FullyEncoded) : QString();
}

} // namespace

QString referralWebsiteBase()
{
    return referralWebsiteOverride().isEmpty() ? QStringLiteral(TARNVALE_WEBSITE) : referralWebsiteOverride();
}

void setReferralWebsiteBaseForTests(const QString &base) { referralWebsiteOverride() = base; }

// Both link builders ask this before adding a code. Blanks around the loading placeholder do not
// make it a code.
bool isValidReferralCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    return !trimmed.isEmpty() && trimmed != kReferralLoadingCode;
}

// An unusable code leaves out the "r" part and returns the base address, which keeps websiteLink
// filled. With base path "/app", query "x=1" and code "AB 1" the link ends in "/app/r/AB%201?x=1";
// a fragment in the base is dropped.
QString buildReferralLink(const QString &code)
{
    const QUrl base(referralWebsiteBase());
    QStringList segments;
    // Decoded first and encoded again segment by segment, so a "%20" in the base does not turn
    // into "%2520".
    for (const QString &s : base.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(encodeReferralSegment(s));
    if (isValidReferralCode(code)) {
        segments.append(QStringLiteral("r"));
        segments.append(encodeReferralSegment(code.trimmed()));
    }
    QString out = base.scheme() + QStringLiteral("://");
    if (!base.userInfo().isEmpty())
        out += base.userInfo(QUrl::FullyEncoded) + QLatin1Char('@');
    out += base.host(QUrl::FullyEncoded);
    if (base.port() != -1)
        out += QLatin1Char(':') + QString::number(base.port());
    if (!segments.isEmpty())
        out += QLatin1Char('/') + segments.join(QLatin1Char('/'));
    return out + referralBaseQuery(base);
}

QString buildReferralShortLink(const QString &code, const QString &domain)
{
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    static const QRegularExpression tail(QStringLiteral("[/?#].*\\z"), QRegularExpression::DotMatchesEverythingOption);
    QString host = domain.trimmed().toLower();
    host.remove(scheme);
    const QRegularExpressionMatch m = tail.match(host);
    if (m.hasMatch())
        host.truncate(m.capturedStart());
    if (host.isEmpty() || !isValidReferralCode(code))
        return {};
    return QStringLiteral("https://") + host + QLatin1Char('/') + kReferralShortSegment + QLatin1Char('/')
        + encodeReferralSegment(code.trimmed());
}

std::optional<QString> firstReferralDomain(const Json &elements)
{
    if (!elements.is_array())
        return std::nullopt;
    // Unusable entries are passed over, not treated as an error: a null, a blank text and then a
    // map whose domain is " a " give "a".
    for (const Json &e : elements) {
        const Json *value = &e;
        if (e.is_object()) {
            const auto it = e.find("domain");
            if (it == e.end())
                continue;
            value = &*it;
        }
        if (!value->is_string())
            continue;
        const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

std::optional<QString> firstReferralDomain(const QStringList &elements)
{
    for (const QString &e : elements)
        if (!e.trimmed().isEmpty())
            return e.trimmed();
    return std::nullopt;
}

std::optional<QString> firstReferralDomainOf(const ApiProvider *holder)
{
    if (!holder)
        return std::nullopt;
    return firstReferralDomain(holder->catalogueHolder().referralShortDomains());
}

// Only the first non-blank domain is tried. When it yields no host the short link stays empty and
// preferredLink gives the website link.
ReferralLinks buildReferralLinks(const ApiProvider *holder, const QString &code)
{
    ReferralLinks links;
    links.code = code;
    if (const auto domain = firstReferralDomainOf(holder))
        links.shortLink = buildReferralShortLink(code, *domain);
    links.websiteLink = buildReferralLink(code);
    return links;
}

QCoro::Task<ReferralLinks> loadReferralLinks(ApiProvider *holder, QString code)
{
    // The holder can be destroyed while the refresh is awaited. The guard then reads null, and the
    // links are built without a short one.
    QPointer<ApiProvider> guard(holder);
    if (guard) {
        try {
            auto refresh = guard->catalogueHolder().loadReferralRule();
            co_await refresh;
        } catch (...) {
            // Links are then built from the domains already held.
        }
    }
    const ReferralLinks links = buildReferralLinks(guard.data(), code);
    co_return links;
}

QString referralInviteText(const AppLocalizations *texts, const ReferralLinks &links)
{
    if (!links.shortLink.isEmpty()) {
        if (texts)
            return texts->referralShareTextWithDownload(links.code, links.shortLink, links.websiteLink);
        // One arg call with three values fills the markers in a single pass. Chained calls could
        // take a "%2E" inside an inserted link for the marker %2 and spoil the text.
        return QStringLiteral("Use my referral code %1: download directly from %2 or check official website %3")
            .arg(links.code, links.shortLink, links.websiteLink);
    }
    if (texts)
        return texts->referralShareText(links.code, links.websiteLink);
    return QStringLiteral("Use my referral code %1: check official website %2").arg(links.code, links.websiteLink);
}

// Keys match in exact case. The table lives until the process ends, so the returned pointer stays
// valid and the caller does not own it.
const ShareUrlTemplate *shareUrlTemplate(const QString &key)
{
    static const std::map<QString, ShareUrlTemplate> table = {
        {QStringLiteral("twitter"),
         {QStringLiteral("X (Twitter)"), QStringLiteral(TARNVALE_SHARE_TWITTER "/intent/tweet?text={message}"),
          QStringLiteral("X")}},
        {QStringLiteral("whatsapp"),
         {QStringLiteral("WhatsApp"), QStringLiteral(TARNVALE_SHARE_WHATSAPP "/?text={message}"), QStringLiteral("WhatsApp")}},
        {QStringLiteral("telegram"),
         {QStringLiteral("Telegram"), QStringLiteral(TARNVALE_SHARE_TELEGRAM "/share/url?url={url}&text={message}"),
          QStringLiteral("Telegram")}},
        {QStringLiteral("wechat"),
         {QStringLiteral("WeChat"), QStringLiteral(TARNVALE_SHARE_WECHAT "/moments?text={message}"), QStringLiteral("WeChat")}},
        {QStringLiteral("facebook"),
         {QStringLiteral("Facebook"), QStringLiteral(TARNVALE_SHARE_FACEBOOK "/sharer/sharer.php?u={url}"),
          QStringLiteral("Facebook")}},
        {QStringLiteral("reddit"),
         {QStringLiteral("Reddit"), QStringLiteral(TARNVALE_SHARE_REDDIT "/submit?url={url}&title={title}"),
          QStringLiteral("Reddit")}},
    };
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

QString fillShareUrlTemplate(const QString &urlTemplate, const QString &message, const QString &url, const QString &title)
{
    // Braces are encoded too, so a message holding "{url}" goes in as "%7Burl%7D" and the next
    // replacement does not touch it. A value whose placeholder the template lacks is left out, as
    // the message is for Facebook.
    const auto component = [](const QString &v) { return QString::fromLatin1(v.toUtf8().toPercentEncoding()); };
    QString out = urlTemplate;
    out.replace(QStringLiteral("{message}"), component(message));
    out.replace(QStringLiteral("{url}"), component(url));
    out.replace(QStringLiteral("{title}"), component(title));
    return out;
}

} // namespace tv
