/*
 * Checks that the parsed command line names exactly one headless command, with modifiers and
 * values that fit it. It then loads the settings from the current folder, routes stop signals to
 * the shared stop request and, except for the journal, builds one DeviceCommand per device.
 * Without --all a single command searches every given port (or the simulator's link) and writes
 * straight to the streams. With --all each port gets its own command whose output is kept, then
 * printed per port once all are done, and the exit status is the worst. The main thread turns the
 * event loop until every command has emitted finished.
 */
#include "cli/CommandLine.h"

#include "cli/CommandLineOutput.h"
#include "cli/DeviceCommand.h"
#include "common/ProgramSettings.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "journal/DeviceJournal.h"
#include "startup/SimulatorProcess.h"
#include "startup/StartupSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Exactly one of these must be given; they are also the option names whose values RunWithoutWindow
// reads.
const QStringList kCommands{"read",    "save",    "load",     "set",    "diff",
                            "upgrade", "iq-read", "iq-write", "journal"};

// Runs in signal context, so it does nothing but set the shared stop request.
void OnStopSignal(int)
{
    // Every session's link looks at it: the work under way ends after the
    // exchange on the wire, and its outcome comes back as a stop.
    RequestStop();
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR, so a stop does not break a
    // read or write on the link in the middle; the stop is seen through RequestStop instead.
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&stops, signal);
    }
    // A parent that blocked them (a test runner, a service manager) passes
    // the mask on through exec: the stop must reach us all the same.
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// One device's command, with where it says what it says.
struct PortCommand
{
    // Empty without --all; with --all it labels the port's report and its error lines.
    QString port;
    // Declared before command, so it is destroyed after it; the command is built with a reference
    // to it.
    std::unique_ptr<CommandOutput> output;
    std::unique_ptr<DeviceCommand> command;
};

} // namespace

void AddCommandOptions(QCommandLineParser &parser)
{
    // Options with a third string take a value named by it; the others are switches.
    parser.addOptions({
        {QStringLiteral("read"),
         QStringLiteral("Find the device, read its configuration and print every field by "
                        "name. Exit 0; 1 no device or the read failed.")},
        {QStringLiteral("json"),
         QStringLiteral("With --read and --journal: print JSON (docs/config-json.md).")},
        {QStringLiteral("save"),
         QStringLiteral("Read the configuration and save it: FILE.json as JSON, otherwise "
                        "as the window's SAVE does (.VXC / .VX360SD added). Exit 0; 1; "
                        "2 cannot write."),
         QStringLiteral("FILE")},
        {QStringLiteral("load"),
         QStringLiteral("Write a binary or .json configuration of the connected family, read "
                        "it back and compare. Exit 0 taken; 1 link; 2 file refused; "
                        "3 read-back differs (listed)."),
         QStringLiteral("FILE")},
        {QStringLiteral("set"),
         QStringLiteral("Change a field (repeatable) with the form's checks, then write, "
                        "read back and compare. Exit 0; 1; 2 refused; 3."),
         QStringLiteral("NAME=VALUE")},
        {QStringLiteral("make-default"),
         QStringLiteral("With --load or --set: then make it the default as \"Set as Def. "
                        "Param\" does (logo included on a 0x82).")},
        {QStringLiteral("diff"),
         QStringLiteral("List the fields where the device and FILE differ (name: device "
                        "\u2192 file). Exit 0 same; 1 different; 2 trouble."),
         QStringLiteral("FILE")},
        {QStringLiteral("upgrade"),
         QStringLiteral("The firmware check of the window, from firmware/ in the working "
                        "folder. Exit 0 current or upgraded; 1; 2 catalogue error or damaged "
                        "package.")},
        {QStringLiteral("force"), QStringLiteral("With --upgrade: as \"Firm. Reload\".")},
        {QStringLiteral("iq-read"),
         QStringLiteral("Save the device's I/Q table to FILE.iqc. Exit 0; 1; 2."),
         QStringLiteral("FILE")},
        {QStringLiteral("iq-write"),
         QStringLiteral("Write the I/Q table of FILE.iqc to the device. Exit 0; 1; 2."),
         QStringLiteral("FILE")},
        {QStringLiteral("journal"),
         QStringLiteral("Print journal.jsonl of the working folder (every write to a device), "
                        "newest last. Exit 0.")},
        {QStringLiteral("all"),
         QStringLiteral("With several --port: run the command on each port at the same time "
                        "(one process, one device session each), one summary line per device; "
                        "the exit status is the worst.")},
    });
}

