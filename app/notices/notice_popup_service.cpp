#include "notices/notice_popup_service.h"

#include <algorithm>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "backend/models/notice.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"
#include "session/account_scope.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/nav/app_router.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/notices_holder.h"

namespace tv {

namespace {

PreferencesStore *noticePrefsOf(const ApiProvider *holder) { return holder ? holder->apiService().store().get() : nullptr; }

bool noticeIsUnread(const Json &notice)
{
    const auto read = notice.find("is_read");
    return !(read != notice.end() && read->is_boolean() && read->get<bool>());
}

QString noticeIdOf(const Json &notice)
{
    const auto id = notice.find("id");
    if (id == notice.end())
        return {};
    if (id->is_string())
        return toQString(id->get<std::string>());
    if (id->is_number())
        return QString::fromStdString(id->dump());
    return {};
}

} // namespace

void afterNextFrame(QQuickItem *item, std::function<void()> step)
{
    QQuickWindow *w = item ? item->window() : nullptr;
    if (!w)
        return;
    auto once = std::make_shared<QMetaObject::Connection>();
    QPointer<QQuickItem> guard(item);
    *once = QObject::connect(
        w, &QQuickWindow::frameSwapped, item,
        [guard, once, step = std::move(step)] {
            QObject::disconnect(*once);
            // Frames still queued as the application ends start nothing.
            if (guard && !AppEnding::ending())
                step();
        },
        Qt::QueuedConnection);
    w->update();
}

QString noticeBadgeText(int unread) { return unread > 99 ? QStringLiteral("99+") : QString::number(std::max(0, unread)); }

bool prefers24HourClock()
{
    return !QLocale::system().timeFormat(QLocale::ShortFormat).contains(QLatin1String("ap"), Qt::CaseInsensitive);
}

QString noticeTimeText(int hour, int minute, bool use24Hour)
{
    const QTime time(hour, minute);
    const QLocale locale;
    return use24Hour ? locale.toString(time, QStringLiteral("HH:mm")) : locale.toString(time, QStringLiteral("h:mm AP"));
}

QString noticeMetaText(const QDateTime &localTime, bool use24Hour)
{
    const QLocale locale;
    return locale.toString(localTime.date(), QLocale::ShortFormat) + QStringLiteral(" \u00B7 ")
        + noticeTimeText(localTime.time().hour(), localTime.time().minute(), use24Hour);
}

QString noticeMetaTextOf(const Notice &notice)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(notice.createdAt.millisSinceEpoch(), Qt::UTC).toLocalTime();
    return noticeMetaText(local, prefers24HourClock());
}

QString noticeMetaTextOf(const Json &notice) { return noticeMetaTextOf(Notice::fromJson(notice)); }

