/*
 * Asks the user to sign in again after the session was rejected, and carries out the answer.
 * schedule() closes the gate and queues present(), which gathers what the prompt needs and awaits
 * showReLoginPrompt(). That coroutine builds the QML prompt, waits for a choice, then calls back:
 * first to reopen the gate, then perhaps into signOutThen(). The account ticket taken in
 * schedule() is checked along the way: before the prompt is built, on a session change while it is
 * open, and before a button's action signs out.
 */
#include "shell/nav/session_prompt.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/async.h"
#include "core/log.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/kit_completion.h"
#include "shell/kit/lookups.h"
#include "shell/nav/app_router.h"

namespace tv {
namespace {

// The button the prompt was closed with: "primary", "second", "skip", or "" when dismissed.
class PromptChoice : public QObject {
    Q_OBJECT
public:
    KitCompletion done;
    QString choice;

public slots:
    void finish(const QString &c)
    {
        // The first answer wins: the prompt's destruction also ends up here and must not overwrite
        // a button already picked.
        if (done.isCompleted())
            return;
        choice = c;
        done.complete();
    }
    void dismissed() { finish(QString()); }
};

} // namespace

QCoro::Task<bool> showReLoginPrompt(QQuickItem *context, bool showSecondAction, std::function<void()> second,
                                    std::function<void()> primary, std::function<void()> skip)
{
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    QQuickWindow *window = context ? context->window() : nullptr;
    if (!engine || !window) {
        // No prompt will appear, but skip still has to run: it resets m_showing, and without that
        // schedule() would return early from then on.
        if (skip)
            skip();
        co_return false;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/ReLoginPrompt.qml")));
    if (!component.isReady()) {
        devLog(lcShell(), QStringLiteral("[AppRoot] cannot build the session prompt: ") + component.errorString());
        if (skip)
            skip();
        co_return false;
    }
    const QVariantMap initial{
        {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())},
        {QStringLiteral("showSecondAction"), showSecondAction},
        {QStringLiteral("viewOpener"), QVariant::fromValue<QObject *>(context)},
    };
    QObject *prompt = component.createWithInitialProperties(initial, qmlContext(context));
    if (!prompt) {
        devLog(lcShell(), QStringLiteral("[AppRoot] cannot build the session prompt: ") + component.errorString());
        if (skip)
            skip();
        co_return false;
    }
    // Its visual parent is the window's content item, but its QObject parent is context: it dies
    // with that item, and closeIfScopeEnded() can find it among the item's children.
    prompt->setParent(context);
    QQmlEngine::setObjectOwnership(prompt, QQmlEngine::CppOwnership);
    auto *choice = new PromptChoice;
    QObject::connect(prompt, SIGNAL(finished(QString)), choice, SLOT(finish(QString)));
    // Without this, a prompt destroyed along with context would leave the co_await below waiting
    // for good.
    QObject::connect(prompt, &QObject::destroyed, choice, &PromptChoice::dismissed);
    QPointer<QObject> guard(prompt);
    holdModal(prompt, window); // pop-ups due meanwhile wait for it
    QMetaObject::invokeMethod(prompt, "open");

    KitCompletion done = choice->done;
    co_await done;
    // Read out before choice goes; deleting it also drops both connections, so the prompt's later
    // destruction reaches nothing.
    const QString picked = choice->choice;
    delete choice;
    if (guard) {
        releaseModal(guard);
        guard->deleteLater();
    }
    // Every way out clears the gate first.
    if (skip)
        skip();
    if (picked == QLatin1String("primary")) {
        if (primary)
            primary();
        co_return true;
    }
    if (picked == QLatin1String("second") && showSecondAction && second)
        second();
    co_return false;
}

SessionPromptScheduler::SessionPromptScheduler(LocalSignOut signOut, AccountTicket accountNow, QObject *parent)
    : QObject(parent), m_signOut(std::move(signOut)), m_accountNow(std::move(accountNow))
{
}

void SessionPromptScheduler::schedule()
{
    if (m_showing)
        return;
    // Set before the call is queued, so several rejections in one turn of the event loop yield a
    // single prompt.
    m_showing = true;
    // The rejected account is the one signed in at the rejection.
    m_scope = m_accountNow ? m_accountNow() : std::nullopt;
    QPointer<SessionPromptScheduler> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                fireAndForget(self->present(), QStringLiteral("[AppRoot] "));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SessionPromptScheduler::present()
{
    QQuickItem *context = RootNavigatorKey::currentContext();
    // The account may have changed before this queued call ran. With no ticket, scopeEnded() is
    // false and the prompt goes ahead.
    if (!context || scopeEnded()) {
        m_showing = false; // the next rejection may prompt again
        co_return;
    }
    QPointer<QObject> account = lookupApiProvider(context);
    auto *store = qobject_cast<LocalStore *>(lookupLocalStore(context));
    const bool offerSecond = store && store->encodedConfig() && !store->encodedConfig()->isEmpty();
    // The button actions keep their own copy, since the next schedule() overwrites m_scope and may
    // come as soon as clear has run.
    const std::optional<Epoch::Ticket> scope = m_scope;

    QPointer<SessionPromptScheduler> self(this);
    QPointer<QQuickItem> guardContext(context);
    // A sign-out or another account's sign-in while it is open closes it.
    QMetaObject::Connection follow;
    if (auto *provider = qobject_cast<ApiProvider *>(account.data()))
        follow = connect(provider, &ApiProvider::sessionChanged, this, [self, guardContext] {
            if (self && guardContext)
                self->closeIfScopeEnded(guardContext);
        });
    auto clear = [self] {
        if (self)
            self->m_showing = false;
    };
    auto primary = [self, account, scope] {
        if (self)
            fireAndForget(self->signOutThen(account, scope, true), QStringLiteral("[AppRoot] "));
    };
    auto second = [self, account, scope] {
        if (self)
            fireAndForget(self->signOutThen(account, scope, false), QStringLiteral("[AppRoot] "));
    };
    auto shown = showReLoginPrompt(context, offerSecond, second, primary, clear);
    co_await shown;
    // follow is empty when no provider was found, and disconnecting it then does nothing.
    QObject::disconnect(follow);
}

void SessionPromptScheduler::closeIfScopeEnded(QObject *context)
{
    if (!scopeEnded())
        return;
    // The empty choice matches neither button, so neither action follows; a prompt whose done is
    // already set is left to its own answer.
    for (QObject *prompt : context->findChildren<QObject *>(QStringLiteral("relogin-prompt")))
        if (!prompt->property("done").toBool())
            QMetaObject::invokeMethod(prompt, "finish", Q_ARG(QVariant, QString()));
}

QCoro::Task<void> SessionPromptScheduler::signOutThen(QPointer<QObject> account, std::optional<Epoch::Ticket> scope, bool toLogin)
{
    // Another account is current now: the rejected one is gone already.
    if (scope && !scope->isCurrent())
        co_return;
    QPointer<SessionPromptScheduler> self(this);
    // With the account object gone there is nothing to sign out, yet the primary button still
    // leads to the sign-in screen.
    if (account && m_signOut) {
        auto signOut = m_signOut(account.data());
        co_await signOut;
    }
    if (!self)
        co_return;
    // The gate was cleared when the prompt closed; a prompt scheduled since then holds it now.
    // The sign-out's outcome is not inspected: the sign-in screen opens regardless.
    if (toLogin)
        appRouter().go(QStringLiteral("/login"));
}

} // namespace tv

#include "session_prompt.moc"
