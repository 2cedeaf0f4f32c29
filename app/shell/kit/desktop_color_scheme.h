#pragma once
// Whether the desktop wants light or dark. Qt 6.4 has no colour-scheme hint, so two sources are
// read: the freedesktop settings portal's "color-scheme" (what GNOME and KDE set, and announce
// changes of), and, when the portal has no preference or is not there, the application palette
// the platform theme supplies (dark when the window background is darker than its text).
#include <QObject>
#include <QVariant>

class QDBusVariant;

namespace tv {

enum class DesktopPreference { none, dark, light };

// The portal's value: 1 prefers dark, 2 prefers light, anything else no preference. D-Bus
// wraps it in one or more variants.
DesktopPreference preferenceFromPortalValue(const QVariant &value);

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject *parent = nullptr);

    bool prefersDark() const;
    DesktopPreference portalPreference() const { return m_portal; }
    // Set from the portal's answers (and by tests).
    void setPortalPreference(DesktopPreference preference);
    // The palette's verdict alone.
    static bool paletteIsDark();

signals:
    void changed();

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortal();

    DesktopPreference m_portal = DesktopPreference::none;
};

} // namespace tv
