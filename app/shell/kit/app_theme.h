/*
 * Declares a palette value type and the QObject singleton that publishes the palette being drawn.
 * The colour getters take their values from m_current or derive them on each read, apart from the
 * fixed card shadow, so one colorsChanged signal refreshes every colour binding in QML. The other
 * signal, themeModeChanged, covers the chosen mode, the desktop's brightness and the resolved
 * isDark. Sizes and weights exist twice, as compile-time constants for C++ and as members for QML
 * properties. The object is reached through instance() or create(), first of all after the
 * application object exists.
 */
#pragma once
// The app's light and dark colour schemes, the component settings built on them, and the
// 200 ms cross-fade when the brightness changes. One process-wide instance, also for QML.
#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
// moc cannot parse the coroutine and concept headers; it does not need them.
#ifndef Q_MOC_RUN
#include "shell/kit/clock_animation.h"
#endif

class QQmlEngine;
class QJSEngine;

namespace tv {

// Only a pointer is needed here, so users of the theme do not pull in the desktop scheme's header.
class DesktopColorScheme;

// A plain value that is copied whole. A new colour needs an entry in makeLight(), makeDark() and
// lerp(), and a getter with a property if QML is to see it.
struct ColorScheme {
    // A QColor starts out invalid, so a default-constructed scheme is not drawable until each
    // colour has been assigned.
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor error, onError;
    QColor surface, onSurface, surfaceContainer, surfaceContainerHigh, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor background, onBackground;
    // Settings that differ by brightness.
    QColor pageBackground, cardColor, dialogBackground, dialogBorder, sheetBackground;
    QColor messageBarBackground, messageBarText;
    // The label of a selected filter chip.
    QColor filterChipSelectedLabel;
    // Describes the scheme as drawn. During a fade it changes at the halfway point, while
    // AppTheme::isDark() gives the target from the start.
    bool dark = false;

    // Both return a reference to one shared constant object; AppTheme copies from it, so the
    // animation never alters the originals.
    static const ColorScheme &lightScheme();
    static const ColorScheme &darkScheme();
    // Component-wise linear blend in sRGB, t = 0 gives a, 1 gives b.
    static ColorScheme lerp(const ColorScheme &a, const ColorScheme &b, double t);
};

// The private constructor forces the QML engine to go through create(), which hands out the object
// C++ gets from instance(). With a public default constructor the engine could build a second
// theme of its own.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY themeModeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY themeModeChanged)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor dialogBackground READ dialogBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor dialogBorder READ dialogBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor sheetBackground READ sheetBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor messageBarBackground READ messageBarBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor messageBarText READ messageBarText NOTIFY colorsChanged)
    Q_PROPERTY(QColor filterChipSelectedLabel READ filterChipSelectedLabel NOTIFY colorsChanged)
    // Derived component colours.
    Q_PROPERTY(QColor outlinedButtonBorder READ outlinedButtonBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor textFieldFill READ textFieldFill NOTIFY colorsChanged)
    Q_PROPERTY(QColor textFieldBorder READ textFieldBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor cardShadow READ cardShadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor chipBackground READ chipBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor chipSelectedBackground READ chipSelectedBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor chipBorder READ chipBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor switchTrackOn READ switchTrackOn NOTIFY colorsChanged)
    Q_PROPERTY(QColor switchTrackOff READ switchTrackOff NOTIFY colorsChanged)
    Q_PROPERTY(QColor progressTrack READ progressTrack NOTIFY colorsChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY colorsChanged)

