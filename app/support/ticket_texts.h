#pragma once
// The support desk's text rules: status labels, colours and icons, the device footer that the
// desk never shows, the banners for refused submissions and replies, the thread of a ticket and
// the relative times of tickets and messages.
#include <optional>

#include <QColor>
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

class AppLocalizations;

struct TicketStatusStyle {
    QColor color;
    int icon = 0;
};

// A member of a ticket or message map as text ("" when absent; numbers in their JSON form).
QString ticketText(const Json &map, const char *key);
// The ticket's "status", or "unknown" when it has none.
QString ticketStatusWord(const Json &ticket);
// The label of a status word: the four known words localized, any other upper-cased as it came.
QString ticketStatusLabel(const QString &status, const AppLocalizations *texts);
TicketStatusStyle ticketStatusStyle(const QString &status);
bool isClosedTicketStatus(const QString &status);

// Removes the "\n\n---\nDevice: ..." block that ends a ticket's content (only at the very end).
QString stripDeviceFooter(const QString &content);

// Classification of the backend's refusal texts (substring tests on the lower-cased text).
bool isTicketRateLimitError(const QString &error);
bool isTicketDailyLimitError(const QString &error);
std::optional<int> ticketWaitMinutes(const QString &error);
bool isTicketValidationError(const QString &error);
// The part after the first ": " and, when that holds ": " again, after that one.
std::optional<QString> ticketErrorDetail(const QString &error);

// The banner for a rate-limit refusal: daily limit, wait n minutes, or the generic waiting text.
QString ticketRateLimitText(const QString &error, const AppLocalizations *texts);
// The banner for a refused submission.
QString ticketSubmitErrorText(const QString &error, const AppLocalizations *texts);
// The banner for a refused reply; `error` absent when the failure came without a text.
QString ticketReplyErrorText(const std::optional<QString> &error, const AppLocalizations *texts);

// The ticket's own message (content without its footer) followed by its map responses, in the
// stored order. With `log`, the developer-log lines of opening a ticket are written.
Json buildTicketThread(const Json &ticket, bool log);
// A different length, or the same length with a different last message ("txt", "from", "time").
bool ticketThreadChanged(const Json &before, const Json &after);
// The newest support-side message time, or `now`, as ISO 8601 text in UTC.
QString ticketSeenStamp(const Json &ticket, const Instant &now);

// "Just now", "{n}m ago", "{n}h ago", "{n}d ago"; a text that does not parse comes back as it is.
QString formatMessageTime(const std::optional<QString> &time, const Instant &now, const AppLocalizations *texts);
// As above up to 7 whole days, then the local date as day/month/year.
QString formatTicketDate(const std::optional<QString> &time, const Instant &now, const AppLocalizations *texts);

} // namespace tv
