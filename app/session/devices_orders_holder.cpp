// The account's devices and orders: the kept lists, the stored device list, the account pieces
// and the screen-level loads.
#include "session/devices_orders_holder.h"

#include "session/account_common.h"

#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_service.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {

// Registers the account pieces before restoring the stored list, so wipeAll already has a
// registration to work with if a wipe is due. m_accountState is declared last and is therefore
// destroyed before the lists its callbacks use.
DevicesOrdersHolder::DevicesOrdersHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    m_accountState = AccountState::Registration(accountPieces(), [this](bool signIn) { wipeAll(signIn); });
    // A new user may be another machine's session: the mark follows the session's device id.
    connect(&m_service, &ApiService::userEvent, this, [this] {
        // Announced only when a mark really changed, so user events that leave the device id alone
        // do not make listeners read the list again.
        if (markCurrentDevice())
            announceLater(&DevicesOrdersHolder::devicesChanged);
    });
    m_owner.followSession(this, [this] {
        emit devicesChanged();
        emit ordersChanged();
    });
    // The session's storage is open before any holder is made.
    if (m_service.store())
        restoreStoredDevices();
}

// Cuts every connection from the service's signals to this holder. Calls already under way are not
// stopped; they go on and answer.
void DevicesOrdersHolder::dispose() { disconnect(&m_service, nullptr, this, nullptr); }

// Describes each kind of account data by a name, a function that clears it, one that tells whether
// it is clear, and one that dumps it as JSON. New account data kept in this class must be added to
// the clearing and the checking function alike, or the two disagree.
std::vector<AccountState::Piece> DevicesOrdersHolder::accountPieces()
{
    using Piece = AccountState::Piece;
    // True when there is no store at all, as nothing can be left behind then.
    const auto unstored = [this] {
        const auto &store = m_service.store();
        return !store || !store->containsKey(prefkeys::userDevices);
    };
    // The devices piece covers three things: the list, the server's limit and the stored copy.
    // Clearing resets the limit, so deviceLimit() gives 10 again. The orders piece has no stored
    // copy but includes the filter, which returns to "all".
    return {
        Piece{QStringLiteral("devices"),
              [this] {
                  m_devices.clear();
                  m_deviceLimit.reset();
                  if (const auto &store = m_service.store())
                      store->remove(prefkeys::userDevices);
              },
              [this, unstored] { return m_devices.empty() && !m_deviceLimit && unstored(); },
              [this] { return devicesJson(m_devices).dump(); }},
        Piece{QStringLiteral("orders"),
              [this] {
                  m_orders.clear();
                  m_orderStatusFilter = QStringLiteral("all");
              },
              [this] { return m_orders.empty() && m_orderStatusFilter == QLatin1String("all"); },
              [this] { return ordersJson(m_orders).dump(); }},
    };
}

// One write of the preferences; one that cannot be made stays due, and the next start makes
// this wipe again before anything reads the stored list.
void DevicesOrdersHolder::wipeAll(bool signIn)
{
    AccountState::wipeInOneWrite(m_accountState, m_service.store().get(), signIn, QStringLiteral("[ApiService] "));
}

// Uses the store without testing it, so the caller must have checked that there is one.
void DevicesOrdersHolder::restoreStoredDevices()
{
    // Asked before the stored list is read; otherwise devices of an account that was to be wiped
    // would come back into memory.
    if (m_service.store()->claimDueWipe(QStringLiteral("devices"))) {
        wipeAll(false);
        return;
    }
    // The rows are neither marked nor announced here. Marks are set by the user event handler and
    // by the calls that read the list.
    if (auto devices = storedDevices())
        m_devices = std::move(*devices);
}

