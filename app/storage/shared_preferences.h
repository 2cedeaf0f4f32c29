#pragma once
// The one opened preferences store of the process: the first call opens it, every later call
// shares that same store, so the session code and the local store see the same values. A file
// that cannot be opened is logged and replaced by an in-memory store, so start-up goes on.
#include <memory>

#include <QCoroTask>
#include <QString>

namespace tv {

class PreferencesStore;

QCoro::Task<std::shared_ptr<PreferencesStore>> sharedPreferences();
// Makes the given store the shared one (tests, or a start-up that opened its own).
void setSharedPreferences(std::shared_ptr<PreferencesStore> store);
// Forgets the shared store (tests); the next call opens again at `path` (empty: the default).
void resetSharedPreferences(QString path = QString());

} // namespace tv
