#pragma once
// Referral links: the website link (always there) and the short link on a spare domain the
// backend publishes, the link to prefer, the invite message and the chat services' share
// addresses.
#include <optional>

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "core/json.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class QObject;

namespace tv {

class ApiProvider;
class AppLocalizations;

struct ReferralLinks {
    QString code;        // as passed in
    QString shortLink;   // empty without a usable domain or a valid code
    QString websiteLink; // never empty
    QString preferredLink() const { return shortLink.isEmpty() ? websiteLink : shortLink; }
};

// The product website address (a build setting); tests may replace it.
QString referralWebsiteBase();
void setReferralWebsiteBaseForTests(const QString &base);

bool isValidReferralCode(const QString &code);
QString buildReferralLink(const QString &code);
QString buildReferralShortLink(const QString &code, const QString &domain);
// Elements are texts or maps with a "domain" text; the first non-blank one, trimmed.
std::optional<QString> firstReferralDomain(const Json &elements);
std::optional<QString> firstReferralDomain(const QStringList &elements);
std::optional<QString> firstReferralDomainOf(const ApiProvider *holder);
ReferralLinks buildReferralLinks(const ApiProvider *holder, const QString &code);
// Refreshes the public rules first (a failure leaves the domains already held).
QCoro::Task<ReferralLinks> loadReferralLinks(ApiProvider *holder, QString code);
QString referralInviteText(const AppLocalizations *texts, const ReferralLinks &links);

// One entry of the chat services' share addresses.
struct ShareUrlTemplate {
    QString name;
    QString urlTemplate; // placeholders {message}, {url}, {title}
    QString errorName;
};
// Keys "twitter", "whatsapp", "telegram", "wechat", "facebook", "reddit"; null when unknown.
const ShareUrlTemplate *shareUrlTemplate(const QString &key);
// Fills the placeholders, each value percent-encoded as an address component.
QString fillShareUrlTemplate(const QString &urlTemplate, const QString &message, const QString &url, const QString &title);

} // namespace tv
