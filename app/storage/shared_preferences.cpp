/*
 * Opens the preferences store once and hands the same one to everyone who asks, including callers
 * that arrive while the opening still runs. A process-wide slot holds the current opening; the
 * first request fills it and starts the work in the background, and later requests wait on its
 * completion. A failed open ends in an in-memory store, so waiters are released either way.
 */
#include "storage/shared_preferences.h"

#include <optional>

#include "core/async.h"
#include "core/log.h"
#include "storage/preferences_store.h"

namespace tv {

namespace {

// Owned jointly by the opening task and its waiters, so it outlives a reset of the slot. The store
// must be set before done completes, because waiters read it right after.
struct Opening {
    Completion<void> done;
    std::shared_ptr<PreferencesStore> store;
};

struct Shared {
    QString path;
    std::shared_ptr<Opening> opening;
};

Shared &shared()
{
    static Shared state;
    return state;
}

QCoro::Task<void> openInto(QString path, std::shared_ptr<Opening> opening)
{
    // The task is made outside the try: temporaries of a throwing co_await expression are not
    // safe with this compiler.
    const QString file = path.isEmpty() ? PreferencesStore::defaultPath() : path;
    QCoro::Task<std::unique_ptr<PreferencesStore>> task = PreferencesStore::open(file);
    try {
        opening->store = co_await task;
    } catch (const std::exception &e) {
        devLog(lcStorage(),
               QStringLiteral("Cannot open the preferences, keeping settings in memory for this run: ")
                   + QString::fromStdString(e.what()));
        opening->store = PreferencesStore::openInMemory();
    }
    opening->done.complete();
}

// Every waiter gets its own copy of the one store.
QCoro::Task<std::shared_ptr<PreferencesStore>> waitFor(std::shared_ptr<Opening> opening)
{
    co_await opening->done.wait();
    std::shared_ptr<PreferencesStore> store = opening->store;
    co_return store;
}

} // namespace

QCoro::Task<std::shared_ptr<PreferencesStore>> sharedPreferences()
{
    Shared &state = shared();
    if (!state.opening) {
        // The slot is filled before the work starts, so a second request made meanwhile waits on
        // this opening and does not open the file again.
        state.opening = std::make_shared<Opening>();
        fireAndForget(openInto(state.path, state.opening), QStringLiteral("[Preferences] "));
    }
    return waitFor(state.opening);
}

void setSharedPreferences(std::shared_ptr<PreferencesStore> store)
{
    Shared &state = shared();
    state.opening = std::make_shared<Opening>();
    state.opening->store = std::move(store);
    state.opening->done.complete();
}

void resetSharedPreferences(QString path)
{
    Shared &state = shared();
    // Callers already waiting hold their own reference to the old opening and still receive its
    // store.
    state.opening.reset();
    state.path = std::move(path);
}

} // namespace tv
