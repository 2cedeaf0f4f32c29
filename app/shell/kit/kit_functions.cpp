/*
 * Carries out what QML asks of the Kit singleton. Most calls go straight on to functions and
 * static classes of the namespace, with QML's values converted on the way: milliseconds to Millis,
 * an option map to AppDialogOptions, a script callback to a MessageAction. Two process-wide
 * notifiers, for the screen reader and the money prefix, are relayed as signals of each instance,
 * so that bindings read the properties again. Window mirroring and the easing curves are worked
 * out here.
 */
#include "shell/kit/kit_functions.h"

#include <QAccessible>
#include <QClipboard>
#include <QEasingCurve>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QQuickItem>
#include <QCoro/QCoroQml>

#include "l10n/region/country.h"
#include "l10n/region/money_format.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"

namespace tv {
namespace {

// The label decides: an empty one means no action, whatever the callback. A label with a value
// that cannot be called still gives an action, which does nothing when run. The closure holds its
// own copy of the callback, as it may run long after the QML call has returned.
std::optional<MessageAction> actionOf(const QString &label, const QJSValue &callback)
{
    if (label.isEmpty())
        return std::nullopt;
    QJSValue fn = callback;
    return MessageAction{label, [fn]() mutable {
                             if (fn.isCallable())
                                 fn.call();
                         }};
}

} // namespace

namespace {

// Keeps the accessibility switch for every Kit instance. Made when the library loads, so it sees
// every switch (a platform without an accessibility bridge only reports it to observers).
class ScreenReaderNotifier : public QObject, public QAccessible::ActivationObserver {
    Q_OBJECT
public:
    ScreenReaderNotifier() { QAccessible::installActivationObserver(this); }
    // QAccessible keeps a plain pointer to the observer, so it has to be taken off before the
    // object goes.
    ~ScreenReaderNotifier() override { QAccessible::removeActivationObserver(this); }
    void accessibilityActiveChanged(bool active) override
    {
        // A repeated report of the same state is dropped, so bindings are not evaluated again for
        // nothing.
        if (active == m_active)
            return;
        m_active = active;
        emit changed();
    }
    // Either source is enough: a report of false does not turn this off while QAccessible itself
    // is still active.
    bool active() const { return m_active || QAccessible::isActive(); }
signals:
    void changed();

private:
    bool m_active = false;
};

ScreenReaderNotifier g_screenReader;

ScreenReaderNotifier &screenReaderNotifier() { return g_screenReader; }

} // namespace

KitFunctions::KitFunctions(QObject *parent) : QObject(parent)
{
    connect(&screenReaderNotifier(), &ScreenReaderNotifier::changed, this, &KitFunctions::screenReaderChanged);
    // A function-local static runs the registration once per process, however many instances are
    // made. It is needed before QML can use the tasks that the dialog calls return.
    static const bool registered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(registered);
    connect(&audPrefixNotifier(), &AudPrefixNotifier::changed, this, &KitFunctions::audPrefixChanged);
}

QObject *KitFunctions::lookupApiProvider(QObject *context) const { return tv::lookupApiProvider(context); }
QObject *KitFunctions::lookupQevProvider(QObject *context) const { return tv::lookupQevProvider(context); }
QObject *KitFunctions::lookupLocalStore(QObject *context) const { return tv::lookupLocalStore(context); }

QString KitFunctions::audPrefix() const { return tv::audPrefix(); }
bool screenReaderListens() { return screenReaderNotifier().active(); }

bool KitFunctions::screenReader() const { return screenReaderListens(); }
QString KitFunctions::formatAudCents(double cents) const { return tv::formatAudCents(cents); }
QString KitFunctions::formatAudCents(double cents, const QString &prefix) const { return tv::formatAudCents(cents, prefix); }
void KitFunctions::clearTextField(QObject *textField) const { tv::clearTextField(textField); }

QString KitFunctions::clipboardText() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

bool KitFunctions::moduleResourceExists(const QString &path) const
{
    // The path is relative to the module's folder in the bundled resources and is appended as
    // given, without a leading slash. An empty one would name the folder itself, not a file.
    return !path.isEmpty() && QFile::exists(QStringLiteral(":/qt/qml/Tarnvale/") + path);
}

void KitFunctions::tapFeedback() const { tv::tapFeedback(); }
void KitFunctions::selectionFeedback() const { tv::selectionFeedback(); }
void KitFunctions::warningFeedback() const { tv::warningFeedback(); }
void KitFunctions::errorFeedback() const { tv::errorFeedback(); }

bool KitFunctions::throttleAllow(const QString &key, int intervalMs) const { return TapThrottle::allow(key, Millis(intervalMs)); }

QString KitFunctions::countryCodeOf(const QString &nameOrCode) const { return tv::countryCodeOf(nameOrCode); }
QString KitFunctions::countryFlagEmoji(const QString &nameOrCode) const { return tv::countryFlagEmoji(nameOrCode); }
QString KitFunctions::localizedCountryName(const QString &nameOrCode, const QString &languageTag) const
{
    return tv::localizedCountryName(nameOrCode, languageTag);
}

int KitFunctions::showMessage(const QString &kind, const QString &message, QObject *context, int durationMs,
                              const QString &actionLabel, const QJSValue &action)
{
    // Stays info unless the kind matches one of the names below exactly, so "Error" with a capital
    // is shown as info too.
    QevMessengerType type = QevMessengerType::info;
    if (kind == QLatin1String("success"))
        type = QevMessengerType::success;
    else if (kind == QLatin1String("error"))
        type = QevMessengerType::error;
    else if (kind == QLatin1String("warning"))
        type = QevMessengerType::warning;
    return QevMessenger::show(type, message, context, Millis(durationMs), actionOf(actionLabel, action));
}

int KitFunctions::success(QObject *context, const QString &message) { return QevMessenger::success(context, message); }
int KitFunctions::error(QObject *context, const QString &message) { return QevMessenger::error(context, message); }

int KitFunctions::warning(QObject *context, const QString &message, int durationMs)
{
    return QevMessenger::warning(context, message, Millis(durationMs));
}

int KitFunctions::info(QObject *context, const QString &message, const QString &actionLabel, const QJSValue &action,
                       int durationMs)
{
    return QevMessenger::info(context, message, actionOf(actionLabel, action), Millis(durationMs));
}

// Applies at once, and again whenever the item moves to another window. Two dynamic properties on
// the item carry the state: one keeps a second call from connecting again, the other gives the
// handler the latest wish. Called with true and then false, the item has one connection, which
// applies false in the next window.
void KitFunctions::mirrorWindow(QQuickItem *item, bool mirrored)
{
    if (!item)
        return;
    // On the window's content item, so the pop-up layer beside the pages inherits it too.
    const auto apply = [item, mirrored] {
        QQuickWindow *window = item->window();
        // An item not yet in a window is left for now; the windowChanged connection below applies
        // the value once it gets one.
        if (!window)
            return;
        // LayoutMirroring is an attached property, and its name can only be resolved through a QML
        // context that knows the type, here the item's own.
        QQmlContext *context = qmlContext(item);
        QQmlProperty(window->contentItem(), QStringLiteral("LayoutMirroring.enabled"), context).write(mirrored);
        QQmlProperty(window->contentItem(), QStringLiteral("LayoutMirroring.childrenInherit"), context).write(true);
    };
    apply();
    if (!item->property("_mirrorFollowsWindow").toBool()) {
        item->setProperty("_mirrorFollowsWindow", true);
        // With the item as the receiver too, the connection ends when the item is destroyed.
        connect(item, &QQuickItem::windowChanged, item, [item] { mirrorWindow(item, item->property("_mirrored").toBool()); });
    }
    item->setProperty("_mirrored", mirrored);
}

QCoro::QmlTask KitFunctions::showAppDialog(QQuickItem *context, const QVariantMap &options)
{
    AppDialogOptions o;
    o.title = options.value(QStringLiteral("title")).toString();
    o.icon = options.value(QStringLiteral("icon")).toInt();
    o.content = options.value(QStringLiteral("content")).value<QQmlComponent *>();
    o.action = options.value(QStringLiteral("action")).value<QQmlComponent *>();
    // A missing key reads as an empty text, icon 0 or a null component. The accent is set only
    // when given, so that otherwise AppDialogOptions keeps its own initial value.
    const QVariant accent = options.value(QStringLiteral("accent"));
    if (accent.isValid())
        o.accent = accent.value<QColor>();
    o.message = options.value(QStringLiteral("message")).toString();
    o.closeLabel = options.value(QStringLiteral("closeLabel")).toString();
    return tv::showAppDialog(context, std::move(o));
}

QCoro::QmlTask KitFunctions::showInfoDialog(QQuickItem *context, const QString &title, const QString &message,
                                            const QString &closeLabel)
{
    return tv::showInfoDialog(context, title, message, closeLabel);
}

QString KitFunctions::dialogCloseLabel(QObject *context) const { return tv::dialogCloseLabel(context); }

bool KitFunctions::closeDialog(QObject *from, const QVariant &value) { return closeAppDialog(from, value); }

// Here t is the position along the x axis and the result is the curve's y at that point, not the
// point at Bézier parameter t. Values outside 0 to 1 are held at the ends.
qreal KitFunctions::cubic(qreal x1, qreal y1, qreal x2, qreal y2, qreal t)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

// Card 3 runs from 0.24 to 0.54, so at t = 0.39 it is halfway before easing. From index 9 the end
// is capped at 1, which shortens the run: card 10 has 0.8 to 1. From index 12 on, all cards share
// 0.9 to 1, so even a long list is complete at t = 1.
qreal KitFunctions::staggeredCardProgress(int index, qreal t)
{
    const qreal start = std::clamp(0.08 * index, 0.0, 0.9);
    const qreal end = std::clamp(start + 0.3, start, 1.0);
    const qreal local = end > start ? std::clamp((t - start) / (end - start), 0.0, 1.0) : 1.0;
    return cubic(0.215, 0.61, 0.355, 1, local);
}

} // namespace tv

#include "kit_functions.moc"
