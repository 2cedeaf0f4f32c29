#pragma once
// The locales the app offers, their own names, and the resolution that sends Chinese systems
// to the script they read.
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "l10n/locale_id.h"

namespace tv {

// Code ("en", "zh_SG") to the language's own name, in the order the app offers them.
const std::vector<std::pair<QString, QString>> &languageDisplayNames();

// "zh_SG" -> language zh, country SG; "en" -> language en. Splits at "_" only.
LocaleId localeFromCode(const QString &code);

// The keys of languageDisplayNames, each through localeFromCode.
std::vector<LocaleId> supportedLocales();

// Chinese only: Simplified script (script Hans, or country CN, SG or MY) gives zh_SG, any other
// Chinese gives zh. Other languages and no locale give none, leaving the default matching.
std::optional<LocaleId> resolveChineseLocale(const std::optional<LocaleId> &locale);

} // namespace tv
