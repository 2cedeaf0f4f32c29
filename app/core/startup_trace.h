#pragma once
// Process-wide timing marks of the start-up: only the first mark of each name counts.
#include <functional>
#include <optional>

#include <QHash>
#include <QString>

namespace tv {

class StartupTrace {
public:
    StartupTrace() = delete;

    // Clears every mark, restarts the stopwatch and marks "main()".
    static void begin();
    // Records the first mark of `name` (milliseconds since begin) and logs it under "StartupTrace".
    static void mark(const QString &name, const std::optional<QString> &detail = std::nullopt);

    // Called with each newly recorded mark (the start-up benchmark stops at one).
    static void setObserver(std::function<void(const QString &name)> observer);

    static std::optional<qint64> elapsedOf(const QString &name);
    static std::optional<QString> detailOf(const QString &name);
    static QHash<QString, qint64> marks();
};

} // namespace tv
