/*
 * Formats the outcome of one node ordering as a single log line of key=value fields.
 */
#pragma once
// The line logged for every ordering at connect time.
#include <string>

#include <QString>

namespace tv {

struct DecisionReport {
    bool reordered = false;
    std::string reason;
    int stage = 0;
    int promoted = 0;
    int failedLast = 0;
    int nodes = 0;

    QString text() const
    {
        // Each single-value arg call fills the lowest-numbered marker left, so these calls must
        // keep the order of %3 to %6.
        return QStringLiteral("reordered=%1 reason=%2 stage=%3 promoted=%4 failed-last=%5 nodes=%6")
            .arg(reordered ? QStringLiteral("true") : QStringLiteral("false"), QString::fromStdString(reason))
            .arg(stage)
            .arg(promoted)
            .arg(failedLast)
            .arg(nodes);
    }
    QString logLine() const { return QStringLiteral("NodeSelection: connect: ") + text(); }
};

} // namespace tv
