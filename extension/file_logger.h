#pragma once
// The extension's log: every line goes to the system log, to "debug.log" in the app group's
// container and, once the relay is on, into a ring of the last lines that the host pulls.
// Process-wide; safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace kelvarn {

class FileLogger {
public:
    FileLogger() = delete;

    static constexpr std::size_t kRingLines = 3000;
    static constexpr qint64 kResetSize = 1048576;

    struct Relay {
        std::int64_t next = 0;
        std::vector<std::string> lines;
    };

    static void log(const QString &level, const QString &message);
    // Lines from `cursor` on; a cursor outside what the ring holds gets every held line.
    static Relay relaySince(std::int64_t cursor);
    static void setRelayEnabled(bool enabled);

    // Removes colour codes and bracketed tags and folds white space.
    static QString clean(const QString &message);

    // Tests: forget all state, and find the container through `locator`.
    static void resetForTests(std::function<std::optional<QString>()> locator = {});
};

// A line for the system log alone: no file, no relay.
void systemLog(const QString &line);

} // namespace kelvarn
