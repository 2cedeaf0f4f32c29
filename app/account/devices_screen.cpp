/*
 * Turns the account's device list into display rows and runs the page's actions on it. The rows
 * are rebuilt as a whole from the holder: setHolder points the model at it once the account is
 * found, and accountChanged brings on later rebuilds. Loading and removing go through the holder's
 * coroutines, started without waiting by the tap handlers or returned as a promise for the
 * pull-down. After an await, the code checks that the screen still exists and is live before it
 * touches the page.
 */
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
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/kit_functions.h"
#include "shell/kit/qev_messenger.h"
#include "session/devices_orders_holder.h"

namespace tv {
namespace {

const QString kDevicesTag = QStringLiteral("[Devices] ");

// A server time as the user's locale writes a date and time, in local time; the text as it came
// when it does not read as a time.
QString deviceTimeText(const QString &text, const AppLocalizations *t)
{
    if (text.isEmpty())
        return text;
    try {
        // The parser takes a JSON value, so the plain string is wrapped first. A std::exception on
        // the way lands in the catch below, which hands the text back.
        const Instant at = parseServerTime(Json(text.toStdString()));
        // The milliseconds are read as UTC and then moved to the local zone, so the date can
        // change too: 23:30 UTC is 01:30 of the next day two hours further east.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch(), Qt::UTC).toLocalTime();
        const QLocale locale = t ? QLocale(t->localeName()) : QLocale();
        return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(local.time(), QLocale::ShortFormat);
    } catch (const std::exception &) {
        return text;
    }
}

// A device time as the stored list writes it, then as the user reads it.
QString deviceTimeText(const Instant &at, const AppLocalizations *t)
{
    // Going through the text form lets both overloads share one formatting. A time that is not
    // written as a string becomes an empty text and shows as blank.
    const Json text = timeJson(at);
    return deviceTimeText(text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString(), t);
}

} // namespace

// The names listed here are the keys refresh() fills in for each row, so a new one has to be added
// in both places.
DeviceListModel::DeviceListModel(std::function<const AppLocalizations *()> texts, QObject *parent)
    : RowListModel({"name", "system", "serial", "maskedSerial", "label", "icon", "current", "createdAt", "updatedAt"}, "serial",
                   parent),
      m_texts(std::move(texts))
{
}

void DeviceListModel::setHolder(const DevicesOrdersHolder *holder)
{
    m_holder = holder;
    // Rebuilt at once, so no rows of an earlier holder stay. The QPointer turns null if the holder
    // is destroyed, and the next refresh then gives an empty list.
    refresh();
}

void DeviceListModel::refresh()
{
    QVariantList rows;
    const AppLocalizations *t = m_texts();
    // Without a holder there are no rows. As the other branch is a temporary, the whole expression
    // is a vector of its own, which the loop keeps alive until it ends.
    for (const Device &device : m_holder ? m_holder->devices() : std::vector<Device>()) {
        // The name this app gives a machine it cannot name, in the user's language.
        const QString name = device.name == QLatin1String("Unknown Device") && t ? t->unknownDevice() : device.name;
        // The full serial travels beside the masked one because removeDevice reads "serial" back
        // out of the map. A device that does not say whether it is the current one counts as not
        // current.
        rows.push_back(QVariantMap{
            {QStringLiteral("name"), name},
            {QStringLiteral("system"), device.system},
            {QStringLiteral("serial"), device.serial},
            {QStringLiteral("maskedSerial"), maskSerial(device.serial)},
            {QStringLiteral("label"), deviceOsLabel(device.system, t)},
            {QStringLiteral("icon"), deviceOsIcon(device.system)},
            {QStringLiteral("current"), device.isCurrent.value_or(false)},
            {QStringLiteral("createdAt"), deviceTimeText(device.createdAt, t)},
            {QStringLiteral("updatedAt"), deviceTimeText(device.updatedAt, t)},
        });
    }
    setMaps(std::move(rows));
}

DevicesScreenState::DevicesScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/device"), area::Devices | area::Texts, parent),
      m_devices(new DeviceListModel([this] { return texts(); }, this))
{
    // The holder's list and the page's language, the areas it shows; the rows are compared, so
    // the cards that stay keep their state.
    connect(this, &AccountPageState::accountChanged, m_devices, &DeviceListModel::refresh);
}

void DevicesScreenState::accountFound() { m_devices->setHolder(holder()); }

// Null without an account, which the callers handle. Ask again instead of keeping the pointer
// across an await.
const DevicesOrdersHolder *DevicesScreenState::holder() const
{
    const ApiProvider *p = account();
    return p ? &p->devicesOrdersHolder() : nullptr;
}

DevicesScreenState::~DevicesScreenState() = default;

void DevicesScreenState::firstShown()
{
    // Both animations report through progressChanged, so a tick of either makes the view read both
    // progress values.
    m_entry.start(DevicesTimings::entry, [this](double) { emit progressChanged(); });
    if (ApiProvider *p = account())
        fireAndForget(p->devicesOrdersHolder().loadDevices(), kDevicesTag);
    // The list animation starts with the request and does not wait for the devices to arrive.
    m_list.start(DevicesTimings::list, [this](double) { emit progressChanged(); });
}

QString DevicesScreenState::summary() const
{
    // Without an account this reads "0 / 10"; the 10 stands in until there is a holder to ask for
    // the limit.
    const DevicesOrdersHolder *h = holder();
    return QStringLiteral("%1 / %2").arg(h ? h->devices().size() : 0).arg(h ? h->deviceLimit() : 10);
}

qreal DevicesScreenState::cardProgress(int index, qreal t) { return KitFunctions::staggeredCardProgress(index, t); }

QCoro::QmlTask DevicesScreenState::refresh() { return refreshDevices(); }

void DevicesScreenState::refreshTapped() { fireAndForget(refreshDevices(), kDevicesTag); }

// Loads without the accountChanged that refreshDevices adds at the end, so the new rows depend on
// the notice for the Devices area.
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
    // The page can be closed while the load runs, so what follows the await goes through this
    // pointer and not through the bare this.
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

// The map is taken by value because the coroutine can still be running after the caller's map is
// gone.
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
    // Both texts are fetched before the await, so the notices do not look up the language
    // afterwards.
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
    // The provider may have gone during the call, so it is tested again. Its own message wins
    // unless it is missing or empty.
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