bool CommandGiven(const QCommandLineParser &parser)
{
    for (const QString &command : kCommands) {
        if (parser.isSet(command))
            return true;
    }
    // A modifier alone (say --force with no command) also counts, so that the headless path
    // refuses it with a usage message.
    for (const char *modifier : {"json", "make-default", "force", "all"}) {
        if (parser.isSet(QString::fromLatin1(modifier)))
            return true;
    }
    return false;
}

int RunWithoutWindow(int argc, char *argv[], const QCommandLineParser &parser)
{
    QCoreApplication app(argc, argv);
    QStringList given;
    for (const QString &command : kCommands) {
        if (parser.isSet(command))
            given.append(command);
    }
    auto usage = [](const QString &text) {
        Err(text + QStringLiteral(" (see --help)"));
        return kExitRefused;
    };
    // Example: --read --save x gives "One command at a time, not --read, --save." and exits with
    // kExitRefused.
    if (given.size() != 1)
        return usage(given.isEmpty() ? QStringLiteral("Which command? --read, --save, --load, "
                                                      "--set, --diff, --upgrade, --iq-read, "
                                                      "--iq-write or --journal.")
                                     : QStringLiteral("One command at a time, not --%1.")
                                           .arg(given.join(QStringLiteral(", --"))));
    const QString command = given.first();
    if (parser.isSet(QStringLiteral("json")) && command != QLatin1String("read") &&
        command != QLatin1String("journal"))
        return usage(QStringLiteral("--json goes with --read or --journal."));
    if (parser.isSet(QStringLiteral("make-default")) && command != QLatin1String("load") &&
        command != QLatin1String("set"))
        return usage(QStringLiteral("--make-default goes with --load or --set."));
    if (parser.isSet(QStringLiteral("force")) && command != QLatin1String("upgrade"))
        return usage(QStringLiteral("--force goes with --upgrade."));
    for (const QString &option :
         {QStringLiteral("save"), QStringLiteral("load"), QStringLiteral("diff"),
          QStringLiteral("iq-read"), QStringLiteral("iq-write")}) {
        // A file option given twice (--load a --load b) or with an empty value is refused.
        if (parser.isSet(option) &&
            (parser.values(option).size() != 1 || parser.value(option).isEmpty()))
            return usage(QStringLiteral("--%1 takes one file name.").arg(option));
    }
    const QStringList ports = parser.values(QStringLiteral("port"));
    const bool all = parser.isSet(QStringLiteral("all"));
    // --all needs explicit ports, and --simulate cannot go with it because it replaces the
    // searched ports with the one simulator link.
    if (all && (ports.isEmpty() || parser.isSet(QStringLiteral("simulate"))))
        return usage(QStringLiteral("--all runs on the ports given with --port."));
    if (all && command == QLatin1String("journal"))
        return usage(QStringLiteral("--journal reads the working folder; --all is not for it."));
    for (const QString &assignment : parser.values(QStringLiteral("set"))) {
        // indexOf is -1 when there is no '=' and 0 when the name is empty ("=5"), so both are
        // refused.
        if (assignment.indexOf(QLatin1Char('=')) <= 0)
            return usage(QStringLiteral("--set takes NAME=VALUE, not \"%1\".").arg(assignment));
    }

    // Signals are caught only once the arguments are accepted, so a usage error exits with the
    // default handlers still in place.
    CatchStopSignals();
    const ProgramSettings settings = StartupSettings::Load(QDir::currentPath());
    SetTextLanguage(settings.language);
    SetJournalFrontEnd(QStringLiteral("command line"));
    SetJournalPath(settings.JournalPath());

    // The journal needs no device, so it returns before any simulator or session is started.
    if (command == QLatin1String("journal"))
        return PrintJournal(settings.JournalPath(), parser.isSet(QStringLiteral("json")));

    CommandRequest request;
    request.command = command;
    request.json = parser.isSet(QStringLiteral("json"));
    request.makeDefault = parser.isSet(QStringLiteral("make-default"));
    request.force = parser.isSet(QStringLiteral("force"));
    request.assignments = parser.values(QStringLiteral("set"));
    request.settings = settings;
    // set, read and upgrade take no file; for set the values are the assignments read above.
    if (parser.isSet(command) && command != QLatin1String("set") &&
        command != QLatin1String("read") && command != QLatin1String("upgrade"))
        request.file = parser.value(command);

    // Outlives the sessions: the simulated device must not vanish under them.
    SimulatorProcess simulator;
    QStringList searched = ports;
    // The type is trimmed and lowercased, and extra simulator options come from the environment
    // variable, split as a command line; if the start fails, the reason is printed and the exit is
    // kExitRefused.
    if (parser.isSet(QStringLiteral("simulate"))) {
        const QString type = parser.value(QStringLiteral("simulate")).trimmed().toLower();
        QString why;
        const QStringList simulatorOptions =
            QProcess::splitCommand(qEnvironmentVariable("ZEPHALINK_VXSIM_OPTIONS"));
        if (!simulator.Start(SimulatorProcess::DefaultProgram(), type, &why, simulatorOptions)) {
            Err(why);
            return kExitRefused;
        }
        searched = {simulator.LinkPath()};
    }

    // One session per device, each on its own thread: with --all one per
    // port, all at the same time, each keeping what it says until the end.
    std::vector<PortCommand> commands;
    // Only the single-command case may use the terminal; every --all command is built with false.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    auto add = [&commands, &request](const QString &port, const QStringList &searchedPorts,
                                     CommandOutput::Mode mode, bool onTerminal) {
        PortCommand entry;
        entry.port = port;
        entry.output = std::make_unique<CommandOutput>(mode);
        entry.command =
            std::make_unique<DeviceCommand>(request, searchedPorts, *entry.output, onTerminal);
        commands.push_back(std::move(entry));
    };
    // Each port searches only itself and keeps its output for PrintEveryPort.
    if (all) {
        for (const QString &port : ports)
            add(port, {port}, CommandOutput::Mode::Kept, false);
    } else {
        add(QString(), searched, CommandOutput::Mode::Direct, terminal);
    }

    // What the main thread itself says goes with the one device's lines.
    struct Restore
    {
        // Declared after commands, so it runs first on every return below and the sinks are
        // cleared before the Terminal objects they point at are destroyed.
        ~Restore()
        {
            SetStatusSink(nullptr);
            SetMessageSink(nullptr);
        }
    } restore;
    // With --all the main thread's status and messages keep their default sinks.
    if (!all) {
        SetStatusSink(&commands.front().command->Terminal());
        SetMessageSink(&commands.front().command->Terminal());
    }

    // The main thread turns the event loop until every command is done.
    int left = int(commands.size());
    for (PortCommand &entry : commands) {
        // Connected before any Start, so a command that finishes at once is still counted; left is
        // decremented on the main thread only.
        QObject::connect(entry.command.get(), &DeviceCommand::finished, &app, [&left] {
            if (--left == 0)
                QCoreApplication::quit();
        });
    }
    for (PortCommand &entry : commands)
        entry.command->Start();
    // If every command finished during Start, exec is skipped, since quit() was called before
    // there was a loop for it to end.
    if (left > 0)
        app.exec();

    // With one command, its own exit code is the process's.
    if (!all)
        return commands.front().command->ExitCode();
    // Reports follow the order of the ports as given with --port.
    QList<PortReport> reports;
    for (const PortCommand &entry : commands)
        reports.append({entry.port, entry.command->ExitCode(), entry.output->KeptOut(),
                        entry.output->KeptErr()});
    return PrintEveryPort(reports);
}
