#pragma once
// The notice pop-up check and the per-account list of notices already popped up. Everything is
// class-level: one check at a time in the whole app, whichever page asked for it.
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <nlohmann/json_fwd.hpp>

class QDateTime;
class QQuickItem;

namespace tv {

class ApiProvider;
struct Notice;
using Json = nlohmann::ordered_json;

// Runs `step` once after the next frame of the item's window, while the item still exists.
void afterNextFrame(QQuickItem *item, std::function<void()> step);

// "99+" above 99, else the count.
QString noticeBadgeText(int unread);
// The platform's setting to always use the 24-hour clock: here, a system locale whose short time
// form has no AM/PM marker.
bool prefers24HourClock();
QString noticeTimeText(int hour, int minute, bool use24Hour);
// The meta line of a notice: the localized date of the creation day, " · ", the time of day.
QString noticeMetaText(const QDateTime &localTime, bool use24Hour);
// The same from a notice's creation time, shown in local time.
QString noticeMetaTextOf(const Notice &notice);
// The same from a notice map's "created_at" (ISO 8601).
QString noticeMetaTextOf(const Json &notice);

// Tells the bells that a pop-up went with its page unread: the bell of the page shown now may
// show it again.
class NoticePopupEvents : public QObject {
    Q_OBJECT
public:
    static NoticePopupEvents &instance();
signals:
    void withdrawn();
};

struct NoticePopupTimings {
    // Open this long over a page that stays, a pop-up counts as read.
    static constexpr std::chrono::milliseconds readAfter{2000};
};

class NoticePopupService {
public:
    static constexpr int kMaxSeenIds = 200;

    static std::optional<QString> accountKeyOf(const ApiProvider *holder);
    static QString seenIdsKey(const ApiProvider *holder);
    // Ordered, without duplicates, oldest first. Never fails.
    static QStringList loadSeenIds(const ApiProvider *holder, const QString &key);
    // Keeps the newest kMaxSeenIds of `seen` (in place) and stores them. Never fails.
    static void saveSeenIds(const ApiProvider *holder, const QString &key, QStringList &seen);
    // The holder's notices that are unread, have an id and are not in `seen`, in its order.
    static Json unseenNotices(const ApiProvider *holder, const QStringList &seen);
    // True when a pop-up was shown and has been closed. Its notices count as seen once the user
    // closed it or it stayed open for a while; one that goes with its page is not seen.
    static QCoro::Task<bool> maybeShowPopup(QQuickItem *context, ApiProvider *holder);

    static bool showing() { return s_showing; }
    static void resetForTests();

private:
    static inline bool s_showing = false;
    // The unread count of the last successful reload, and the account (seen-list key) it was for:
    // another account's reload says nothing about this one's notices.
    static inline std::optional<int> s_lastReloadedUnreadCount;
    static inline QString s_lastReloadedFor;
    static inline std::map<QString, QStringList> s_memorySeenIds;
};

} // namespace tv