    // Component settings (the same in both brightnesses); C++ reads the constants below.
    Q_PROPERTY(int buttonLabelWeight MEMBER m_buttonLabelWeight CONSTANT)
    Q_PROPERTY(qreal buttonRadius MEMBER m_buttonRadius CONSTANT)
    Q_PROPERTY(qreal buttonPaddingHorizontal MEMBER m_buttonPaddingHorizontal CONSTANT)
    Q_PROPERTY(qreal buttonPaddingVertical MEMBER m_buttonPaddingVertical CONSTANT)
    Q_PROPERTY(qreal buttonMinimumSize MEMBER m_buttonMinimumSize CONSTANT)
    Q_PROPERTY(qreal textButtonRadius MEMBER m_textButtonRadius CONSTANT)
    Q_PROPERTY(qreal textFieldRadius MEMBER m_textFieldRadius CONSTANT)
    Q_PROPERTY(qreal textFieldPaddingHorizontal MEMBER m_textFieldPaddingHorizontal CONSTANT)
    Q_PROPERTY(qreal textFieldPaddingVertical MEMBER m_textFieldPaddingVertical CONSTANT)
    Q_PROPERTY(qreal textFieldFocusedBorderWidth MEMBER m_textFieldFocusedBorderWidth CONSTANT)
    Q_PROPERTY(qreal cardRadius MEMBER m_cardRadius CONSTANT)
    Q_PROPERTY(qreal chipRadius MEMBER m_chipRadius CONSTANT)
    Q_PROPERTY(int chipLabelWeight MEMBER m_chipLabelWeight CONSTANT)
    Q_PROPERTY(qreal dialogRadius MEMBER m_dialogRadius CONSTANT)
    Q_PROPERTY(int themeChangeMs MEMBER m_themeChangeMs CONSTANT)

public:
    // Each constant here has a member and a QML property of matching name. A new setting needs all
    // three, or it stays invisible to QML.
    static constexpr int buttonLabelWeight = 700;
    static constexpr qreal buttonRadius = 18;
    static constexpr qreal buttonPaddingHorizontal = 20;
    // Above and below together this takes 26, which leaves 22 for the label before a button
    // outgrows the minimum of 48.
    static constexpr qreal buttonPaddingVertical = 13;
    static constexpr qreal buttonMinimumSize = 48;
    static constexpr qreal textButtonRadius = 14;
    static constexpr qreal textFieldRadius = 16;
    static constexpr qreal textFieldPaddingHorizontal = 16;
    static constexpr qreal textFieldPaddingVertical = 15;
    static constexpr qreal textFieldFocusedBorderWidth = 1.5;
    static constexpr qreal cardRadius = 18;
    // Larger than half the height of a chip of any ordinary size. Qt Quick's Rectangle limits a
    // radius to half the shorter side, so the ends become full semicircles.
    static constexpr qreal chipRadius = 999;
    static constexpr int chipLabelWeight = 600;
    static constexpr qreal dialogRadius = 24;
    // The time for a full change from light to dark. retarget() scales it down when a fade starts
    // partway.
    static constexpr int themeChangeMs = 200;

    // Creates the theme on the first call. Called before the application object exists, it would
    // yield a theme that never follows the desktop.
    static AppTheme &instance();
    // Both arguments are ignored: every engine is given the same object, and ownership stays with
    // C++.
    static AppTheme *create(QQmlEngine *, QJSEngine *);

    // The choice, not its outcome: "system" is returned as such, and isDark() resolves it.
    QString themeMode() const { return m_mode; }
    // "light", "dark" or "system" (anything else counts as "system").
    void setThemeMode(const QString &mode);
    // Kept current while the mode is "light" or "dark" too, where it has no effect on isDark().
    bool systemDark() const { return m_systemDark; }
    // A value set by hand lasts only until the next desktop report, because followDesktop() writes
    // through the same setter.
    void setSystemDark(bool dark);
    // What "system" follows: the desktop's colour scheme, re-read on every change the portal
    // or the platform reports. Null before the application object exists.
    DesktopColorScheme *desktopColorScheme() const { return m_desktop; }
    // Switches to the new brightness at once, ahead of the colours. Code that must match what is
    // on screen reads current().dark instead.
    bool isDark() const;
    QString iconFontFamily() const;

    // The scheme as drawn now (mid-way through a change while it animates).
    const ColorScheme &current() const { return m_current; }
    // Already false when the last colorsChanged of a fade arrives, because the timer is cancelled
    // before the final value is delivered. There is no separate signal for the end.
    bool isAnimating() const { return m_animation.isRunning(); }
    // Jumps to the end of a running change.
    Q_INVOKABLE void finishTransition();

    // Being static matters: the scheme makers call this while the AppTheme constructor is still
    // running, when instance() cannot be used.
    Q_INVOKABLE static QColor alpha(const QColor &color, qreal opacity);
    // Works on any two colours, independent of the current scheme.
    Q_INVOKABLE static QColor mix(const QColor &a, const QColor &b, qreal t);

