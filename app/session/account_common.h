#pragma once
// What every account area shares, below the holder that joins them: the session service, the
// signed-in user map, the one busy flag and error text with their announcements, and the
// connection's word. The account holder is its one implementation; an area holder sees no more of
// it. Each area announces its own changes with its own signals; it follows the session's and the
// busy flag's announcements where its views read them.
#include <functional>
#include <optional>

#include <QString>

#include "channels/app_host_protocol.h"
#include "core/clock.h"
#include "core/json.h"

class QObject;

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
    virtual ApiService &apiService() const = 0;
    virtual ApiProviderTimings &timings() = 0;
    virtual LocalStore *localStore() const = 0;

    virtual const std::optional<Json> &user() const = 0;
    virtual bool isAuthenticated() const = 0;
    virtual bool isAdmin() const = 0;
    // Writes one member of the user map, in the holder's copy and the session's.
    virtual void writeUserEntry(const char *key, Json value) = 0;

    virtual bool isLoading() const = 0;
    // Sets the error text and announces it (with the busy flag).
    virtual void setError(std::optional<QString> text) = 0;
    // Sets the error text without announcing it (the end of the caller's load does).
    virtual void recordError(std::optional<QString> text) = 0;
    // Announces the busy flag and the error text as they are now.
    virtual void announceBusy() = 0;
    // `react` runs after each announcement of the session (a new or no user, a sign-in, an account
    // wiped) or of the busy flag, while `receiver` lives.
    virtual void followSession(QObject *receiver, std::function<void()> react) = 0;
    virtual void followBusy(QObject *receiver, std::function<void()> react) = 0;
    // The usual loading callbacks; they guard the holder, which may be gone by the time a call ends.
    virtual std::function<void(bool)> loadingClearingError() = 0;
    virtual std::function<void(bool)> loadingOnly() = 0;
    // The end of a load: its failure text becomes the error (a dropped load says nothing), and the
    // error is announced; the area announces its own data.
    template <typename T>
    void endLoad(const ApiResult<T> &result)
    {
        if (!result.isSuccess() && !result.isDropped())
            recordError(result.errorMessage());
        announceBusy();
    }

    virtual apphost::TunnelStatus tunnelStatus() const = 0;
    virtual bool tunnelUp() const = 0;

protected:
    ~AccountCommon() = default;
};

} // namespace tv
