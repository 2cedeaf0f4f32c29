/*
 * Turns a code point into drawable text and names its font; zero or less gives an empty text.
 */
#include "shell/kit/icons.h"

#include "shell/kit/app_theme.h"

namespace tv {

QString Icons::glyph(int codePoint)
{
    if (codePoint <= 0)
        return QString();
    const char32_t c = char32_t(codePoint);
    return QString::fromUcs4(&c, 1);
}

QString Icons::family() const { return AppTheme::instance().iconFontFamily(); }

} // namespace tv
