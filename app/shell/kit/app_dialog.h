#pragma once
// The app's standard dialog: a bottom sheet holding an AppDialogCard. The sheet's result is
// the value it was closed with, or null when it was dismissed (tap outside, drag down).
#include <functional>

#include <QColor>
#include <QString>
#include <QVariant>
#include <QCoroTask>

class QObject;
class QQmlComponent;
class QQuickItem;
class QQuickWindow;

namespace tv {

struct AppDialogOptions {
    QString title;
    int icon = 0;                     // a code point of the icon font
    QQmlComponent *content = nullptr; // the body view
    QQmlComponent *action = nullptr;  // the footer button (a DialogActionButton)
    QColor accent;                    // invalid: the theme's primary colour
    // Without a content component: this text in a padded scroll view.
    QString message;
    // Without an action component: a filled closing button with this label; empty: the
    // localized "close" text of the context's language.
    QString closeLabel;
};

// One modal at a time: the modal views open on each window, kept from their opening until their
// result is in (or they are gone). A pop-up that nobody asked for (`unasked`: the notice) waits
// until no other modal is open, and any view due while such a pop-up is open waits for it. Views
// the user asked for may stack (an explanation over a picker).
void holdModal(QObject *view, QQuickWindow *window, bool unasked = false);
void releaseModal(QObject *view);
bool hasOpenModal(QQuickWindow *window);
// Completes once no modal (with `unaskedOnly`, no unasked pop-up) is open on the window of
// `context`, besides one that `context` lies inside.
QCoro::Task<void> waitForModals(QQuickItem *context, bool unaskedOnly = false);

// Shows the sheet over the window of `context`. Completes with the closing value.
QCoro::Task<QVariant> showAppDialog(QQuickItem *context, AppDialogOptions options);
// Shows a dialog view of the module (a Popup with `open()` and a `finished(var)` signal, a file
// name such as "PlanPurchaseSheet.qml") over the window of `context`, waiting as said above,
// with these properties set; `created` sees the view before it opens. Completes with the value it finished with;
// its destruction counts as a dismissal (null).
QCoro::Task<QVariant> showDialogView(QQuickItem *context, QString file, QVariantMap properties,
                                     std::function<void(QObject *)> created = {}, bool unasked = false);
// The information dialog: info icon, the message, one closing button (labelled as above).
QCoro::Task<QVariant> showInfoDialog(QQuickItem *context, QString title, QString message, QString closeLabel = QString());
// The localized label of a dialog's closing button for views under `context`: the texts of
// the nearest localization scope, else the app-wide ones.
QString dialogCloseLabel(const QObject *context);
// Closes the nearest dialog sheet above `from` with `value`. False when there is none.
bool closeAppDialog(QObject *from, const QVariant &value = QVariant());

// Empties a text field: no text, cursor at 0, nothing selected.
void clearTextField(QObject *textField);

} // namespace tv
