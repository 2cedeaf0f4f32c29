/*
 * Takes the app's name from the localization, remembers it as the last title and sends it over a
 * method channel from a queued call. Completion of the item and each textsChanged lead to
 * refreshTitle, which drops a name equal to the last one. The item also stretches its children to
 * its own size.
 */
#include "root/window_title_keeper.h"

#include <QPointer>

#include "channels/channel_errors.h"
#include "channels/method_channel.h"
#include "core/async.h"
#include "l10n/localization_scope.h"

namespace tv {
namespace {

// Returns a reference to the static pointer, so one accessor serves reading and setting; null
// selects Messenger::instance().
Messenger *&messengerOverride()
{
    static Messenger *m = nullptr;
    return m;
}

// The title is taken by value because the coroutine's frame must own it: the caller's reference
// may end while the send is suspended.
QCoro::Task<void> sendTitle(QString title)
{
    MethodChannel channel(WindowTitleKeeper::channelName, messengerOverride() ? *messengerOverride() : Messenger::instance());
    try {
        auto call = channel.invokeMethod(QStringLiteral("setTitle"), Json(title.toStdString()));
        co_await call;
    } catch (const MissingPluginException &) {
        // A host without the branding channel keeps its own title.
    }
}

} // namespace

WindowTitleKeeper::WindowTitleKeeper(QQuickItem *parent) : QQuickItem(parent)
{
    connect(Localization::instance(), &LocalizationScope::textsChanged, this, &WindowTitleKeeper::refreshTitle);
}

void WindowTitleKeeper::setMessengerForTests(Messenger *messenger) { messengerOverride() = messenger; }

void WindowTitleKeeper::componentComplete()
{
    QQuickItem::componentComplete();
    refreshTitle();
}

void WindowTitleKeeper::refreshTitle()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (!texts)
        texts = Localization::instance()->texts();
    // Leaves m_lastTitle untouched, so the next textsChanged tries again.
    if (!texts)
        return;
    const QString title = texts->appName();
    // The optional starts empty and then equals no string, so the first name passes.
    if (m_lastTitle == title)
        return;
    m_lastTitle = title;
    // Several changes within one turn send only the last.
    QPointer<WindowTitleKeeper> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, title] {
            if (self && self->m_lastTitle == title)
                self->send(title);
        },
        Qt::QueuedConnection);
}

void WindowTitleKeeper::send(const QString &title)
{
    // Failures other than a missing handler reach the task logger.
    fireAndForget(sendTitle(title), QStringLiteral("[WindowTitleKeeper] "));
}

void WindowTitleKeeper::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    fitChildren();
}

void WindowTitleKeeper::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // A child added later would otherwise keep its own size until the next geometry change.
    if (change == ItemChildAddedChange)
        fitChildren();
}

void WindowTitleKeeper::fitChildren()
{
    for (QQuickItem *child : childItems())
        child->setSize(size());
}

} // namespace tv
