#pragma once
// The notice bell of the page headers: the unread badge, the unread count kept fresh (first
// frame, every 300 s, on return to the foreground; at most once a minute across the app), and
// the pop-up check whenever the count rises or the list grows.
#include <chrono>
#include <optional>

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#ifndef Q_MOC_RUN
#include "core/clock.h"
#endif

namespace tv {

class ApiProvider;

struct NoticeBellTimings {
    static constexpr Millis refreshInterval{300'000};
    static constexpr Millis throttle{60'000};
};

class NoticePopupSchedulerState : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY countsChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY countsChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY countsChanged)

public:
    explicit NoticePopupSchedulerState(QQuickItem *parent = nullptr);
    ~NoticePopupSchedulerState() override;

    bool signedIn() const { return m_signedIn; }
    int unreadCount() const { return m_unread; }
    QString badgeText() const;

    // A tap: the notices when signed in, else the sign-in page.
    Q_INVOKABLE void tapped();

    // True when it started a refresh of the count; shared throttle of all bells.
    static bool refreshUnreadCountThrottled(ApiProvider *holder);
    void refreshUnreadCountNow();
    // The counts of this build; may ask for the pop-up check after the frame.
    void noteCountsAndSchedule(bool signedIn, int unread, int noticeCount);

    static std::optional<std::chrono::nanoseconds> lastUnreadRefreshAt() { return s_lastUnreadRefreshAt; }
    static void resetForTests()
    {
        s_lastUnreadRefreshAt.reset();
        s_countRefreshedFor.clear();
    }

signals:
    void countsChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    ApiProvider *holder() const;
    void findHolder();
    void rebuild();
    void periodicRefresh();
    void afterFrame(void (NoticePopupSchedulerState::*step)());
    void runPopupCheck();
    // The page holding the bell is the one on top of the navigator (or there is no navigator).
    bool onTopPage() const;
    void runOwedCheck();

    static inline std::optional<std::chrono::nanoseconds> s_lastUnreadRefreshAt;
    // The account whose count some bell refreshed when it was signed in: the first bell to see a
    // new account asks for its count (a sign-in leaves the count at 0 until then).
    static inline QString s_countRefreshedFor;

    QPointer<QObject> m_holder;
    QMetaObject::Connection m_lifecycleConnection;
    // A check that was due while the page lay under another one or was on its way out.
    bool m_checkOwed = false;
    ScopedTimer m_refreshTimer;
    std::optional<int> m_lastUnreadCount;
    std::optional<int> m_lastNoticeCount;
    // The account the counts belong to: a sign-in to another account starts the counts afresh, so
    // its unread notices are checked even when its count equals the previous account's.
    QString m_countsAccount;
    bool m_signedIn = false;
    int m_unread = 0;
    bool m_started = false;
};

} // namespace tv
