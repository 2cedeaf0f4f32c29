/*
 * Turns the process's arguments into one answer: run, print the help, print the version, or
 * refuse. The option parser is given the host's own two options and Qt's, and its result is then
 * tested in a fixed order, where the first match decides the action, the exit status and the text.
 * The help text joins the parser's own listing with the two variable tables below, so both the
 * help and a refusal show the same usage. Nothing is printed and the process is not ended here;
 * the caller does both from the returned value.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace tv {

namespace {

// One entry of the help. `names` may hold several variables that share one effect, separated by
// commas, and is printed as it stands. It is read as Latin-1 and `effect` as UTF-8, so text
// outside ASCII belongs in `effect` only.
struct Variable {
    const char *names;
    const char *effect;
};

// The README's table, in its order: what tarnvale itself reads, then what only the scripts and
// the tests read.
constexpr Variable kProgramVariables[] = {
    {"TARNVALE_BUNDLE", "the bundle folder (holding Info.json); default: the folder above the program's"},
    {"TARNVALE_SCREENSHOT", "save a picture of the window there once it has drawn, and go on running"},
    {"TARNVALE_EXIT_AFTER_SCREENSHOT", "1 takes the screenshot (to TARNVALE_SCREENSHOT, else tarnvale-screenshot.png) and quits"},
    {"TARNVALE_EXIT_AFTER_FIRST_FRAME", "1 quits after the first frame"},
    {"TARNVALE_EXIT_AFTER_MARK", "quits once this start-up mark is recorded"},
    {"TARNVALE_CLOSE_AFTER_MARK, TARNVALE_CLOSE_DELAY_MS",
     "closes the window as a user would, that many milliseconds (default 0) after this start-up mark"},
    {"TARNVALE_FATAL_QML_WARNINGS", "1 ends a run that met any QML warning or error with status 1"},
    {"TARNVALE_RENDERER",
     "software or opengl fixes Qt Quick's renderer; unset, software where OpenGL is only a software rasteriser"},
    {"TARNVALE_LATENCY_LOOKUP_DELAY_MS", "each host-name look-up of the latency check waits that long and finds nothing"},
    {"QT_LOGGING_RULES", "Qt's logging rules, also over the developer log's tarnvale.* categories"},
    {"TARNVALE_SYSLOG_FILE", "also append system-log lines to this file"},
    {"TARNVALE_EXTRA_CA_FILE", "PEM file of extra certificate authorities the HTTP client trusts"},
    {"DBUS_SESSION_BUS_ADDRESS", "where the secret service for the session token is reached; unset: a 0600 file"},
    {"TARNVALE_STORE_CATALOGUE", "product catalogue of the local store (default <bundle>/storekit/catalogue.json)"},
    {"TARNVALE_STORE_LEDGER", "purchase ledger of the local store (default ~/.local/share/tarnvale/storekit/ledger.json)"},
    {"TARNVALE_SYSTEM_CONTAINERS", "root of the privileged app-group containers (default /var/lib/tarnvale/app-groups)"},
    {"XDG_CONFIG_HOME, XDG_DATA_HOME",
     "where preferences and data go (absolute paths only; default ~/.config and ~/.local/share); one window runs per data "
     "folder"},
    {"XDG_RUNTIME_DIR", "where the lock and socket of the running window go (default: the data folder)"},
    {"HOME", "the home folder behind those defaults"},
    {"QT_QPA_PLATFORM", "Qt platform; offscreen for headless runs"},
    {"TARNVALE_NETEXTD_SOCKET", "the VPN service's socket (default /run/tarnvale/netextd.sock)"},
};

constexpr Variable kScriptVariables[] = {
    {"TARNVALE_BUILD_DIR", "build folder of the scripts (default build/)"},
    {"TARNVALE_LOCAL_BACKEND", "scripts/run: 0 runs without the local test backend"},
    {"TARNVALE_NETEXTD_STATE", "scripts/run: state folder of the netextd it starts"},
    {"TARNVALE_RUN_NAMESPACE", "scripts/run: 0 connects on this machine instead of a private network namespace"},
    {"TARNVALE_TEST_REAL_HOME", "tests: 1 keeps the real XDG folders and D-Bus session"},
    {"TARNVALE_TEST_TMP", "tests: where the test certificate authority and pictures go"},
};

// Qt's own options, which the application object takes out of the command line itself: known
// here so that they are not refused, and kept out of the help.
struct QtOption {
    // Without the dash, which the parser strips before it compares.
    const char *name;
    // Decides whether the next word belongs to the option. With false for "platform", the
    // "offscreen" of "-platform offscreen" would count as a positional argument and the launch
    // would be refused.
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},   {"qmljsdebugger", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},        {"qwindowtitle", true},  {"reverse", false}, {"session", true},
    {"display", true},         {"geometry", true},
};

// Formats the entries from `begin` up to, not including, `end`: a heading line, then two lines for
// each entry, the names indented by two spaces and the effect by six.
QString variableSection(const char *heading, const Variable *begin, const Variable *end)
{
    QString out = QString::fromLatin1(heading) + QLatin1Char('\n');
    // Both texts go into one arg() call, which fills the two places in a single pass, so a "%1" or
    // "%2" inside a text would be printed and not replaced.
    for (const Variable *v = begin; v != end; ++v)
        out += QStringLiteral("  %1\n      %2\n").arg(QString::fromLatin1(v->names), QString::fromUtf8(v->effect));
    return out;
}

} // namespace

// The tests run from parse errors to help, version and positional arguments, and their order is
// the precedence: "--help --nonsense" is refused, "--help --version" shows the help, and
// "--version extra" still shows the version with status 0.
CommandLine readCommandLine(const QStringList &arguments, const std::function<QString()> &version)
{
    QCommandLineParser parser;
    // Qt's options are written with one dash (-platform offscreen), so every dashed word is one
    // option, never a run of single letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Tarnvale, the desktop VPN client.\n"
        "One window runs per data folder: a second launch for the same folder brings that window to the front and ends."));
    // Kept as a variable, like the next one, because isSet() below is asked with the same object.
    // Under the long-option mode set above, "-h" still matches, but "-hv" is looked up as one
    // option named "hv" and refused.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end."));
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and end."));
    parser.addOption(help);
    parser.addOption(showVersion);
    for (const QtOption &q : kQtOptions) {
        // An empty value name is how Qt marks an option that takes no value; the word "value"
        // itself is never shown, as the option is hidden.
        QCommandLineOption option(QString::fromLatin1(q.name), QString(), q.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // Only the file name goes into the messages: "/opt/bin/tarnvale" gives "tarnvale". first()
    // must not be called on an empty list, hence the fixed name for that case.
    const QString program = arguments.isEmpty() ? QStringLiteral("tarnvale") : QFileInfo(arguments.first()).fileName();
    // Captures by reference, so it must not outlive this call. The text is built only when the
    // help or a refusal needs it; a normal run does not pay for it.
    const auto usage = [&parser, &program] {
        // Without an application object Qt does not know the program's name.
        return parser.helpText().replace(QStringLiteral("<executable_name>"), program)
            + QStringLiteral("\nQt's own options (-platform, -display, ...) are passed on to Qt.\n\n")
            + variableSection("Environment:", std::begin(kProgramVariables), std::end(kProgramVariables)) + QLatin1Char('\n')
            + variableSection("Read by scripts/run and the tests, not by tarnvale:", std::begin(kScriptVariables),
                              std::end(kScriptVariables));
    };

    CommandLine out;
    // parse() only reports failure, for an unknown option or a missing value, where process()
    // would print and end the process itself. It also works before an application object exists.
    if (!parser.parse(arguments)) {
        out.action = CommandLine::Action::refused;
        out.status = kCommandLineRefusedStatus;
        out.text = program + QStringLiteral(": ") + parser.errorText() + QStringLiteral("\n\n") + usage();
        return out;
    }
    if (parser.isSet(help)) {
        out.action = CommandLine::Action::help;
        out.text = usage();
        return out;
    }
    // The version function is called in this branch alone, so other launches do not do its work.
    // An empty function is not called, which would throw; the text is then "Tarnvale " with
    // nothing after it.
    if (parser.isSet(showVersion)) {
        out.action = CommandLine::Action::version;
        out.text = QStringLiteral("Tarnvale ") + (version ? version() : QString()) + QLatin1Char('\n');
        return out;
    }
    // The program takes no positional arguments. Only the first is named: "tarnvale a b" reports
    // 'a'. Without one, `out` keeps its defaults: run, status 0 and no text.
    if (!parser.positionalArguments().isEmpty()) {
        out.action = CommandLine::Action::refused;
        out.status = kCommandLineRefusedStatus;
        out.text = program + QStringLiteral(": unexpected argument '") + parser.positionalArguments().first()
            + QStringLiteral("'\n\n") + usage();
    }
    return out;
}

} // namespace tv
