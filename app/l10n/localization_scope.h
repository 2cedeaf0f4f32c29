#pragma once
// Holds the text object of the current locale for everything beneath it, and tells bindings
// when it is replaced. `Localization` is the app-wide scope that QML reads:
//     text: Localization.texts.signIn
//     text: Localization.texts.hoursRemaining(3)
// Both re-evaluate on `textsChanged`, because the binding reads `texts` first.
#include <memory>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "l10n/app_localizations.h"
#include "l10n/locale_id.h"

class QQmlEngine;
class QJSEngine;

namespace tv {

class LocalizationScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tv::AppLocalizations *texts READ texts NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString localeName READ localeName NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString locale READ localeCode WRITE setLocaleCode NOTIFY textsChanged FINAL)
    // The texts' language is written right to left (Arabic, Persian, Urdu).
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY textsChanged FINAL)

public:
    // Starts with the English texts, so a scope always holds a text object.
    explicit LocalizationScope(QObject *parent = nullptr);
    ~LocalizationScope() override;

    AppLocalizations *texts() const { return m_texts.get(); }
    QString localeName() const { return m_texts ? m_texts->localeName() : QString(); }
    bool rightToLeft() const;

    // The locale last asked for (as given) and its code form.
    LocaleId locale() const { return m_requested; }
    QString localeCode() const { return m_requested.identifier(); }

    // Resolves the locale (Chinese by script first, as the root view does); one that is not
    // offered falls back to English, as the toolkit's default matching does. The text object
    // is replaced only when the resolved locale differs.
    void setLocale(const LocaleId &locale);
    void setLocaleCode(const QString &code) { setLocale(LocaleId::fromCode(code)); }

    // Makes this scope the one that AppLocalizations::of finds from `root` and beneath it.
    void attachTo(QObject *root);
    static LocalizationScope *attachedTo(const QObject *object);

signals:
    void textsChanged();

private:
    LocaleId m_requested;
    std::unique_ptr<AppLocalizations> m_texts;
};

// The app-wide scope, one per process; QML sees it as the singleton `Localization`.
class Localization : public tv::LocalizationScope {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Localization *instance();
    static Localization *create(QQmlEngine *, QJSEngine *);
    // `texts`, or the app-wide texts when there are none.
    static const AppLocalizations *textsOr(const AppLocalizations *texts) { return texts ? texts : instance()->texts(); }

    // Tests only: back to English.
    static void resetForTests();

private:
    // Private, so the QML engine takes the process-wide instance through create().
    Localization() = default;
};

// One text of `texts`, or its English form when there is no localization scope.
QString textOrEnglish(const AppLocalizations *texts, QString (AppLocalizations::*text)() const, const char *english);

} // namespace tv
