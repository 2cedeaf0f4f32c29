/*
 * Owns the text object of the chosen locale and swaps it when the locale changes. setLocale()
 * resolves the request, loads the new texts, puts them in place and only then signals, so bindings
 * that wake up read the new object. A scope can also be attached to an object through a dynamic
 * property, and one scope serves the whole process.
 */
#include "l10n/localization_scope.h"

#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QVariant>

#include "l10n/supported_locales.h"

namespace tv {

namespace {
constexpr const char *kScopeProperty = "tvLocalizationScope";
}

// m_texts is built from m_requested, so m_requested has to stay declared first in the class.
LocalizationScope::LocalizationScope(QObject *parent)
    : QObject(parent), m_requested{QStringLiteral("en"), {}, {}}, m_texts(resolveAppLocalizations(m_requested))
{
    QQmlEngine::setObjectOwnership(m_texts.get(), QQmlEngine::CppOwnership);
}

LocalizationScope::~LocalizationScope() = default;

void LocalizationScope::setLocale(const LocaleId &locale)
{
    m_requested = locale;
    // The root view's resolution runs before the delegate: Simplified-script Chinese to zh_SG.
    const LocaleId resolved = resolveChineseLocale(locale).value_or(locale);
    const AppLocalizationsDelegate &delegate = AppLocalizations::delegate();
    std::unique_ptr<AppLocalizations> next = delegate.isSupported(resolved)
        ? delegate.load(resolved)
        : resolveAppLocalizations(LocaleId{QStringLiteral("en"), {}, {}});
    // Going from zh_CN to zh_MY stops here, as both resolve to zh_SG: the current object stays,
    // `next` is freed and no binding runs again.
    if (m_texts && next->localeName() == m_texts->localeName())
        return;
    // Keep the old object alive until bindings have moved to the new one.
    std::unique_ptr<AppLocalizations> old = std::move(m_texts);
    m_texts = std::move(next);
    QQmlEngine::setObjectOwnership(m_texts.get(), QQmlEngine::CppOwnership);
    emit textsChanged();
    // release() comes first because the unique_ptr would otherwise delete the object at the end of
    // this function; deleteLater() waits for the event loop.
    if (old)
        old.release()->deleteLater();
}

void LocalizationScope::attachTo(QObject *root)
{
    // The QPointer turns null when the scope is destroyed, so attachedTo() then returns null and
    // not a dangling pointer.
    if (root)
        root->setProperty(kScopeProperty, QVariant::fromValue(QPointer<QObject>(this)));
}

LocalizationScope *LocalizationScope::attachedTo(const QObject *object)
{
    const QVariant v = object->property(kScopeProperty);
    return v.isValid() ? qobject_cast<LocalizationScope *>(v.value<QPointer<QObject>>().data()) : nullptr;
}

Localization *Localization::instance()
{
    // Made on first use and not deleted, so pointers to it stay valid until the process ends.
    static Localization *scope = [] {
        auto *s = new Localization;
        QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
        return s;
    }();
    return scope;
}

Localization *Localization::create(QQmlEngine *, QJSEngine *) { return instance(); }

void Localization::resetForTests() { instance()->setLocale(LocaleId{QStringLiteral("en"), {}, {}}); }

QString textOrEnglish(const AppLocalizations *texts, QString (AppLocalizations::*text)() const, const char *english)
{
    return texts ? (texts->*text)() : QString::fromUtf8(english);
}

bool LocalizationScope::rightToLeft() const { return QLocale(localeName()).textDirection() == Qt::RightToLeft; }

} // namespace tv
