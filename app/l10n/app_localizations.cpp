/*
 * Finds the text table for a locale and wraps it in a text object, and finds the text object that
 * applies to a given QObject. The delegate's support check and the lookup share one language list,
 * so both agree on what is offered. The error texts are a thin view that forwards each question to
 * the text object owning it. Fixed English wording comes from a separate English object, whatever
 * locale the app shows.
 */
#include "l10n/app_localizations.h"

#include <QQuickItem>
#include <QVariant>

#include "l10n/localization_scope.h"
#include "l10n/english_counts.h"

namespace tv {

namespace {

// Offered languages in lookup order; each names its table.
const char *const kLanguages[] = {"ar", "bn", "de", "en", "es", "fa", "fil", "fr", "hi", "id", "it", "ja", "jv",
                                  "km", "ko", "ms", "my", "pt", "ru", "ta",  "te", "th", "tr", "ur", "vi", "zh"};

// Expects a canonical language code and compares it exactly; nullptr means the language is not
// offered. "zh_SG" is not in the list, so its table is reached only through
// resolveAppLocalizations().
const l10n::LocaleTable *tableForLanguage(const QString &language)
{
    for (const char *code : kLanguages)
        if (language == QLatin1String(code))
            return l10n::findLocaleTable(code);
    return nullptr;
}

} // namespace

QString LocalizedErrorTexts::requestTimedOut() const { return m_texts.requestTimedOut(); }
QString LocalizedErrorTexts::unableToConnectToServer() const { return m_texts.unableToConnectToServer(); }
QString LocalizedErrorTexts::secureConnectionFailed() const { return m_texts.secureConnectionFailed(); }
QString LocalizedErrorTexts::serverReturnedEmptyResponse() const { return m_texts.serverReturnedEmptyResponse(); }
QString LocalizedErrorTexts::invalidResponseFromServer() const { return m_texts.invalidResponseFromServer(); }
QString LocalizedErrorTexts::networkProblem() const { return m_texts.pleaseCheckYourInternetConnection(); }
QString LocalizedErrorTexts::serverMayBeUnavailable() const { return m_texts.serverMayBeUnavailable(); }
QString LocalizedErrorTexts::connectionFailure() const { return m_texts.connectionFailed(); }
QString LocalizedErrorTexts::genericFailure() const { return m_texts.somethingWentWrong(); }
QString LocalizedErrorTexts::promoWithBalance() const { return m_texts.promoCodesCantCombineWithBalance(); }
QString LocalizedErrorTexts::insufficientBalance() const { return m_texts.insufficientBalance(); }
QString LocalizedErrorTexts::invalidPromoCode() const { return m_texts.promoCodeNotValid(); }

// The error texts get a reference to this object while it is still being built. They only store it
// here and read through it later, and as a member they never outlive it.
AppLocalizations::AppLocalizations(const l10n::LocaleTable &table, QObject *parent)
    : AppTextMembers(table, parent), m_localeName(QString::fromLatin1(table.code)), m_errorTexts(*this)
{
}

AppLocalizations *AppLocalizations::of(const QObject *context)
{
    for (const QObject *o = context; o;) {
        // An object that is itself a scope answers first, then a scope attached to it. The nearest
        // scope ends the search even when it holds no texts: the result is then nullptr, not the
        // texts of a scope further up.
        if (auto *scope = qobject_cast<const LocalizationScope *>(o))
            return scope->texts();
        if (auto *scope = LocalizationScope::attachedTo(o))
            return scope->texts();
        const auto *item = qobject_cast<const QQuickItem *>(o);
        // The visual parent goes first, since an item can be shown under a different item than the
        // one that owns it. Items without one, and plain objects, go on through the object parent
        // until none is left.
        o = item && item->parentItem() ? item->parentItem() : o->parent();
    }
    return nullptr;
}

const AppLocalizationsDelegate &AppLocalizations::delegate()
{
    static const AppLocalizationsDelegate instance;
    return instance;
}

UnsupportedLocaleError::UnsupportedLocaleError(const LocaleId &locale)
    : std::runtime_error(("AppLocalizations.delegate failed to load unsupported locale \"" + locale.identifier()
                          + "\". This is most likely a fault of the step that generated the text classes; "
                            "please report it with a reproducible sample and that step's configuration.")
                             .toStdString()),
      m_locale(locale)
{
}

bool AppLocalizationsDelegate::isSupported(const LocaleId &locale) const
{
    return tableForLanguage(locale.canonical().language) != nullptr;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const LocaleId &locale) const
{
    return resolveAppLocalizations(locale);
}

std::unique_ptr<AppLocalizations> resolveAppLocalizations(const LocaleId &locale)
{
    // The zh_SG check must stay ahead of the language lookup, which would match "zh" and return
    // the general Chinese table. Any other country is ignored: "zh_TW" gets the "zh" table.
    const LocaleId canonical = locale.canonical();
    // The script is never looked at: Simplified-script systems reach here as zh_SG already.
    if (canonical.language == QLatin1String("zh") && canonical.country == QLatin1String("SG"))
        return std::make_unique<AppLocalizations>(*l10n::findLocaleTable("zh_SG"));
    if (const l10n::LocaleTable *table = tableForLanguage(canonical.language))
        return std::make_unique<AppLocalizations>(*table);
    throw UnsupportedLocaleError(canonical);
}

// --- fixed English counts ---
namespace {

const AppLocalizations &englishTexts()
{
    // Made on first use and kept for the rest of the process, so repeated calls build no new text
    // object.
    static const std::unique_ptr<AppLocalizations> texts =
        AppLocalizations::delegate().load(LocaleId::fromCode(QStringLiteral("en")));
    return *texts;
}

} // namespace

QString englishHoursAgo(qint64 hours)
{
    // The number is written from the full 64-bit value; the int cast serves only to pick the unit
    // word. For 3 the result is "3 ", the English unit for 3, then " ago".
    return QString::number(hours) + QLatin1Char(' ') + englishTexts().hourUnit(static_cast<int>(hours)) + QStringLiteral(" ago");
}

} // namespace tv
