/*
 * Keeps the portal's last answer and falls back to the palette without one. The constructor
 * subscribes to changes and then asks for the present value; both replies are decoded by
 * preferenceFromPortalValue() and stored by setPortalPreference(), which emits changed() only for
 * a difference. Palette changes raise no signal here, so the owner has to watch for them and call
 * prefersDark() again.
 */
#include "shell/kit/desktop_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include "foundation/session_bus.h"

namespace tv {
namespace {

const char *const kService = "org.freedesktop.portal.Desktop";
const char *const kPath = "/org/freedesktop/portal/desktop";
const char *const kInterface = "org.freedesktop.portal.Settings";
const char *const kGroup = "org.freedesktop.appearance";
const char *const kKey = "color-scheme";

} // namespace

DesktopPreference preferenceFromPortalValue(const QVariant &value)
{
    QVariant v = value;
    // Unwraps four layers at most; a value still wrapped after that fails the conversion and
    // counts as no preference.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    // Text is refused because toUInt() would parse "1" as a number; ok then stays false.
    const uint scheme = v.metaType().id() == QMetaType::QString ? 0 : v.toUInt(&ok);
    if (!ok)
        return DesktopPreference::none;
    return scheme == 1 ? DesktopPreference::dark : scheme == 2 ? DesktopPreference::light : DesktopPreference::none;
}

DesktopColorScheme::DesktopColorScheme(QObject *parent) : QObject(parent)
{
    // Leaving early keeps m_portal at none, so the palette decides.
    if (!sessionBusNamed())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before asking, so a change made in between is not missed.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    askPortal();
}

void DesktopColorScheme::askPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    // Asked without waiting, so a slow or missing portal never holds up start-up.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QVariant> reply = *w;
        // An error, including the 2000 ms timeout, leaves the stored preference as it was.
        if (!reply.isError())
            setPortalPreference(preferenceFromPortalValue(reply.value()));
        // Deleted later because the watcher is still emitting this signal.
        w->deleteLater();
    });
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == QLatin1String(kGroup) && key == QLatin1String(kKey))
        setPortalPreference(preferenceFromPortalValue(value.variant()));
}

void DesktopColorScheme::setPortalPreference(DesktopPreference preference)
{
    if (preference == m_portal)
        return;
    m_portal = preference;
    emit changed();
}

bool DesktopColorScheme::prefersDark() const
{
    if (m_portal != DesktopPreference::none)
        return m_portal == DesktopPreference::dark;
    return paletteIsDark();
}

bool DesktopColorScheme::paletteIsDark()
{
    // A plain QCoreApplication has no palette, which counts as light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    // Equal lightness counts as light as well.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace tv
