#pragma once
// Sets an environment variable for one scope and puts the old value (or its absence) back.
#include <QByteArray>
#include <QtGlobal>

namespace tv::test {

class EnvGuard {
public:
    EnvGuard(const char *name, const QByteArray &value) : EnvGuard(name) { qputenv(name, value); }
    // A null value unsets the variable for the scope.
    EnvGuard(const char *name, const char *value) : EnvGuard(name)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    explicit EnvGuard(const char *name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}

    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace tv::test
