#include "account/devices_screen.h"

#include <algorithm>

#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QGuiApplication>

#include "account/account_display.h"
#include "backend/models/decoding.h"
#include "core/async.h"
#include "core/json.h"
#include "l10n/app_localizations.h"
#include "session/api_provider.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/kit_functions.h"
#include "shell/kit/qev_messenger.h"
#include "session/devices_orders_holder.h"

namespace tv {
namespace {

const QString kDevicesTag = QStringLiteral("[Devices] ");

QString stringMemberOf(const Json &map, const char *key)
{
    const Json v = map.is_object() ? map.value(key, Json()) : Json();
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// A server time as the user's locale writes a date and time, in local time; the text as it came
// when it does not read as a time.
QString deviceTimeText(const QString &text, const AppLocalizations *t)
{
    if (text.isEmpty())
        return text;
    try {
        const Instant at = parseServerTime(Json(text.toStdString()));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch(), Qt::UTC).toLocalTime();
        const QLocale locale = t ? QLocale(t->localeName()) : QLocale();
        return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(local.time(), QLocale::ShortFormat);
    } catch (const std::exception &) {
        return text;
    }
}

} // namespace

DevicesScreenState::DevicesScreenState(QQuickItem *parent) : AccountPageState(QStringLiteral("/device"), parent) {}

DevicesScreenState::~DevicesScreenState() = default;

void DevicesScreenState::firstShown()
{
    m_entry.start(DevicesTimings::entry, [this](double) { emit progressChanged(); });
    if (ApiProvider *p = account())
        fireAndForget(p->devicesOrdersHolder().loadDevices(), kDevicesTag);
    m_list.start(DevicesTimings::list, [this](double) { emit progressChanged(); });
}

QVariantList DevicesScreenState::devices() const
{
    QVariantList out;
    const ApiProvider *p = account();
    if (!p || !p->devicesOrdersHolder().devices().is_array())
        return out;
    const AppLocalizations *t = texts();
    int index = 0;
    for (const Json &device : p->devicesOrdersHolder().devices()) {
        const QString system = stringMemberOf(device, "system");
        const QString serial = stringMemberOf(device, "serial");
        const Json current = device.is_object() ? device.value("is_current", Json(false)) : Json(false);
        QString name = stringMemberOf(device, "name");
        // The name this app gives a machine it cannot name, in the user's language.
        if (name == QLatin1String("Unknown Device") && t)
            name = t->unknownDevice();
        out.append(QVariantMap{
            {QStringLiteral("name"), name},
            {QStringLiteral("system"), system},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("maskedSerial"), maskSerial(serial)},
            {QStringLiteral("label"), deviceOsLabel(system, t)},
            {QStringLiteral("icon"), deviceOsIcon(system)},
            {QStringLiteral("current"), current == Json(true)},
            {QStringLiteral("createdAt"), deviceTimeText(stringMemberOf(device, "created_at"), t)},
            {QStringLiteral("updatedAt"), deviceTimeText(stringMemberOf(device, "updated_at"), t)},
            {QStringLiteral("index"), index++},
        });
    }
    return out;
}

QString DevicesScreenState::summary() const
{
    const ApiProvider *p = account();
    const auto count = p && p->devicesOrdersHolder().devices().is_array() ? p->devicesOrdersHolder().devices().size() : 0;
    return QStringLiteral("%1 / %2").arg(count).arg(p ? p->devicesOrdersHolder().deviceLimit() : 10);
}

qreal DevicesScreenState::cardProgress(int index, qreal t) { return KitFunctions::staggeredCardProgress(index, t); }

QCoro::QmlTask DevicesScreenState::refresh() { return refreshDevices(); }

void DevicesScreenState::refreshTapped() { fireAndForget(refreshDevices(), kDevicesTag); }

void DevicesScreenState::retryTapped()
{
    if (ApiProvider *p = account())
        fireAndForget(p->devicesOrdersHolder().loadDevices(), kDevicesTag);
}

QCoro::Task<void> DevicesScreenState::refreshDevices()
{
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    QPointer<DevicesScreenState> self(this);
    auto load = provider->devicesOrdersHolder().loadDevices();
    co_await load;
    if (self && self->live())
        emit self->accountChanged();
}

void DevicesScreenState::removeTapped(const QVariantMap &device, QObject *dialog)
{
    if (dialog)
        closeAppDialog(dialog);
    fireAndForget(removeDevice(device), kDevicesTag);
}

QCoro::Task<void> DevicesScreenState::removeDevice(QVariantMap device)
{
    const QString serial = device.value(QStringLiteral("serial")).toString();
    if (serial.isEmpty()) {
        QevMessenger::error(this, QStringLiteral("Device ID not found"));
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    const QString removed = t ? t->deviceRemoved() : QStringLiteral("Device removed successfully");
    const QString failed = t ? t->somethingWentWrong() : QStringLiteral("Something went wrong");
    QPointer<DevicesScreenState> self(this);
    auto call = provider->devicesOrdersHolder().removeDevice(serial);
    const bool ok = co_await call;
    if (!self || !self->live())
        co_return;
    if (ok) {
        QevMessenger::success(this, removed);
        co_return;
    }
    const auto message = provider ? provider->errorMessage() : std::nullopt;
    QevMessenger::error(this, message && !message->isEmpty() ? *message : failed);
}

void DevicesScreenState::copySerial(const QString &serial)
{
    tapFeedback();
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(serial);
    const AppLocalizations *t = texts();
    QevMessenger::success(this, t ? t->copiedToClipboard() : QStringLiteral("Copied to clipboard"));
}

} // namespace tv
