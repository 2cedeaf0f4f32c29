/*
 * Shows modal QML views over a window as coroutines that complete with the value the view was
 * closed with. A shared list records which modals are open on which window, and a shared
 * completion wakes waiting coroutines whenever one goes. showInfoDialog fills in options for
 * showAppDialog, which turns them into properties for showDialogView; that one waits its turn,
 * builds the sheet, registers it, opens it and cleans up. Waiters check again after each wake-up,
 * so a release is a hint to look and not a promise of a free window.
 */
#include "shell/kit/app_dialog.h"

#include <algorithm>
#include <vector>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/log.h"
#include "foundation/app_ending.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "shell/kit/icons.h"
#include "shell/kit/kit_completion.h"
#include "shell/kit/state_scope.h"

namespace tv {
namespace {

const char *const kSheetName = "app-dialog-sheet";

// Collects the sheet's closing value; the sheet's destruction counts as a dismissal.
class SheetResult : public QObject {
    Q_OBJECT
public:
    KitCompletion done;
    QVariant value;

public slots:
    // The first value wins. A sheet that finishes with a value and is then destroyed also reaches
    // dismissed(), which must not overwrite the value with null.
    void finish(const QVariant &v)
    {
        if (done.isCompleted())
            return;
        value = v;
        done.complete();
    }
    void dismissed() { finish(QVariant()); }
};

struct OpenModal {
    QPointer<QObject> view;
    QPointer<QQuickWindow> window;
    bool unasked = false;
};

std::vector<OpenModal> &openModals()
{
    static std::vector<OpenModal> modals;
    return modals;
}

// Completed (and replaced) whenever a modal view lets go.
KitCompletion &modalReleased()
{
    static KitCompletion released;
    return released;
}

void pruneModals()
{
    auto &modals = openModals();
    std::erase_if(modals, [](const OpenModal &m) { return !m.view || !m.window; });
}

void announceRelease()
{
    // Put a fresh completion in place before completing the old one: a waiter that resumes and
    // finds another modal open must wait on one that is still pending.
    KitCompletion released = modalReleased();
    modalReleased() = KitCompletion();
    released.complete();
}

// The open modal of `window` (with `unaskedOnly`, only a pop-up nobody asked for) that `context`
// does not lie inside, if any.
QObject *blockingModal(QQuickItem *context, QQuickWindow *window, bool unaskedOnly)
{
    pruneModals();
    for (const OpenModal &m : openModals()) {
        if (m.window != window || (unaskedOnly && !m.unasked))
            continue;
        bool inside = false;
        // The step limit ends the walk even if the parent chain loops.
        int guard = 0;
        for (QObject *o = context; o && guard < 10000; o = viewParentOf(o), ++guard) {
            if (o == m.view) {
                inside = true;
                break;
            }
        }
        // A modal that contains the context is passed over and the search goes on, so a dialog
        // opened from inside a sheet does not wait for that same sheet.
        if (!inside)
            return m.view;
    }
    return nullptr;
}

} // namespace

void holdModal(QObject *view, QQuickWindow *window, bool unasked)
{
    if (!view || !window)
        return;
    openModals().push_back({view, window, unasked});
    // The QPointer is already null when destroyed() is emitted, so pruning drops this view's
    // entry. After an earlier releaseModal there is nothing left to drop, and the extra
    // announcement only makes waiters look again.
    QObject::connect(view, &QObject::destroyed, [] {
        pruneModals();
        announceRelease();
    });
}

void releaseModal(QObject *view)
{
    auto &modals = openModals();
    const auto before = modals.size();
    std::erase_if(modals, [view](const OpenModal &m) { return m.view == view; });
    if (modals.size() != before)
        announceRelease();
}

bool hasOpenModal(QQuickWindow *window)
{
    pruneModals();
    return std::any_of(openModals().begin(), openModals().end(), [window](const OpenModal &m) { return m.window == window; });
}

QCoro::Task<void> waitForModals(QQuickItem *context, bool unaskedOnly)
{
    // The context may be destroyed while this is suspended, so it is tracked and tested again on
    // each round, along with its window.
    QPointer<QQuickItem> ctx(context);
    while (ctx && ctx->window() && blockingModal(ctx, ctx->window(), unaskedOnly)) {
        KitCompletion released = modalReleased();
        co_await released;
    }
}

QCoro::Task<QVariant> showDialogView(QQuickItem *context, QString file, QVariantMap properties,
                                     std::function<void(QObject *)> created, bool unasked)
{
    QPointer<QQuickItem> opener(context);
    // The flag is inverted on purpose: a pop-up nobody asked for waits for any other modal, while
    // a view the user asked for waits only for unasked ones and may stack on the rest.
    auto others = waitForModals(context, !unasked);
    co_await others;
    // The modal it waited for may have gone with the window, as the application ends.
    if (AppEnding::ending())
        co_return QVariant();
    // Engine and window are looked up only after the wait, since the opener may have been
    // destroyed or have left its window meanwhile.
    QQmlEngine *engine = opener ? qmlEngine(opener) : nullptr;
    QQuickWindow *window = opener ? opener->window() : nullptr;
    if (!engine || !window) {
        devLog(lcShell(), QStringLiteral("[AppDialog] no view to show the dialog on: ") + file);
        co_return QVariant();
    }
    context = opener;
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/") + file));
    properties.insert(QStringLiteral("parent"), QVariant::fromValue(window->contentItem()));
    properties.insert(QStringLiteral("viewOpener"), QVariant::fromValue<QObject *>(context));
    QObject *sheet = component.createWithInitialProperties(properties, qmlContext(context));
    if (!sheet) {
        devLog(lcShell(), QStringLiteral("[AppDialog] cannot build the dialog: ") + component.errorString());
        co_return QVariant();
    }
    // Owned by the opener, so lookups from inside the sheet reach the opener's holders.
    sheet->setParent(context);
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);

