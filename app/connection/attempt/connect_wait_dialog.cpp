/*
 * Decides when a slow connect attempt is explained to the user and keeps one dialog for it.
 * update() arms the timer when an attempt becomes pending, and onTimer asks the hooks again before
 * show() builds the QML dialog. The open dialog sits in a static pointer shared by every instance,
 * while the timer and the shown and pending flags belong to one instance.
 */
#include "connection/attempt/connect_wait_dialog.h"

#include <QDebug>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "shell/nav/app_router.h"

namespace tv {
namespace {

// The one open dialog; clears itself when the dialog goes.
QPointer<QObject> &openWaitDialog()
{
    static QPointer<QObject> dialog;
    return dialog;
}

} // namespace

bool ConnectWaitDialog::isAttemptPending(apphost::TunnelStatus status, bool busy, bool connectRequested)
{
    using apphost::TunnelStatus;
    switch (status) {
    case TunnelStatus::Started:
    case TunnelStatus::Stopping:
        return false;
    case TunnelStatus::Starting:
        return true;
    case TunnelStatus::Stopped:
    case TunnelStatus::Invalid:
        // Busy while stopped: still asking for the permission or starting.
        return connectRequested || busy;
    // Busy alone is not enough here: busy without a request is pending when Stopped but not when
    // Unknown.
    case TunnelStatus::Unknown:
        return connectRequested;
    }
    return false;
}

bool ConnectWaitDialog::isOpen() { return !openWaitDialog().isNull(); }

QObject *ConnectWaitDialog::context() { return openWaitDialog().data(); }

// Closing only starts the end: the closed signal schedules the deletion, and isOpen() stays true
// until the object is gone.
void ConnectWaitDialog::close()
{
    if (QObject *dialog = openWaitDialog().data())
        QMetaObject::invokeMethod(dialog, "close");
}

void ConnectWaitDialog::resetForTests()
{
    delete openWaitDialog().data();
    openWaitDialog() = nullptr;
}

void ConnectWaitDialog::update(bool pending)
{
    // Repeated reports are dropped, so the 5 s run from the first pending one and are not
    // extended.
    if (pending == m_lastPending)
        return;
    m_lastPending = pending;
    if (!pending) {
        m_timer.cancel();
        // Lets the next attempt show the dialog again.
        m_shown = false;
        close();
        return;
    }
    if (m_shown)
        return;
    m_timer.cancel();
    m_timer.start(kDelay, [this] { onTimer(); });
}

void ConnectWaitDialog::resume()
{
    if (m_lastPending && !m_shown && !m_timer.isActive())
        onTimer();
}

void ConnectWaitDialog::onTimer()
{
    // Returns without arming the timer again; resume() relies on that idle timer to recognise a
    // dialog that came due unseen.
    if (!m_hooks.stillPending() || isOpen())
        return;
    if (m_hooks.inForeground()) {
        show();
        return;
    }
    m_timer.start(kRetry, [this] { onTimer(); });
}

// Polls once a second only while in the window; otherwise resume() has to pick it up.
void ConnectWaitDialog::retry()
{
    if (!m_hooks.inWindow())
        return;
    m_timer.cancel();
    m_timer.start(kRetry, [this] { onTimer(); });
}

void ConnectWaitDialog::show()
{
    QQuickItem *navigator = RootNavigatorKey::currentContext();
    const AppLocalizations *t = navigator ? AppLocalizations::of(navigator) : nullptr;
    if (!t)
        t = navigator ? Localization::instance()->texts() : nullptr;
    QQmlEngine *engine = navigator ? qmlEngine(navigator) : nullptr;
    if (!navigator || !navigator->window() || !engine || !t) {
        retry();
        return;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/ConnectWaitDialog.qml")));
    QVariantMap initial{
        {QStringLiteral("parent"), QVariant::fromValue(navigator->window()->contentItem())},
        {QStringLiteral("title"), t->connectingTakingLonger()},
        {QStringLiteral("message"), t->firstConnectionExplanation()},
        {QStringLiteral("closeTooltip"), t->close()},
    };
    // Set before the build, so a component that fails is not tried again for the same attempt.
    m_shown = true;
    QObject *dialog = component.createWithInitialProperties(initial, qmlContext(navigator));
    if (!dialog) {
        qCDebug(lcConnection).noquote() << QStringLiteral("[Dashboard] cannot build the connect-wait dialog: ")
                + component.errorString();
        return;
    }
    // The navigator keeps it: the dialog may outlive the screen that opened it.
    dialog->setParent(navigator);
    // Keeps the QML engine from collecting the dialog; the navigator or deleteLater ends it.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    openWaitDialog() = dialog;
    QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
    QMetaObject::invokeMethod(dialog, "open");
}

} // namespace tv
