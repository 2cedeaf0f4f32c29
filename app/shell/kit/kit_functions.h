#pragma once
// The kit's functions for QML: `Kit.lookupLocalStore(this)`, `Kit.success(this, text)`,
// `Kit.showAppDialog(this, {...}).then(...)`, `Kit.formatAudCents(1234)`.
#include <QJSValue>
#include <QObject>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
// moc cannot parse the coroutine and concept headers; it does not need them.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroQmlTask>
#endif

namespace tv {

// True while an assistive technology (a screen reader) listens.
bool screenReaderListens();

class KitFunctions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Kit)
    QML_SINGLETON
    Q_PROPERTY(QString audPrefix READ audPrefix NOTIFY audPrefixChanged)
    // True while an assistive technology (a screen reader) listens: controls then work out the
    // names they tell it.
    Q_PROPERTY(bool screenReader READ screenReader NOTIFY screenReaderChanged)
public:
    explicit KitFunctions(QObject *parent = nullptr);

    // Mirrors the layout of the item's whole window (pages, pop-ups, banners) or undoes it.
    Q_INVOKABLE static void mirrorWindow(QQuickItem *item, bool mirrored);
    Q_INVOKABLE QObject *lookupApiProvider(QObject *context) const;
    Q_INVOKABLE QObject *lookupQevProvider(QObject *context) const;
    Q_INVOKABLE QObject *lookupLocalStore(QObject *context) const;

    QString audPrefix() const;
    bool screenReader() const;
    Q_INVOKABLE QString formatAudCents(double cents) const;
    // Bind money texts through the prefix so they follow a language change:
    //     text: Kit.formatAudCents(cents, Kit.audPrefix)
    Q_INVOKABLE QString formatAudCents(double cents, const QString &prefix) const;
    Q_INVOKABLE void clearTextField(QObject *textField) const;
    Q_INVOKABLE QString clipboardText() const;
    // True when the app's QML module bundles a file at this path ("assets/logo.png").
    Q_INVOKABLE bool moduleResourceExists(const QString &path) const;

    Q_INVOKABLE void tapFeedback() const;
    Q_INVOKABLE void selectionFeedback() const;
    Q_INVOKABLE void warningFeedback() const;
    Q_INVOKABLE void errorFeedback() const;
    Q_INVOKABLE bool throttleAllow(const QString &key, int intervalMs = 500) const;

    Q_INVOKABLE QString countryCodeOf(const QString &nameOrCode) const;
    Q_INVOKABLE QString countryFlagEmoji(const QString &nameOrCode) const;
    Q_INVOKABLE QString localizedCountryName(const QString &nameOrCode, const QString &languageTag) const;

    // kind: "success", "error", "warning" or "info".
    Q_INVOKABLE int showMessage(const QString &kind, const QString &message, QObject *context, int durationMs,
                                const QString &actionLabel = QString(), const QJSValue &action = QJSValue());
    Q_INVOKABLE int success(QObject *context, const QString &message);
    Q_INVOKABLE int error(QObject *context, const QString &message);
    Q_INVOKABLE int warning(QObject *context, const QString &message, int durationMs = 2500);
    Q_INVOKABLE int info(QObject *context, const QString &message, const QString &actionLabel = QString(),
                         const QJSValue &action = QJSValue(), int durationMs = 1500);

    // options: title, icon, content (Component), action (Component), accent, message, closeLabel.
    Q_INVOKABLE QCoro::QmlTask showAppDialog(QQuickItem *context, const QVariantMap &options);
    // An empty closeLabel gives the localized "close" text.
    Q_INVOKABLE QCoro::QmlTask showInfoDialog(QQuickItem *context, const QString &title, const QString &message,
                                              const QString &closeLabel = QString());
    Q_INVOKABLE QString dialogCloseLabel(QObject *context) const;
    Q_INVOKABLE bool closeDialog(QObject *from, const QVariant &value = QVariant());

    // Cubic Bézier easing through (0,0), (x1,y1), (x2,y2), (1,1), at progress t.
    Q_INVOKABLE static qreal cubic(qreal x1, qreal y1, qreal x2, qreal y2, qreal t);
    // A list card's appearance at list progress t, eased out: starts at 0.08 per index (at
    // most 0.9), lasts 0.3.
    static qreal staggeredCardProgress(int index, qreal t);

signals:
    void audPrefixChanged();
    void screenReaderChanged();
};

} // namespace tv
