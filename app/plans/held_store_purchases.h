#pragma once
// The held store transactions' file, shared by every instance of the app:
// {"<account>": {"<order id>": {"transaction": "<id>", "promo_code": "<code>",
//                               "running": {"pid", "started", "instance"}}}}
// An order is held while its entry has a transaction or a running mark of a live process.
#include <optional>

#include <QLockFile>
#include <QString>

#include "core/json.h"

namespace tv::held_purchases {

// Held while the held transactions are read or changed, so another instance's change is never
// half seen or lost. One that holds it too long (hung) does not stop this instance.
class HeldLock {
public:
    HeldLock(const QString &heldFile, const char *doing);

private:
    QLockFile m_lock;
};

// The held transactions in the file; empty when it does not exist. A file whose bytes are no
// such JSON is moved aside, never written over; none when it could not be opened or read (it is
// kept for the next read), or is damaged and cannot be moved aside.
std::optional<Json> readHeldFile(const QString &path);
// The records in the file, as readHeldFile reads the held transactions.
std::optional<Json> readJsonArray(const QString &path);
// Written whole or not at all, readable by the owner only.
bool writeOwnerOnly(const QString &path, const Json &value, const char *what);

// The member's text; empty when it is absent or not a text.
QString storeJsonText(const Json &map, const char *key);

// The running mark of this process for a client instance.
Json ownRunningMark(const QString &instance);
// A running mark whose process still runs (the pid not reused since).
bool markIsLive(const Json &entry);
bool markIsInstance(const Json &entry, const QString &instance);
bool hasTransaction(const Json &entry);
// An entry that keeps its order: a bought transaction, or a purchase running in a live process.
bool entryHolds(const Json &entry);
// Drops the marks of processes that are gone and the entries left with nothing to hold.
void pruneHeld(Json &held);

// The store client's developer-log line ("[AppleIAP] ").
void iapLog(const QString &message);

} // namespace tv::held_purchases