// Empty when there is no store, no entry, text that does not parse, or JSON that is not an array.
// Callers therefore need no error handling of their own.
std::optional<std::vector<Device>> DevicesOrdersHolder::storedDevices() const
{
    try {
        const auto &store = m_service.store();
        if (const auto text = store ? store->getString(prefkeys::userDevices) : std::nullopt) {
            const Json list = parseJson(*text);
            if (list.is_array())
                return DeviceList::fromJson(list).devices;
        }
    } catch (...) {
        // A damaged copy is no list.
    }
    return std::nullopt;
}

void DevicesOrdersHolder::storeDevices()
{
    const auto &store = m_service.store();
    if (!store || m_devices.empty())
        return;
    // A failed write is only logged: the list in memory is already good, and fetchDevices still
    // answers its success.
    try {
        store->setString(prefkeys::userDevices, QString::fromUtf8(writeJsonBytes(devicesJson(m_devices))));
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("[ApiService] Failed to store devices: ") + QString::fromUtf8(e.what()));
    }
}

// Sets isCurrent on every row, to false on all of them when the session has no device id. Must run
// again whenever the list is replaced or the id may have changed.
bool DevicesOrdersHolder::markCurrentDevice()
{
    const auto &id = m_service.deviceId();
    bool changed = false;
    for (Device &device : m_devices) {
        const bool current = id && device.id == *id;
        // isCurrent is optional, and an unset one differs from both true and false. A fresh row
        // that ends up false therefore still counts as a change.
        changed = changed || device.isCurrent != current;
        device.isCurrent = current;
    }
    return changed;
}

// The queued call belongs to this object, so Qt drops it if the holder is destroyed before the
// event loop delivers it.
void DevicesOrdersHolder::announceLater(Announcement changed) { QMetaObject::invokeMethod(this, changed, Qt::QueuedConnection); }

// The pointers lead into m_orders and hold only until that list is replaced or cleared, so callers
// must not keep them across a fetch.
std::vector<const Order *> DevicesOrdersHolder::filteredOrders() const
{
    std::vector<const Order *> out;
    const bool all = m_orderStatusFilter == QLatin1String("all");
    const std::string wanted = fromQString(m_orderStatusFilter);
    for (const Order &order : m_orders) {
        const auto it = order.source.find("status");
        // The match is exact and case-sensitive. An order whose source has no status, or one that
        // is not a string, appears only under "all".
        if (all || (it != order.source.end() && it->is_string() && it->get<std::string>() == wanted))
            out.push_back(&order);
    }
    return out;
}

// The value is not checked: a status that no order has simply gives an empty selection. The signal
// is sent at once, even when the filter stays the same.
void DevicesOrdersHolder::setOrderStatusFilter(const QString &status)
{
    m_orderStatusFilter = status;
    emit ordersChanged();
}

// --- the screen-level loads ---

namespace {

// A reply of an ended account scope ends the load with nothing to show; a refusal with its text.
template <typename T>
void endUnlessSuccess(const ApiResponse<T> &answer, const char *fallback)
{
    if (answer.scopeEnded)
        throw ScopeEnded();
    // Any other code than 0 fails, even when kept rows came with it: a 429 from fetchOrders throws
    // "Rate limit exceeded. Using cached data.", and that text becomes the load's error.
    if (answer.code != 0)
        throw Exception(fromQString(withDefault(answer.message, fallback)));
}

} // namespace

// Static, with the guarded pointer passed by value into the coroutine's frame, so it survives both
// the calling lambda and the holder. The pointer is tested again after each wait, because the
// holder can go away during any of them.
QCoro::Task<void> DevicesOrdersHolder::devicesCall(QPointer<DevicesOrdersHolder> self)
{
    if (!self)
        co_return;
    auto fetch = self->fetchDevices();
    const ApiResponse<ListRead> answer = co_await fetch;
    if (!self)
        co_return;
    endUnlessSuccess(answer, "Failed to load devices");
    DevicesOrdersHolder *holder = self.data();
    // Run as a separate guarded call: failing to find the current device is logged and does not
    // fail the load, whose list has already arrived.
    auto current = runApiCall([holder] { return holder->currentDevice(); }, nullptr, false);
    const auto result = co_await current;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped())
        devLog(lcSession(), QStringLiteral("Error loading current device: ") + result.errorMessage().value_or(QString()));
    else if (result.value()->code == 0)
        emit self->devicesChanged();
}

