#pragma once
// The id of a process that has run and ended: no process has it until the kernel reuses it.
#include <QProcess>
#include <QString>

namespace tv::test {

inline qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"));
    if (!ended.waitForStarted())
        return -1;
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    return pid;
}

} // namespace tv::test
