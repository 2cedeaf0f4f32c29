#pragma once
// Sends standard error to a file for one scope, for tests that check what reaches it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <QFile>
#include <QString>

namespace tv::test {

class StderrToFile {
public:
    explicit StderrToFile(const QString &path)
    {
        std::fflush(stderr);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0)
            return;
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrToFile()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrToFile(const StderrToFile &) = delete;
    StderrToFile &operator=(const StderrToFile &) = delete;

    bool redirected() const { return m_saved >= 0; }

private:
    int m_saved = -1;
};

} // namespace tv::test
