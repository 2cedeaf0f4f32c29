/*
 * Shows short messages as banners, with at most one on display and one waiting in each window's
 * host. QevMessenger resolves the given context, or the root context, to a window, gives haptic
 * feedback and passes the message to that window's BannerHost. The host shows a banner at once
 * when idle; otherwise it starts the current one's exit and promotes the waiting one when the exit
 * timer fires. The changed signal tells listeners that the host's state is different.
 */
#include "shell/kit/qev_messenger.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/haptics.h"
#include "shell/kit/icons.h"
#include "shell/kit/state_scope.h"

namespace tv {
namespace {

const char *const kHostProperty = "_tvBannerHost";

QPointer<QObject> &rootContextRef()
{
    // Held weakly, so a destroyed root context reads as null.
    static QPointer<QObject> ctx;
    return ctx;
}

QQuickItem *itemOf(QObject *context)
{
    int guard = 0;
    for (QObject *o = context; o && guard < 10000; o = viewParentOf(o), ++guard) {
        if (auto *item = qobject_cast<QQuickItem *>(o))
            return item;
    }
    return nullptr;
}

QQuickWindow *windowOf(QObject *context)
{
    // A window is not an item, so a context that is itself the window is tested before the search
    // for items.
    if (auto *window = qobject_cast<QQuickWindow *>(context))
        return window;
    QQuickItem *item = itemOf(context);
    return item ? item->window() : nullptr;
}

} // namespace

QString toString(QevMessengerType type)
{
    // There is no default label, so a compiler can warn when a new type is not handled; info
    // leaves the switch and takes the last return.
    switch (type) {
    case QevMessengerType::success:
        return QStringLiteral("QevMessengerType.success");
    case QevMessengerType::error:
        return QStringLiteral("QevMessengerType.error");
    case QevMessengerType::warning:
        return QStringLiteral("QevMessengerType.warning");
    case QevMessengerType::info:
        break;
    }
    return QStringLiteral("QevMessengerType.info");
}

BannerHost::BannerHost(QQuickWindow *window) : QObject(window), m_window(window)
{
    connect(&AppTheme::instance(), &AppTheme::colorsChanged, this, &BannerHost::changed);
}

BannerHost *BannerHost::forWindow(QQuickWindow *window, QQuickItem *contextForEngine)
{
    if (!window)
        return nullptr;
    auto *host = window->property(kHostProperty).value<BannerHost *>();
    if (!host) {
        // The window owns the host as its QObject parent; the property lets later calls find the
        // same one.
        host = new BannerHost(window);
        window->setProperty(kHostProperty, QVariant::fromValue(host));
    }
    // Tested apart from the host, so when no engine was found or the view could not be built, the
    // next call tries again.
    if (!host->m_view) {
        QQmlEngine *engine = contextForEngine ? qmlEngine(contextForEngine) : nullptr;
        // Without an engine from the context, the first child of the window's content item is
        // asked; value(0) gives null if there is no child.
        if (!engine)
            engine = qmlEngine(window->contentItem()->childItems().value(0));
        if (engine) {
            QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/MessageBanner.qml")));
            QObject *object = component.createWithInitialProperties({{QStringLiteral("host"), QVariant::fromValue(host)}});
            if (auto *item = qobject_cast<QQuickItem *>(object)) {
                // C++ ownership keeps the QML garbage collector from deleting the view. The host
                // deletes it as its QObject parent, while the visual parent only places it in the
                // window.
                QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
                item->setParent(host);
                item->setParentItem(window->contentItem());
                item->setZ(kBannerZ);
                host->m_view = item;
            } else {
                devLog(lcShell(), QStringLiteral("[QevMessenger] cannot build the banner view: ") + component.errorString());
                delete object;
            }
        }
    }
    return host;
}

int BannerHost::show(QevMessengerType type, const QString &message, Millis duration, std::optional<MessageAction> action,
                     QPointer<QObject> context)
{
    Banner banner;
    banner.id = m_nextId++;
    banner.type = type;
    banner.message = message;
    banner.duration = duration;
    const bool hasAction = action.has_value();
    banner.action = std::move(action);
    const int id = banner.id;

    // Only the newest waiting banner is kept: if B and then C arrive while A is leaving, C follows
    // A and B is not shown.
    if (m_pending)
        m_hideTimers.erase(m_pending->id);
    m_pending = std::move(banner);
    // When an exit is already running nothing is started here, because its timer promotes whatever
    // is waiting at that moment.
    if (!m_current)
        promote();
    else if (!m_exiting)
        startExit();

    // This timer counts from the call, including time spent waiting, while m_displayTimer starts
    // at promote. A banner with an action gets just the latter, so waiting does not shorten its
    // time on display.
    if (!hasAction) {
        // Hides this banner only: a newer banner keeps its own time.
        auto timer = std::make_unique<KitTimer>();
        timer->start(duration, [this, id, context] {
            // Copy out first: erasing the timer may release this closure.
            BannerHost *self = this;
            const int own = id;
            // If the context is gone, this timer only removes itself and the display timer ends
            // the banner.
            const bool mounted = !context.isNull();
            self->m_hideTimers.erase(own);
            if (mounted)
                self->hide(own);
        });
        m_hideTimers[id] = std::move(timer);
    }
    emit changed();
    return id;
}

// A waiting banner is dropped without an exit, as it was not on display. An unknown id, or that of
// a banner already leaving, changes nothing, so late timers and repeated calls have no effect.
void BannerHost::hide(int id)
{
    if (m_pending && m_pending->id == id) {
        m_pending.reset();
        return;
    }
    if (m_current && m_current->id == id && !m_exiting) {
        startExit();
        emit changed();
    }
}

void BannerHost::promote()
{
    m_current = std::move(m_pending);
    // Moving from an optional leaves it engaged, so it is emptied by hand; otherwise the next exit
    // would promote the moved-from banner.
    m_pending.reset();
    m_exiting = false;
    if (!m_current)
        return;
    const int id = m_current->id;
    // The banner's own display time, with or without an action.
    m_displayTimer.start(m_current->duration, [this, id] { hide(id); });
}

void BannerHost::startExit()
{
    // m_current stays set until the exit timer fires, so its text and colors remain readable
    // during the animation.
    m_exiting = true;
    m_displayTimer.cancel();
    m_exitTimer.start(kExitDuration, [this] {
        // The banner's own hide timer ends with it, whichever of the timers or calls began the
        // exit.
        if (m_current)
            m_hideTimers.erase(m_current->id);
        m_current.reset();
        m_exiting = false;
        if (m_pending)
            promote();
        emit changed();
    });
}

void BannerHost::triggerAction()
{
    // The exit animation still shows the action, so a press then counts too.
    if (!m_current || !m_current->action)
        return;
    // Copied out so that the callback stays alive even if m_current is cleared while it runs.
    auto callback = m_current->action->callback;
    if (callback)
        callback();
}

QString BannerHost::kind() const
{
    if (!m_current)
        return QString();
    // sizeof counts the terminating null, hence the minus 1: the 17 characters of the prefix are
    // cut and QevMessengerType.error becomes error.
    return toString(m_current->type).mid(int(sizeof("QevMessengerType.")) - 1);
}

int BannerHost::icon() const { return m_current ? iconOf(m_current->type) : 0; }
QColor BannerHost::background() const { return m_current ? backgroundOf(m_current->type) : QColor(); }
QColor BannerHost::foreground() const { return m_current ? foregroundOf(m_current->type) : QColor(); }

int BannerHost::iconOf(QevMessengerType type)
{
    switch (type) {
    case QevMessengerType::success:
        return Icons::checkCircleOutline;
    case QevMessengerType::error:
        return Icons::errorCircle;
    case QevMessengerType::warning:
        return Icons::warningTriangle;
    case QevMessengerType::info:
        break;
    }
    return Icons::infoCircle;
}

QColor BannerHost::backgroundOf(QevMessengerType type)
{
    switch (type) {
    case QevMessengerType::success:
        // fromRgb ignores the alpha byte, which is zero in this value, and gives an opaque color.
        return QColor::fromRgb(QRgb(0x4CAF50));
    case QevMessengerType::error:
        return AppTheme::instance().error();
    case QevMessengerType::warning:
        return QColor::fromRgb(QRgb(0xFF9800));
    case QevMessengerType::info:
        break;
    }
    return AppTheme::instance().primary();
}

QColor BannerHost::foregroundOf(QevMessengerType type)
{
    switch (type) {
    case QevMessengerType::success:
    case QevMessengerType::warning:
        return QColor::fromRgb(QRgb(0xFFFFFF));
    case QevMessengerType::error:
        return AppTheme::instance().onError();
    case QevMessengerType::info:
        break;
    }
    return AppTheme::instance().onPrimary();
}

int QevMessenger::show(QevMessengerType type, const QString &message, QObject *context, Millis duration,
                       std::optional<MessageAction> action)
{
    // The root context replaces only a null context. One that leads to no window is not replaced:
    // the message is logged and 0 is returned.
    QObject *used = context ? context : rootContext();
    QQuickWindow *window = used ? windowOf(used) : nullptr;
    if (!window) {
        devLog(lcShell(), QStringLiteral("[QevMessenger] No context available to show message: ") + message);
        return 0;
    }
    // Feedback comes after the window check, so a message that cannot be shown causes none.
    switch (type) {
    case QevMessengerType::success:
    case QevMessengerType::info:
        tapFeedback();
        break;
    case QevMessengerType::error:
        errorFeedback();
        break;
    case QevMessengerType::warning:
        warningFeedback();
        break;
    }
    BannerHost *host = BannerHost::forWindow(window, itemOf(used));
    return host->show(type, message, duration, std::move(action), QPointer<QObject>(used));
}

int QevMessenger::success(QObject *context, const QString &message)
{
    return show(QevMessengerType::success, message, context, kDefaultDuration);
}

int QevMessenger::error(QObject *context, const QString &message)
{
    return show(QevMessengerType::error, message, context, kDefaultDuration);
}

int QevMessenger::warning(QObject *context, const QString &message, Millis duration)
{
    return show(QevMessengerType::warning, message, context, duration);
}

int QevMessenger::serverUnreachable(QObject *context)
{
    // Texts come from the context first, then from the global localization, with fixed English as
    // the last resort.
    const AppLocalizations *texts = AppLocalizations::of(context);
    if (!texts)
        texts = Localization::instance()->texts();
    return warning(context, texts ? texts->serverCannotBeReached() : QStringLiteral("The server cannot be reached."));
}

int QevMessenger::info(QObject *context, const QString &message, std::optional<MessageAction> action, Millis duration)
{
    return show(QevMessengerType::info, message, context, duration, std::move(action));
}

void QevMessenger::hide(QObject *context, int id)
{
    QObject *used = context ? context : rootContext();
    // The window is not null here, so forWindow returns a host. It creates one if needed, and the
    // id then matches no banner.
    if (QQuickWindow *window = used ? windowOf(used) : nullptr)
        BannerHost::forWindow(window, itemOf(used))->hide(id);
}

void QevMessenger::setRootContext(QObject *context) { rootContextRef() = context; }
QObject *QevMessenger::rootContext() { return rootContextRef(); }

} // namespace tv
