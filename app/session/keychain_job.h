#pragma once
// One job of the user's secret store, run by the secret-store module (keychain_module.cpp): the
// client library and the D-Bus library behind it are loaded at the first job, not at every start.
#include <functional>

#include <QString>

namespace tv {

struct KeychainRequest {
    enum class Kind { Read, Write, Delete };
    Kind kind = Kind::Read;
    QString service;
    QString key;
    QString text; // what a write stores
};

struct KeychainAnswer {
    int error = 0; // the client library's error code (0: none)
    QString errorString;
    QString text; // what a read found
};

using KeychainDone = std::function<void(const KeychainAnswer &)>;

// The module's entry, found by name.
using StartKeychainJob = void (*)(const KeychainRequest *request, const KeychainDone *done);
inline constexpr const char *kStartKeychainJob = "tarnvale_start_keychain_job";

} // namespace tv
