#include "notices/notice_bell.h"

#include <algorithm>

#include <QGuiApplication>
#include <QJSValue>
#include <QQuickWindow>

#include "core/async.h"
#include "notices/notice_popup_service.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/nav/app_router.h"
#include "session/notices_holder.h"

namespace tv {

namespace {
const QString kBellTag = QStringLiteral("[NoticeBell] ");
}

NoticePopupSchedulerState::NoticePopupSchedulerState(QQuickItem *parent) : QQuickItem(parent)
{
    m_lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            periodicRefresh();
    });
    // Queued: the navigator has taken its new top page by then.
    connect(&AppRouter::instance(), &AppRouter::navigated, this, &NoticePopupSchedulerState::runOwedCheck, Qt::QueuedConnection);
    connect(&NoticePopupEvents::instance(), &NoticePopupEvents::withdrawn, this, [this] {
        if (m_signedIn && m_unread > 0)
            m_checkOwed = true;
        runOwedCheck();
    });
}

NoticePopupSchedulerState::~NoticePopupSchedulerState()
{
    m_refreshTimer.cancel();
    disconnect(m_lifecycleConnection);
}

ApiProvider *NoticePopupSchedulerState::holder() const { return qobject_cast<ApiProvider *>(m_holder.data()); }

QString NoticePopupSchedulerState::badgeText() const { return noticeBadgeText(m_unread); }

void NoticePopupSchedulerState::findHolder()
{
    if (m_holder)
        return;
    m_holder = lookupApiProvider(this);
    if (ApiProvider *p = holder())
        followAreas(p, area::Session | area::Notices, this, [this] { rebuild(); });
    rebuild();
}

void NoticePopupSchedulerState::rebuild()
{
    bool signedIn = false;
    int unread = 0;
    int noticeCount = 0;
    if (ApiProvider *p = holder()) {
        try {
            signedIn = p->isAuthenticated();
            unread = std::max(0, p->noticesHolder().unreadNoticeCount());
            const Json notices = p->noticesHolder().notices();
            noticeCount = notices.is_array() ? int(notices.size()) : 0;
        } catch (const std::exception &) {
        }
    }
    const QString account = signedIn ? NoticePopupService::seenIdsKey(holder()) : QString();
    if (account != m_countsAccount) {
        const bool firstBuild = !m_lastUnreadCount;
        m_countsAccount = account;
        m_lastUnreadCount.reset();
        m_lastNoticeCount.reset();
        if (!firstBuild && !account.isEmpty() && account != s_countRefreshedFor)
            afterFrame(&NoticePopupSchedulerState::refreshUnreadCountNow);
    }
    const bool changed = signedIn != m_signedIn || unread != m_unread;
    m_signedIn = signedIn;
    m_unread = unread;
    if (changed)
        emit countsChanged();
    noteCountsAndSchedule(signedIn, unread, noticeCount);
}

void NoticePopupSchedulerState::noteCountsAndSchedule(bool signedIn, int unread, int noticeCount)
{
    const std::optional<int> previousUnread = m_lastUnreadCount;
    const std::optional<int> previousNotices = m_lastNoticeCount;
    m_lastUnreadCount = unread;
    m_lastNoticeCount = noticeCount;
    if (!signedIn || unread <= 0)
        return;
    const bool wanted = !previousUnread || unread > *previousUnread || (previousNotices && noticeCount > *previousNotices);
    if (wanted)
        afterFrame(&NoticePopupSchedulerState::runPopupCheck);
}

void NoticePopupSchedulerState::runPopupCheck()
{
    // A pop-up due while the page is covered or being replaced waits for the page shown next.
    if (!onTopPage()) {
        m_checkOwed = true;
        return;
    }
    m_checkOwed = false;
    fireAndForget(NoticePopupService::maybeShowPopup(this, holder()), kBellTag);
}

void NoticePopupSchedulerState::runOwedCheck()
{
    if (m_checkOwed && window() && onTopPage())
        afterFrame(&NoticePopupSchedulerState::runPopupCheck);
}

bool NoticePopupSchedulerState::onTopPage() const
{
    for (const QQuickItem *item = this; item; item = item->parentItem()) {
        QQuickItem *parent = item->parentItem();
        if (parent && parent->objectName() == QLatin1String("root-navigator")) {
            const QVariant top = parent->property("topPage");
            const QObject *page = top.canConvert<QJSValue>() && !top.canConvert<QObject *>() ? top.value<QJSValue>().toQObject()
                                                                                             : top.value<QObject *>();
            return page == item;
        }
    }
    return true;
}

void NoticePopupSchedulerState::afterFrame(void (NoticePopupSchedulerState::*step)())
{
    afterNextFrame(this, [this, step] {
        if (window())
            (this->*step)();
    });
}

void NoticePopupSchedulerState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange || !value.window)
        return;
    findHolder();
    if (m_started)
        return;
    m_started = true;
    afterFrame(&NoticePopupSchedulerState::refreshUnreadCountNow);
    m_refreshTimer.start(
        NoticeBellTimings::refreshInterval, [this] { periodicRefresh(); }, true);
}

void NoticePopupSchedulerState::refreshUnreadCountNow()
{
    ApiProvider *p = holder();
    if (!window() || !p)
        return;
    try {
        if (!p->isAuthenticated())
            return;
        fireAndForget(p->noticesHolder().refreshUnreadNoticeCount(), kBellTag);
        s_lastUnreadRefreshAt = Clock::instance().monotonic();
        s_countRefreshedFor = NoticePopupService::seenIdsKey(p);
    } catch (const std::exception &) {
    }
}

void NoticePopupSchedulerState::periodicRefresh()
{
    if (!window())
        return;
    refreshUnreadCountThrottled(holder());
}

bool NoticePopupSchedulerState::refreshUnreadCountThrottled(ApiProvider *holder)
{
    try {
        if (!holder || !holder->isAuthenticated())
            return false;
        // Monotonic time: a wall clock set back must not hold the refresh off.
        const auto now = Clock::instance().monotonic();
        if (s_lastUnreadRefreshAt && now - *s_lastUnreadRefreshAt < NoticeBellTimings::throttle)
            return false;
        s_lastUnreadRefreshAt = now;
        fireAndForget(holder->noticesHolder().refreshUnreadNoticeCount(), kBellTag);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void NoticePopupSchedulerState::tapped()
{
    tapFeedback();
    const QString target = m_signedIn ? QStringLiteral("/notices") : QStringLiteral("/login");
    fireAndForget(AppRouter::instance().push(target), kBellTag);
}

} // namespace tv
