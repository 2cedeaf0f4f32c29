#pragma once
// What every account area shares, below the holder that joins them: the session service, the
// signed-in user map, the one busy flag and error text, the change groups and the connection's
// word. The account holder is its one implementation; an area holder sees no more of it.
#include <functional>
#include <optional>

#include <QString>

#include "channels/app_host_protocol.h"
#include "core/clock.h"
#include "core/json.h"

namespace tv {

template <typename T>
class ApiResult;

class ApiService;
class LocalStore;

// Durations of the holder; tests may shrink them.
struct ApiProviderTimings {
    Millis productsReuse{300000};   // a products load is reused this long
    Millis configStartupWait{4000}; // a non-forced config fetch waits this long for discovery
};

class AccountCommon {
public:
    // Change groups (one signal each, on the holder or in the area that owns the group).
    enum Group : unsigned {
        Session = 1u << 0,
        Busy = 1u << 1,
        MembershipGroup = 1u << 2,
        Zone = 1u << 3,
        Catalogue = 1u << 4,
        Devices = 1u << 5,
        Orders = 1u << 6,
        Wallet = 1u << 7,
        Referral = 1u << 8,
        Notices = 1u << 9,
        Legal = 1u << 10,
        All = (1u << 11) - 1,
    };

    virtual ApiService &apiService() const = 0;
    virtual ApiProviderTimings &timings() = 0;
    virtual LocalStore *localStore() const = 0;

    virtual const std::optional<Json> &user() const = 0;
    virtual bool isAuthenticated() const = 0;
    virtual bool isAdmin() const = 0;
    // Writes one member of the user map, in the holder's copy and the session's.
    virtual void writeUserEntry(const char *key, Json value) = 0;

    virtual bool isLoading() const = 0;
    // Emits the change signal of each group (wherever it lives), then the holder's changed().
    virtual void notify(unsigned groups) = 0;
    virtual void setError(std::optional<QString> text, unsigned extraGroups = 0) = 0;
    // Sets the error text without a notification (the caller announces it with its own group).
    virtual void recordError(std::optional<QString> text) = 0;
    // The usual loading callbacks; they guard the holder, which may be gone by the time a call ends.
    virtual std::function<void(bool)> loadingClearingError() = 0;
    virtual std::function<void(bool)> loadingOnly() = 0;
    // The end of a load: its failure text becomes the error (a dropped load says nothing), then
    // `groups` are announced.
    template <typename T>
    void endLoad(const ApiResult<T> &result, unsigned groups)
    {
        if (!result.isSuccess() && !result.isDropped())
            recordError(result.errorMessage());
        notify(groups);
    }

    virtual apphost::TunnelStatus tunnelStatus() const = 0;
    virtual bool tunnelUp() const = 0;

protected:
    ~AccountCommon() = default;
};

} // namespace tv
