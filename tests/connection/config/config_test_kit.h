#pragma once
// Shared by the preparation tests, the fuzz target and the benchmark: small file helpers and a
// process set up for preparation without a host (a rules folder, bundled sets, memory prefs).
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "connection/config/rule_set_helper.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

namespace tv::test {

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A rule-set helper whose rules folder is `directory` (none: the host has none).
inline std::unique_ptr<RuleSetHelper> ruleSetHelperFor(std::optional<QString> directory, RuleSetHelper::AssetLoader assets)
{
    return std::make_unique<RuleSetHelper>([directory]() -> QCoro::Task<std::optional<QString>> { co_return directory; },
                                           std::move(assets));
}

// Once per process: an application object, a temporary rules folder, every bundled set given
// as `bundled`, and preferences in memory.
inline void setUpPreparationProcess(const char *programName, QByteArray bundled)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static QByteArray name(programName);
    static char *argv[] = {name.data(), nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    // Removed when the program ends (a fuzzing run included), not left behind by every run.
    static QTemporaryDir rules;
    setSharedPreferences(std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory()));
    RuleSetHelper::setInstance(ruleSetHelperFor(rules.path(), [bundled](const QString &) { return bundled; }));
}

} // namespace tv::test
