/*
 * Builds two fixed colour palettes and runs the process-wide theme that fades between them. A new
 * mode or a new desktop brightness enters through a setter, which stores it, emits
 * themeModeChanged and calls retarget(). From there the animation moves m_blend, rebuilds
 * m_current from both palettes and emits colorsChanged on each frame. Desktop changes come in by a
 * signal or by the application's event filter, and both end in followDesktop(). The first use of
 * the theme must come after the application object exists, because only the constructor hooks up
 * the desktop.
 */
#include "shell/kit/app_theme.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QQmlEngine>

#include "core/log.h"
#include "session/local_store.h"
#include "shell/kit/desktop_color_scheme.h"

namespace tv {
namespace {

// fromRgb() ignores the top byte and makes the colour opaque, so six-digit literals are enough.
QColor rgb(unsigned value) { return QColor::fromRgb(QRgb(value)); }

ColorScheme makeLight()
{
    ColorScheme s;
    s.primary = rgb(0x008CA8);
    s.onPrimary = rgb(0xFFFFFF);
    s.primaryContainer = rgb(0xD2F6FC);
    s.onPrimaryContainer = rgb(0x061F35);
    s.secondary = rgb(0x45DAE9);
    s.onSecondary = rgb(0x061F35);
    s.secondaryContainer = rgb(0xE0F8FC);
    s.onSecondaryContainer = rgb(0x061F35);
    s.error = rgb(0xC73D51);
    s.onError = rgb(0xFFFFFF);
    s.surface = rgb(0xFFFFFF);
    s.onSurface = rgb(0x102F46);
    s.surfaceContainer = rgb(0xEBF7FC);
    s.surfaceContainerHigh = rgb(0xDDEFF7);
    s.onSurfaceVariant = rgb(0x677F90);
    s.outline = rgb(0x7AA7BA);
    s.outlineVariant = rgb(0xDCE7EE);
    s.background = rgb(0xFFFFFF);
    s.onBackground = rgb(0x000000);
    s.pageBackground = rgb(0xF2F7FB);
    s.cardColor = rgb(0xFFFFFF);
    s.dialogBackground = rgb(0xFFFFFF);
    // The base repeats the primary literal above, so a new primary has to be entered here as well.
    // Opacity 0.20 is about 51 of 255.
    s.dialogBorder = AppTheme::alpha(rgb(0x008CA8), 0.20);
    s.sheetBackground = rgb(0xFFFFFF);
    s.messageBarBackground = rgb(0x061F35);
    s.messageBarText = rgb(0xFFFFFF);
    s.filterChipSelectedLabel = rgb(0x075A4C);
    s.dark = false;
    return s;
}

ColorScheme makeDark()
{
    ColorScheme s;
    s.primary = rgb(0x4BDCEC);
    s.onPrimary = rgb(0x002D37);
    s.primaryContainer = rgb(0x07527A);
    s.onPrimaryContainer = rgb(0xD6F7FF);
    s.secondary = rgb(0x8BE9F5);
    s.onSecondary = rgb(0x062635);
    s.secondaryContainer = rgb(0x153D55);
    s.onSecondaryContainer = rgb(0xD9F7FC);
    s.error = rgb(0xFFB4AB);
    s.onError = rgb(0x000000);
    s.surface = rgb(0x0A263A);
    s.onSurface = rgb(0xEAF8FF);
    s.surfaceContainer = rgb(0x102F45);
    s.surfaceContainerHigh = rgb(0x173B52);
    s.onSurfaceVariant = rgb(0x9CB5C6);
    s.outline = rgb(0x789AAD);
    s.outlineVariant = rgb(0x264255);
    s.background = rgb(0x121212);
    s.onBackground = rgb(0xFFFFFF);
    s.pageBackground = rgb(0x091A28);
    s.cardColor = rgb(0x0A263A);
    s.dialogBackground = rgb(0x0A263A);
    // Again the primary of this scheme at one fifth opacity, typed a second time.
    s.dialogBorder = AppTheme::alpha(rgb(0x4BDCEC), 0.20);
    s.sheetBackground = rgb(0x0A263A);
    s.messageBarBackground = rgb(0xEAF8FF);
    s.messageBarText = rgb(0x091A28);
    // The light label's dark green would vanish on the dark selected fill; a pale mint of the
    // same hue reads at about 8:1 there.
    s.filterChipSelectedLabel = rgb(0x9FF0E1);
    s.dark = true;
    return s;
}

// The stored theme choice follows the desktop through the theme, which it cannot include.
[[maybe_unused]] const bool kSystemDarknessSupplied = [] {
    // Creating these lambdas does not create the theme: instance() is reached only when one of
    // them runs. That matters because this initialiser normally runs before main(), when there is
    // no application object yet.
    LocalStore::setSystemDarkness({[] { return AppTheme::instance().systemDark(); },
                                   [](QObject *receiver, std::function<void()> changed) {
                                       // Tied to the receiver, so Qt drops the connection when the
                                       // receiver dies. The signal also fires for a change of
                                       // mode, so the callback can run with the system brightness
                                       // unchanged.
                                       QObject::connect(&AppTheme::instance(), &AppTheme::themeModeChanged, receiver,
                                                        std::move(changed));
                                   }});
    // The value carries no information; initialising the constant is what makes the registration
    // run.
    return true;
}();

} // namespace

// Built on the first call and shared from then on, so it does not depend on the order of static
// initialisation.
const ColorScheme &ColorScheme::lightScheme()
{
    static const ColorScheme s = makeLight();
    return s;
}

const ColorScheme &ColorScheme::darkScheme()
{
    static const ColorScheme s = makeDark();
    return s;
}

// Fills a fresh scheme field by field. A colour left out here would come out invalid from the
// first animated frame on, and stay so after the fade, since the last frame is also made here.
ColorScheme ColorScheme::lerp(const ColorScheme &a, const ColorScheme &b, double t)
{
    ColorScheme r;
    auto m = [t](const QColor &x, const QColor &y) { return AppTheme::mix(x, y, t); };
    r.primary = m(a.primary, b.primary);
    r.onPrimary = m(a.onPrimary, b.onPrimary);
    r.primaryContainer = m(a.primaryContainer, b.primaryContainer);
    r.onPrimaryContainer = m(a.onPrimaryContainer, b.onPrimaryContainer);
    r.secondary = m(a.secondary, b.secondary);
    r.onSecondary = m(a.onSecondary, b.onSecondary);
    r.secondaryContainer = m(a.secondaryContainer, b.secondaryContainer);
    r.onSecondaryContainer = m(a.onSecondaryContainer, b.onSecondaryContainer);
    r.error = m(a.error, b.error);
    r.onError = m(a.onError, b.onError);
    r.surface = m(a.surface, b.surface);
    r.onSurface = m(a.onSurface, b.onSurface);
    r.surfaceContainer = m(a.surfaceContainer, b.surfaceContainer);
    r.surfaceContainerHigh = m(a.surfaceContainerHigh, b.surfaceContainerHigh);
    r.onSurfaceVariant = m(a.onSurfaceVariant, b.onSurfaceVariant);
    r.outline = m(a.outline, b.outline);
    r.outlineVariant = m(a.outlineVariant, b.outlineVariant);
    r.background = m(a.background, b.background);
    r.onBackground = m(a.onBackground, b.onBackground);
    r.pageBackground = m(a.pageBackground, b.pageBackground);
    r.cardColor = m(a.cardColor, b.cardColor);
    r.dialogBackground = m(a.dialogBackground, b.dialogBackground);
    r.dialogBorder = m(a.dialogBorder, b.dialogBorder);
    r.sheetBackground = m(a.sheetBackground, b.sheetBackground);
    r.messageBarBackground = m(a.messageBarBackground, b.messageBarBackground);
    r.messageBarText = m(a.messageBarText, b.messageBarText);
    r.filterChipSelectedLabel = m(a.filterChipSelectedLabel, b.filterChipSelectedLabel);
    // A flag cannot be blended, so it flips halfway: at t = 0.49 it is still a's, at 0.5 it is
    // b's.
    r.dark = t >= 0.5 ? b.dark : a.dark;
    return r;
}

AppTheme::AppTheme(QObject *parent) : QObject(parent), m_current(ColorScheme::lightScheme())
{
    // Without an application object the theme stays light under "system" and has no desktop
    // source, and nothing repeats this step later.
    if (QCoreApplication::instance()) {
        m_desktop = new DesktopColorScheme(this);
        connect(m_desktop, &DesktopColorScheme::changed, this, &AppTheme::followDesktop);
        QCoreApplication::instance()->installEventFilter(this);
        // Stored directly, not through setSystemDark(), so a dark start appears dark at once
        // instead of fading in from light. The portal is asked asynchronously, so its answer
        // arrives later through changed().
        m_systemDark = m_desktop->prefersDark();
        if (isDark()) {
            m_blend = 1;
            m_current = ColorScheme::darkScheme();
        }
    }
}

// Reports may come twice for one desktop change, for example by signal and by event;
// setSystemDark() drops the repeat.
void AppTheme::followDesktop()
{
    if (m_desktop)
        setSystemDark(m_desktop->prefersDark());
}

bool AppTheme::eventFilter(QObject *watched, QEvent *event)
{
    // A palette change reaches the application object; a desktop theme change reaches the
    // windows.
    const bool paletteChange = event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance();
    const bool themeChange = event->type() == QEvent::ThemeChange && watched->isWindowType();
    if (paletteChange || themeChange)
        followDesktop();
    // The base class returns false, which lets the event go on to its target. Returning true would
    // swallow it for the whole application.
    return QObject::eventFilter(watched, event);
}

AppTheme &AppTheme::instance()
{
    // Never deleted, so references to it remain valid during static destruction too.
    static AppTheme *theme = new AppTheme;
    return *theme;
}

AppTheme *AppTheme::create(QQmlEngine *, QJSEngine *)
{
    AppTheme *theme = &instance();
    // Otherwise the QML engine would own the object and delete it with itself, while C++ still
    // uses it.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void AppTheme::setThemeMode(const QString &mode)
{
    // The match is exact, so "Dark" with a capital also becomes "system", and m_mode can only hold
    // one of three words.
    const QString next = (mode == QLatin1String("light") || mode == QLatin1String("dark")) ? mode : QStringLiteral("system");
    if (next == m_mode)
        return;
    // The mode is stored before the signal so that listeners read the new isDark(). The colours
    // they see at that moment are still the old ones, as retarget() comes last.
    m_mode = next;
    emit themeModeChanged();
    retarget();
}

void AppTheme::setSystemDark(bool dark)
{
    if (dark == m_systemDark)
        return;
    // Recorded even when the mode is fixed to light or dark, so a later return to "system" has the
    // current value.
    m_systemDark = dark;
    emit themeModeChanged();
    retarget();
}

bool AppTheme::isDark() const
{
    if (m_mode == QLatin1String("dark"))
        return true;
    if (m_mode == QLatin1String("light"))
        return false;
    return m_systemDark;
}

void AppTheme::retarget()
{
    const double from = m_blend;
    const double to = isDark() ? 1.0 : 0.0;
    // Also reached when a change is undone before its first frame: m_blend is still at the old
    // end, and without stop() the pending fade would run on to the wrong scheme.
    if (from == to) {
        m_animation.stop();
        return;
    }
    // Linear cross-fade from wherever the previous change had got to.
    const auto duration = Millis(qRound(themeChangeMs * std::abs(to - from)));
    // The duration shrinks with the distance left: turning back to light at a blend of 0.25 takes
    // 50 ms, not 200. The start and end points are captured by value, since m_blend itself moves
    // during the run.
    m_animation.start(duration, [this, from, to](double v) {
        m_blend = from + (to - from) * v;
        m_current = ColorScheme::lerp(ColorScheme::lightScheme(), ColorScheme::darkScheme(), m_blend);
        emit colorsChanged();
    });
}

void AppTheme::finishTransition()
{
    // stop() discards the listener without a last value, so the end state is set by hand below.
    m_animation.stop();
    m_blend = isDark() ? 1.0 : 0.0;
    m_current = isDark() ? ColorScheme::darkScheme() : ColorScheme::lightScheme();
    emit colorsChanged();
}

QString AppTheme::iconFontFamily() const
{
    // Looked up once per process, and a failed lookup is kept as well. The font database needs a
    // QGuiApplication, so the first call has to wait for one.
    static const QString family = [] {
        // Installed fonts are known already; adding the file again costs a second parse. The list
        // is read as it is: asking for the family by name also runs the font configuration's
        // substitution rules over it, a sixth of the landing's font work.
        const QString installed = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(installed))
            return installed;
        const QString path = QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
        const int id = QFontDatabase::addApplicationFont(path);
        // An id of -1 means the file could not be loaded; it ends in the same empty list as a file
        // without families.
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            devLog(lcShell(), QStringLiteral("[AppTheme] icon font not found at ") + path);
            return QStringLiteral("Material Icons");
        }
        return families.first();
    }();
    return family;
}

// Replaces the colour's own opacity instead of multiplying it, and pulls values outside 0 to 1 to
// the nearer end.
QColor AppTheme::alpha(const QColor &color, qreal opacity)
{
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor AppTheme::mix(const QColor &a, const QColor &b, qreal t)
{
    // Opacity is blended like the other channels. For primary, red runs from 0x00 to 0x4B (75), so
    // t = 0.5 gives about 37 of 255.
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace tv