// The callable throws to report failure; the wrapper turns that into a result, which endLoad
// receives. The list is announced after success and failure alike.
QCoro::Task<void> DevicesOrdersHolder::load(std::function<QCoro::Task<void>()> call, Announcement changed)
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCallWithLoading(std::move(call), nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    // m_owner and the signal are reached through this object, so nothing may be touched once it is
    // gone.
    if (!self)
        co_return;
    m_owner.endLoad(result);
    emit(this->*changed)();
}

// Announces only a failure that has a text to show. Success is announced by the inner call and its
// reload, and a dropped result gives false without setting an error.
QCoro::Task<bool> DevicesOrdersHolder::change(std::function<QCoro::Task<bool>()> call, Announcement changed)
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCall(std::move(call), nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        if (!result.isDropped()) {
            m_owner.setError(result.errorMessage());
            emit(this->*changed)();
        }
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> DevicesOrdersHolder::loadDevices()
{
    QPointer<DevicesOrdersHolder> self(this);
    // The lambda is no coroutine itself: it hands a copy of self to the static one, so no
    // coroutine frame depends on the lambda's captures.
    return load([self] { return devicesCall(self); }, &DevicesOrdersHolder::devicesChanged);
}

// Reports failure by throwing, which change turns into false and an error text.
QCoro::Task<bool> DevicesOrdersHolder::removeDeviceCall(QPointer<DevicesOrdersHolder> self, QString serial)
{
    if (!self)
        co_return false;
    auto remove = self->deleteDevice(serial);
    const ApiResponse<NoData> answer = co_await remove;
    endUnlessSuccess(answer, "Failed to remove device");
    // The server has already removed the device, so a vanished holder skips only the reload.
    if (!self)
        co_return true;
    // The reload reports its own errors through load. Its outcome is not read here, so a failed
    // reload does not make the removal false.
    auto reload = self->loadDevices();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> DevicesOrdersHolder::removeDevice(QString serial)
{
    QPointer<DevicesOrdersHolder> self(this);
    return change([self, serial] { return removeDeviceCall(self, serial); }, &DevicesOrdersHolder::devicesChanged);
}

// The answer is a value of this frame, so it can be judged after the wait without testing the
// holder again.
QCoro::Task<void> DevicesOrdersHolder::ordersCall(QPointer<DevicesOrdersHolder> self)
{
    if (!self)
        co_return;
    auto fetch = self->fetchOrders();
    const ApiResponse<ListRead> answer = co_await fetch;
    endUnlessSuccess(answer, "Failed to load orders");
}

QCoro::Task<void> DevicesOrdersHolder::loadOrders()
{
    QPointer<DevicesOrdersHolder> self(this);
    return load([self] { return ordersCall(self); }, &DevicesOrdersHolder::ordersChanged);
}

// Follows the same steps as removeDeviceCall: the order must be cancelled before the reload, which
// then replaces the locally changed entry with the server's.
QCoro::Task<bool> DevicesOrdersHolder::cancelOrderCall(QPointer<DevicesOrdersHolder> self, QString id)
{
    if (!self)
        co_return false;
    auto cancel = self->deleteOrder(id);
    const ApiResponse<NoData> answer = co_await cancel;
    endUnlessSuccess(answer, "Failed to cancel order");
    if (!self)
        co_return true;
    auto reload = self->loadOrders();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> DevicesOrdersHolder::cancelOrder(QString id)
{
    QPointer<DevicesOrdersHolder> self(this);
    return change([self, id] { return cancelOrderCall(self, id); }, &DevicesOrdersHolder::ordersChanged);
}

} // namespace tv
