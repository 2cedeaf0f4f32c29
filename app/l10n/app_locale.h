#pragma once
// Which locale the app shows: the one chosen in the settings, else the system's preferred
// list. System tags are read as written (a bare "zh" has no script or country; QLocale would
// fill in Simplified script and China).
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "l10n/locale_id.h"

namespace tv {

// "zh_TW.UTF-8", "zh-Hans-TW", "en_GB@euro" -> subtags; "C" and "POSIX" give no language.
LocaleId parseRawLocaleTag(const QString &tag);
// The preferred list as the environment gives it (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG),
// without entries that name no language.
std::vector<LocaleId> systemPreferredLocales(const QStringList &rawTags);
QStringList systemLocaleTags();

// The chosen locale, else the first preferred one, through resolveChineseLocale; without a
// Chinese answer the default matching: the first preferred locale whose language is offered
// (the chosen one counts as the only preference), else English.
LocaleId resolveAppLocale(const std::optional<LocaleId> &chosen, const std::vector<LocaleId> &preferred);

} // namespace tv
