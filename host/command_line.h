#pragma once
// The host's command line, read before anything starts (no display, no window, no preferences):
// --help and --version answer and end, anything it does not know is refused with the usage.
// Qt's own options (-platform, -display, ...) pass on to the application object.
#include <functional>

#include <QString>
#include <QStringList>

namespace tv {

struct CommandLine {
    enum class Action { run, help, version, refused };
    Action action = Action::run;
    // What to print: the help or the version on standard output, a refusal with the usage on
    // standard error.
    QString text;
    // The process's exit status when it does not run.
    int status = 0;
};

// The exit status of a refused command line (EX_USAGE's short form, as the GNU tools answer).
inline constexpr int kCommandLineRefusedStatus = 2;

// `arguments` as the process got them, the program's name first; `version` is printed by
// --version (asked for only then).
CommandLine readCommandLine(const QStringList &arguments, const std::function<QString()> &version);

} // namespace tv