    // Has no parent and must outlive the sheet, whose destruction it reports as a dismissal; it is
    // deleted below once its value has been read.
    auto *result = new SheetResult;
    QObject::connect(sheet, SIGNAL(finished(QVariant)), result, SLOT(finish(QVariant)));
    QObject::connect(sheet, &QObject::destroyed, result, &SheetResult::dismissed);
    QPointer<QObject> guard(sheet);
    if (created)
        created(sheet);
    // Registered before it opens, so a view requested from then on already finds it in the list.
    holdModal(sheet, window, unasked);
    QMetaObject::invokeMethod(sheet, "open");

    KitCompletion done = result->done;
    co_await done;
    // Release at once, as deleteLater() runs only later and waiters need not wait for it. If the
    // sheet is already gone, its destroyed handler has done the release.
    if (guard)
        releaseModal(guard);
    const QVariant value = result->value;
    delete result;
    if (guard)
        guard->deleteLater();
    co_return value;
}

QCoro::Task<QVariant> showAppDialog(QQuickItem *context, AppDialogOptions options)
{
    // The default label is needed only when no action component supplies the footer button.
    if (!options.action && options.closeLabel.isEmpty())
        options.closeLabel = dialogCloseLabel(context);
    QVariantMap initial{
        {QStringLiteral("title"), options.title},
        {QStringLiteral("icon"), options.icon},
        {QStringLiteral("message"), options.message},
        {QStringLiteral("closeLabel"), options.closeLabel},
    };
    // Unset options are left out of the map, so the sheet keeps its own defaults for them.
    if (options.accent.isValid())
        initial.insert(QStringLiteral("accent"), options.accent);
    if (options.content)
        initial.insert(QStringLiteral("contentComponent"), QVariant::fromValue(options.content));
    if (options.action)
        initial.insert(QStringLiteral("actionComponent"), QVariant::fromValue(options.action));
    auto show = showDialogView(context, QStringLiteral("AppDialogSheet.qml"), std::move(initial));
    co_return co_await show;
}

QCoro::Task<QVariant> showInfoDialog(QQuickItem *context, QString title, QString message, QString closeLabel)
{
    AppDialogOptions options;
    options.title = std::move(title);
    options.icon = Icons::infoCircle;
    options.message = std::move(message);
    options.closeLabel = std::move(closeLabel);
    co_return co_await showAppDialog(context, std::move(options));
}

QString dialogCloseLabel(const QObject *context)
{
    const AppLocalizations *texts = AppLocalizations::of(context);
    // Falls back in steps: the nearest scope's texts, the app-wide ones, then a fixed English
    // word, so the button is never left without a label.
    if (!texts)
        texts = Localization::instance()->texts();
    const QString label = texts ? texts->close() : QString();
    return label.isEmpty() ? QStringLiteral("Close") : label;
}

bool closeAppDialog(QObject *from, const QVariant &value)
{
    int guard = 0;
    for (QObject *o = from; o && guard < 10000; o = viewParentOf(o), ++guard) {
        // Both the name and a finish(QVariant) method are required; an object with only the name
        // is passed over and the walk goes on upwards.
        if (o->objectName() == QLatin1String(kSheetName) && o->metaObject()->indexOfMethod("finish(QVariant)") >= 0) {
            QMetaObject::invokeMethod(o, "finish", Q_ARG(QVariant, value));
            return true;
        }
    }
    return false;
}

void clearTextField(QObject *textField)
{
    if (!textField)
        return;
    textField->setProperty("text", QString());
    textField->setProperty("cursorPosition", 0);
    // Tested first because invoking a method that does not exist logs a warning.
    if (textField->metaObject()->indexOfMethod("deselect()") >= 0)
        QMetaObject::invokeMethod(textField, "deselect");
}

} // namespace tv

#include "app_dialog.moc"