std::optional<QString> NoticePopupService::accountKeyOf(const ApiProvider *holder)
{
    if (!holder)
        return std::nullopt;
    try {
        // The service's user is set before the holder adopts it (a queued event): during a
        // sign-in or a start the holder's copy may still be missing or the previous account's.
        const std::optional<Json> &serviceUser = holder->apiService().user();
        const std::optional<Json> &user = serviceUser ? serviceUser : holder->user();
        const QString id = serviceUser ? accountIdOf(*serviceUser) : holder->userId();
        if (!id.isEmpty())
            return id;
        if (!user || !user->is_object())
            return std::nullopt;
        auto member = user->find("uuid");
        if (member == user->end())
            member = user->find("id");
        if (member == user->end() || member->is_null())
            return std::nullopt;
        const QString text = member->is_string() ? toQString(member->get<std::string>()) : QString::fromStdString(member->dump());
        if (!text.isEmpty())
            return text;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

QString NoticePopupService::seenIdsKey(const ApiProvider *holder)
{
    return prefkeys::noticePopupSeenIdsFor(accountKeyOf(holder).value_or(QString()));
}

QStringList NoticePopupService::loadSeenIds(const ApiProvider *holder, const QString &key)
{
    try {
        PreferencesStore *store = noticePrefsOf(holder);
        if (!store)
            throw PreferencesError("no preferences store");
        QStringList seen;
        if (const std::optional<QString> stored = store->getString(key)) {
            const Json list = parseJson(*stored);
            if (list.is_array()) {
                for (const Json &entry : list) {
                    const QString id = entry.is_string() ? toQString(entry.get<std::string>()) : QString();
                    if (!id.isEmpty() && !seen.contains(id))
                        seen.append(id);
                }
            }
        }
        return seen;
    } catch (const std::exception &) {
        // The store stands in from memory for the rest of the run.
        return s_memorySeenIds[key];
    }
}

void NoticePopupService::saveSeenIds(const ApiProvider *holder, const QString &key, QStringList &seen)
{
    if (seen.size() > kMaxSeenIds)
        seen = seen.mid(seen.size() - kMaxSeenIds);
    try {
        PreferencesStore *store = noticePrefsOf(holder);
        if (!store)
            throw PreferencesError("no preferences store");
        Json list = Json::array();
        for (const QString &id : seen)
            list.push_back(fromQString(id));
        store->setString(key, QString::fromStdString(writeJson(list)));
    } catch (const std::exception &) {
        s_memorySeenIds[key] = seen;
    }
}

Json NoticePopupService::unseenNotices(const ApiProvider *holder, const QStringList &seen)
{
    Json unseen = Json::array();
    if (!holder)
        return unseen;
    try {
        const Json notices = holder->noticesHolder().notices();
        if (!notices.is_array())
            return unseen;
        for (const Json &notice : notices) {
            if (!notice.is_object() || !noticeIsUnread(notice))
                continue;
            const QString id = noticeIdOf(notice);
            if (!id.isEmpty() && !seen.contains(id))
                unseen.push_back(notice);
        }
    } catch (const std::exception &) {
        return Json::array();
    }
    return unseen;
}

namespace {

struct ShowingGuard {
    bool *flag;
    ~ShowingGuard() { *flag = false; }
};

QVariantMap popupNoticeView(const Json &notice)
{
    QVariantMap view;
    view.insert(QStringLiteral("id"), noticeIdOf(notice));
    view.insert(QStringLiteral("title"), toQString(notice.value("title", std::string())));
    view.insert(QStringLiteral("content"), toQString(notice.value("content", std::string())));
    view.insert(QStringLiteral("meta"), noticeMetaTextOf(notice));
    return view;
}

} // namespace

QCoro::Task<bool> NoticePopupService::maybeShowPopup(QQuickItem *context, ApiProvider *holder)
{
    QPointer<QQuickItem> ctx(context);
    QPointer<ApiProvider> account(holder);
    if (s_showing || !ctx || !ctx->window())
        co_return false;
    bool signedIn = false;
    int unread = 0;
    if (account) {
        signedIn = account->isAuthenticated();
        unread = signedIn ? account->noticesHolder().unreadNoticeCount() : 0;
    }
    if (!signedIn || unread <= 0)
        co_return false;
    // The seen list is the account's: until the account is known there is none to read (the
    // bells check again once it is).
    if (!accountKeyOf(account))
        co_return false;
    s_showing = true;
    ShowingGuard guard{&s_showing};

    const QString key = seenIdsKey(account);
    QStringList seen = loadSeenIds(account, key);
    Json unseen = unseenNotices(account, seen);
    if (unseen.empty() && (s_lastReloadedUnreadCount != unread || s_lastReloadedFor != key)) {
        bool reloaded = false;
        try {
            auto reload = account->noticesHolder().loadNotices();
            reloaded = co_await reload;
        } catch (const std::exception &) {
            reloaded = false;
        }
        if (reloaded) {
            s_lastReloadedUnreadCount = unread;
            s_lastReloadedFor = key;
        }
        unseen = unseenNotices(account, seen);
    }
    if (unseen.empty() || !ctx || !ctx->window())
        co_return false;
    // Not over another modal: the pop-up waits for it.
    auto others = waitForModals(ctx);
    co_await others;
    // Another account meanwhile: its own bells check its own list.
    if (!ctx || !ctx->window() || !account || seenIdsKey(account) != key)
        co_return false;
    unseen = unseenNotices(account, seen);
    if (unseen.empty())
        co_return false;

    Json newestFirst = unseen;
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [](const Json &a, const Json &b) {
        return Notice::fromJson(a).createdAt.microsSinceEpoch() > Notice::fromJson(b).createdAt.microsSinceEpoch();
    });
    const int moreCount = int(unseen.size()) - 1;
    QStringList shownIds;
    for (const Json &notice : unseen)
        shownIds.append(noticeIdOf(notice));

    // Seen once the user could read it: closed by the user, or left open a while over a page that
    // stays. A pop-up that goes with its page (a sign-in moving on) is not seen.
    const auto markedSeen = std::make_shared<bool>(false);
    const auto markSeen = [account, key, shownIds, markedSeen] {
        if (*markedSeen)
            return;
        *markedSeen = true;
        QStringList ids = loadSeenIds(account, key);
        for (const QString &id : shownIds)
            if (!ids.contains(id))
                ids.append(id);
        saveSeenIds(account, key, ids);
    };
    ScopedTimer readTimer;
    readTimer.start(NoticePopupTimings::readAfter, [ctx, markSeen] {
        if (ctx && ctx->window())
            markSeen();
    });

    QVariantMap properties{{QStringLiteral("notices"), QVariantList{popupNoticeView(newestFirst.front())}},
                           {QStringLiteral("moreCount"), moreCount}};
    // The notice is its account's: a sign-out or another account's sign-in closes it, unread.
    const Epoch::Ticket scope = account->accountScope().ticket;
    const auto sheet = std::make_shared<QPointer<QObject>>();
    const QMetaObject::Connection follow = QObject::connect(account.data(), &ApiProvider::sessionChanged, ctx, [sheet, scope] {
        if (!scope.isCurrent() && *sheet)
            QMetaObject::invokeMethod(sheet->data(), "finish", Q_ARG(QVariant, QVariant()));
    });
    auto dialog = showDialogView(
        ctx, QStringLiteral("NoticePopupDialog.qml"), properties, [sheet](QObject *created) { *sheet = created; }, true);
    // The start-up's close tests time their closes against it.
    StartupTrace::mark(QStringLiteral("notice pop-up shown"));
    const QVariant answer = co_await dialog;
    QObject::disconnect(follow);
    readTimer.cancel();
    // The dialog belongs to the bell: with the bell gone, it went with its page unread.
    if (!ctx) {
        if (!*markedSeen)
            emit NoticePopupEvents::instance().withdrawn();
        co_return false;
    }
    if (!scope.isCurrent())
        co_return false;
    markSeen();
    // "View all" closes the dialog first, then opens the notices on the page that asked.
    if (answer.toString() == QLatin1String("viewAll") && ctx->window()) {
        try {
            fireAndForget(AppRouter::instance().push(QStringLiteral("/notices")), QStringLiteral("[NoticePopup] "));
        } catch (const std::exception &) {
        }
    }
    co_return true;
}

NoticePopupEvents &NoticePopupEvents::instance()
{
    static NoticePopupEvents events;
    return events;
}

void NoticePopupService::resetForTests()
{
    s_showing = false;
    s_lastReloadedUnreadCount.reset();
    s_lastReloadedFor.clear();
    s_memorySeenIds.clear();
}

} // namespace tv