    // This and the getters below return a copy of the colour at this moment. One kept in C++ goes
    // stale with the next frame of a fade, so read it again on colorsChanged.
    QColor primary() const { return m_current.primary; }
    QColor onPrimary() const { return m_current.onPrimary; }
    QColor primaryContainer() const { return m_current.primaryContainer; }
    QColor onPrimaryContainer() const { return m_current.onPrimaryContainer; }
    QColor secondary() const { return m_current.secondary; }
    QColor onSecondary() const { return m_current.onSecondary; }
    QColor secondaryContainer() const { return m_current.secondaryContainer; }
    QColor onSecondaryContainer() const { return m_current.onSecondaryContainer; }
    QColor error() const { return m_current.error; }
    QColor onError() const { return m_current.onError; }
    QColor surface() const { return m_current.surface; }
    QColor onSurface() const { return m_current.onSurface; }
    QColor surfaceContainer() const { return m_current.surfaceContainer; }
    QColor surfaceContainerHigh() const { return m_current.surfaceContainerHigh; }
    QColor onSurfaceVariant() const { return m_current.onSurfaceVariant; }
    QColor outline() const { return m_current.outline; }
    QColor outlineVariant() const { return m_current.outlineVariant; }
    QColor background() const { return m_current.background; }
    QColor onBackground() const { return m_current.onBackground; }
    QColor pageBackground() const { return m_current.pageBackground; }
    QColor cardColor() const { return m_current.cardColor; }
    QColor dialogBackground() const { return m_current.dialogBackground; }
    QColor dialogBorder() const { return m_current.dialogBorder; }
    QColor sheetBackground() const { return m_current.sheetBackground; }
    QColor messageBarBackground() const { return m_current.messageBarBackground; }
    QColor messageBarText() const { return m_current.messageBarText; }
    QColor filterChipSelectedLabel() const { return m_current.filterChipSelectedLabel; }
    // The scheme has no tertiary role; it falls back to secondary.
    QColor tertiary() const { return m_current.secondary; }
    // Derived colours keep no state. They take the blended base on each read and so fade along
    // with it; 0.38 here is about 97 of 255.
    QColor outlinedButtonBorder() const { return alpha(m_current.primary, 0.38); }
    // Not quite opaque, so 6 percent of what lies behind the field shows through.
    QColor textFieldFill() const { return alpha(m_current.surface, 0.94); }
    QColor textFieldBorder() const { return alpha(m_current.primary, 0.17); }
    // The one colour here with a fixed base, so it is the same in both brightnesses. It equals the
    // dark scheme's primaryContainer but is not tied to it.
    QColor cardShadow() const { return alpha(QColor::fromRgb(QRgb(0x07527A)), 0.11); }
    QColor cardBorder() const { return alpha(m_current.primary, 0.14); }
    QColor chipBackground() const { return alpha(m_current.primary, 0.07); }
    // About twice the opacity of the unselected fill (0.15 against 0.07) on the same base, so
    // selection reads as a stronger tint.
    QColor chipSelectedBackground() const { return alpha(m_current.primary, 0.15); }
    QColor chipBorder() const { return alpha(m_current.primary, 0.14); }
    QColor switchTrackOn() const { return alpha(m_current.primary, 0.5); }
    // Based on outline, not primary, so the two switch states differ in hue as well as in
    // strength.
    QColor switchTrackOff() const { return alpha(m_current.outline, 0.26); }
    QColor progressTrack() const { return alpha(m_current.primary, 0.11); }
    QColor divider() const { return alpha(m_current.outline, 0.15); }

signals:
    // Emitted before any colour moves, and also when the result stays the same, for example going
    // from "system" on a dark desktop to "dark".
    void themeModeChanged();
    // Emitted on each frame of a fade: 200 ms at 16 ms a frame makes up to 13 times, so handlers
    // should stay light. finishTransition() emits it as well, even with no fade running.
    void colorsChanged();

protected:
    // Installed on the application object, where it sees the events of all objects in the main
    // thread, so it has to stay cheap.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit AppTheme(QObject *parent = nullptr);
    // Reads isDark(), so the new mode or brightness must be stored before the call.
    void retarget();
    void followDesktop();

    QString m_mode = QStringLiteral("system");
    bool m_systemDark = false;
    DesktopColorScheme *m_desktop = nullptr; // a child
    // Moves together with m_current, which is always the mix of both schemes at this value.
    // Setting one without the other would make the next fade start with a jump.
    double m_blend = 0;                      // 0 light, 1 dark
    ColorScheme m_current;
    // Its callback captures this, which holds because the animation is a member and ends with the
    // theme. A new start replaces a running fade.
    ClockAnimation m_animation;
    // The component settings as QML reads them.
    int m_buttonLabelWeight = buttonLabelWeight;
    // Initialised from the constant, so the value is written down in one place only.
    qreal m_buttonRadius = buttonRadius;
    qreal m_buttonPaddingHorizontal = buttonPaddingHorizontal;
    qreal m_buttonPaddingVertical = buttonPaddingVertical;
    qreal m_buttonMinimumSize = buttonMinimumSize;
    qreal m_textButtonRadius = textButtonRadius;
    qreal m_textFieldRadius = textFieldRadius;
    qreal m_textFieldPaddingHorizontal = textFieldPaddingHorizontal;
    qreal m_textFieldPaddingVertical = textFieldPaddingVertical;
    qreal m_textFieldFocusedBorderWidth = textFieldFocusedBorderWidth;
    qreal m_cardRadius = cardRadius;
    qreal m_chipRadius = chipRadius;
    int m_chipLabelWeight = chipLabelWeight;
    qreal m_dialogRadius = dialogRadius;
    // For QML's own animations; retarget() uses the constant, so changing this copy would not
    // alter the fade.
    int m_themeChangeMs = themeChangeMs;
};

} // namespace tv
