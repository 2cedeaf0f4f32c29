#pragma once
// The text object of one locale, the delegate that makes it, and the lookup from a locale to
// its texts. Every member is generated from the text files under app/l10n/texts.
#include <memory>
#include <stdexcept>

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/error_texts.h"
#include "l10n/app_text_members.h"
#include "l10n/locale_id.h"

namespace tv {

class AppLocalizations;
class AppLocalizationsDelegate;

// The texts the error mapping picks from, answered by one text object.
class LocalizedErrorTexts final : public ErrorTexts {
public:
    explicit LocalizedErrorTexts(const AppLocalizations &texts) : m_texts(texts) {}
    QString requestTimedOut() const override;
    QString unableToConnectToServer() const override;
    QString secureConnectionFailed() const override;
    QString serverReturnedEmptyResponse() const override;
    QString invalidResponseFromServer() const override;
    QString networkProblem() const override;
    QString serverMayBeUnavailable() const override;
    QString connectionFailure() const override;
    QString genericFailure() const override;
    QString promoWithBalance() const override;
    QString insufficientBalance() const override;
    QString invalidPromoCode() const override;

private:
    const AppLocalizations &m_texts;
};

// Immutable: a new object is made whenever the resolved locale changes.
class AppLocalizations : public AppTextMembers {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Text objects come from Localization.texts")
    Q_PROPERTY(QString localeName READ localeName CONSTANT FINAL)

public:
    AppLocalizations(const l10n::LocaleTable &table, QObject *parent = nullptr);

    // The code of the locale ("en", "zh", "zh_SG").
    QString localeName() const { return m_localeName; }

    const ErrorTexts &errorTexts() const { return m_errorTexts; }

    // The text object of the nearest localization scope above `context` (its object parents,
    // and visual parents for items); nullptr when there is none or it holds no texts.
    static AppLocalizations *of(const QObject *context);

    static const AppLocalizationsDelegate &delegate();

private:
    QString m_localeName;
    LocalizedErrorTexts m_errorTexts;
};

// Raised when texts are asked for a locale that is not offered.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const LocaleId &locale);
    const LocaleId &locale() const { return m_locale; }

private:
    LocaleId m_locale;
};

class AppLocalizationsDelegate {
public:
    // True when the canonical language code is one of the offered languages; script and
    // country play no part.
    bool isSupported(const LocaleId &locale) const;

    // Makes the text object at once (nothing is loaded later); throws UnsupportedLocaleError.
    std::unique_ptr<AppLocalizations> load(const LocaleId &locale) const;

    // Rebuilding never reloads the texts.
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};

// The lookup: zh with country SG gives zh_SG, otherwise the first offered language equal to
// the canonical language code. A new object on every call. Throws UnsupportedLocaleError.
std::unique_ptr<AppLocalizations> resolveAppLocalizations(const LocaleId &locale);

} // namespace tv
