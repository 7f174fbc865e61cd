#include "cli/CommandLine.h"

#include "cli/CommandLineOutput.h"
#include "cli/DeviceCommand.h"
#include "common/ProgramSettings.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "config/ConfigJson.h"
#include "config/ConfigSchema.h"
#include "iq/IqCalibration.h"
#include "journal/DeviceJournal.h"
#include "startup/SimulatorProcess.h"
#include "startup/StartupSettings.h"
#include "startup/WorkingFolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const QStringList kCommands{"read",    "save",    "load",     "set",    "diff",
                            "upgrade", "iq-read", "iq-write", "journal"};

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

constexpr int kMaxWaitSeconds = 3600;

// "ttyUSB0" for /dev/ttyUSB0: what {port} stands for.
QString PortName(const QString &port)
{
    return QFileInfo(port).fileName();
}

// The ports in the order given, each once (a link and its target count as
// one port).
QStringList DistinctPorts(const QStringList &given)
{
    QStringList ports;
    QStringList seen;
    for (const QString &port : given) {
        const QString canonical = QFileInfo(port).canonicalFilePath();
        const QString key = canonical.isEmpty() ? QDir::cleanPath(port) : canonical;
        if (seen.contains(key))
            continue;
        seen.append(key);
        ports.append(port);
    }
    return ports;
}

// --wait SECONDS; -1 when it is no whole number in range.
int WaitSeconds(const QCommandLineParser &parser)
{
    bool ok = false;
    const int seconds = parser.value(QStringLiteral("wait")).trimmed().toInt(&ok);
    return ok && seconds >= 0 && seconds <= kMaxWaitSeconds ? seconds : -1;
}

// --set A=1 --set B=2, or --set A=1 B=2 (the pairs after the first come as
// the command line's free arguments).
QStringList Assignments(const QCommandLineParser &parser)
{
    if (!parser.isSet(QStringLiteral("set")))
        return {};
    return parser.values(QStringLiteral("set")) + parser.positionalArguments();
}

QStringList FilesOfPorts(const QString &file, const QStringList &ports)
{
    QStringList files;
    for (const QString &port : ports) {
        QString own = file;
        own.replace(kPortPlaceholder, PortName(port));
        if (!files.contains(own))
            files.append(own);
    }
    return files;
}

// What can be known of a file the command reads before the device is: that
// it is there, a regular file of a sane size, and for JSON that it is one
// JSON object. Empty when it passes.
QString CheckInputFile(const QString &command, const QString &chosen)
{
    const bool iq = command == QLatin1String("iq-write");
    const QString path = iq ? IqFilePath(chosen) : chosen;
    const QFileInfo info(path);
    const QString prefix =
        iq ? QStringLiteral("IQ Calibration read error: ") : QStringLiteral("Config. read error: ");
    if (!info.exists())
        return prefix + QStringLiteral("cannot open %1: no such file").arg(path);
    if (!info.isFile())
        return prefix + QStringLiteral("%1 is not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return prefix + QStringLiteral("cannot open %1").arg(path);
    if (iq) {
        IqCalibrationTable table;
        return ReadIqFile(path, table) == IqFileRead::Ok
                   ? QString()
                   : prefix + QStringLiteral("%1 is not an I/Q table").arg(path);
    }
    if (path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
        if (file.size() > kMaxConfigJsonBytes)
            return prefix + QStringLiteral("%1 is too large").arg(path);
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(file.read(kMaxConfigJsonBytes + 1), &error);
        if (error.error != QJsonParseError::NoError)
            return QStringLiteral("Config. file refused: %1: not JSON: %2 at byte %3")
                .arg(path, error.errorString())
                .arg(error.offset);
        if (!document.isObject())
            return QStringLiteral("Config. file refused: %1: not a JSON object").arg(path);
    }
    return {};
}

// One device's command, with where it says what it says.
struct PortCommand
{
    QString port;
    std::unique_ptr<CommandOutput> output;
    std::unique_ptr<DeviceCommand> command;
};

} // namespace

void AddCommandOptions(QCommandLineParser &parser)
{
    // For the copies in docs/ and their test: the schemas as the program
    // makes them.
    QCommandLineOption schema(QStringLiteral("print-schema"),
                              QStringLiteral("Print the JSON Schema of WHICH: config or "
                                             "journal-line."),
                              QStringLiteral("WHICH"));
    schema.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(schema);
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
                        "(one process, one device session each; a port given twice is used "
                        "once), one summary line per device; with --json one JSON object per "
                        "device on standard output. A file written per device needs {port} in "
                        "its name (the port's name: ttyUSB0). The exit status is the worst: "
                        "0 < 3 < 4 < 2 < 1 < 5 < 130.")},
        {QStringLiteral("wait"),
         QStringLiteral("Wait up to SECONDS for a device to answer (also through a restart); "
                        "after --upgrade or --make-default, wait for it to come back and say "
                        "what it runs."),
         QStringLiteral("SECONDS")},
    });
}

bool CommandGiven(const QCommandLineParser &parser)
{
    for (const QString &command : kCommands) {
        if (parser.isSet(command))
            return true;
    }
    for (const char *modifier : {"json", "make-default", "force", "all", "wait", "print-schema"}) {
        if (parser.isSet(QString::fromLatin1(modifier)))
            return true;
    }
    return false;
}

int RunWithoutWindow(int argc, char *argv[], const QCommandLineParser &parser)
{
    QCoreApplication app(argc, argv);
    if (parser.isSet(QStringLiteral("print-schema"))) {
        const QString which = parser.value(QStringLiteral("print-schema"));
        if (which != QLatin1String("config") && which != QLatin1String("journal-line")) {
            Err(QStringLiteral("--print-schema takes config or journal-line."));
            return kExitRefused;
        }
        Write(stdout, QString::fromUtf8(QJsonDocument(which == QLatin1String("config")
                                                          ? ConfigDocumentSchema()
                                                          : JournalLineSchema())
                                            .toJson()));
        return kExitOk;
    }
    QStringList given;
    for (const QString &command : kCommands) {
        if (parser.isSet(command))
            given.append(command);
    }
    auto usage = [](const QString &text) {
        Err(text + QStringLiteral(" (see --help)"));
        return kExitRefused;
    };
    if (given.size() != 1)
        return usage(given.isEmpty() ? QStringLiteral("Which command? --read, --save, --load, "
                                                      "--set, --diff, --upgrade, --iq-read, "
                                                      "--iq-write or --journal.")
                                     : QStringLiteral("One command at a time, not --%1.")
                                           .arg(given.join(QStringLiteral(", --"))));
    const QString command = given.first();
    const QStringList ports = DistinctPorts(parser.values(QStringLiteral("port")));
    const bool all = parser.isSet(QStringLiteral("all"));
    const bool json = parser.isSet(QStringLiteral("json"));
    if (json && !all && command != QLatin1String("read") && command != QLatin1String("journal"))
        return usage(QStringLiteral("--json goes with --read or --journal (or any command with "
                                    "--all)."));
    if (parser.isSet(QStringLiteral("make-default")) && command != QLatin1String("load") &&
        command != QLatin1String("set"))
        return usage(QStringLiteral("--make-default goes with --load or --set."));
    if (parser.isSet(QStringLiteral("force")) && command != QLatin1String("upgrade"))
        return usage(QStringLiteral("--force goes with --upgrade."));
    if (parser.isSet(QStringLiteral("wait")) && WaitSeconds(parser) < 0)
        return usage(QStringLiteral("--wait takes a number of seconds from 0 to %1, not \"%2\".")
                         .arg(kMaxWaitSeconds)
                         .arg(parser.value(QStringLiteral("wait"))));
    for (const QString &option :
         {QStringLiteral("save"), QStringLiteral("load"), QStringLiteral("diff"),
          QStringLiteral("iq-read"), QStringLiteral("iq-write")}) {
        if (parser.isSet(option) &&
            (parser.values(option).size() != 1 || parser.value(option).isEmpty()))
            return usage(QStringLiteral("--%1 takes one file name.").arg(option));
    }
    if (all && (ports.isEmpty() || parser.isSet(QStringLiteral("simulate"))))
        return usage(QStringLiteral("--all runs on the ports given with --port."));
    if (all && command == QLatin1String("journal"))
        return usage(QStringLiteral("--journal reads the working folder; --all is not for it."));
    const QStringList assignments = Assignments(parser);
    if (command != QLatin1String("set") && !parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    for (const QString &assignment : assignments) {
        if (assignment.indexOf(QLatin1Char('=')) <= 0)
            return usage(QStringLiteral("--set takes NAME=VALUE, not \"%1\".").arg(assignment));
    }
    // Every device of --all writes its own file: the file's name must say
    // which; files that are only read may be shared.
    const bool writesFile = command == QLatin1String("save") || command == QLatin1String("iq-read");
    if (all && writesFile && !parser.value(command).contains(kPortPlaceholder))
        return usage(QStringLiteral("With --all, --%1 needs %2 in the file name (replaced by "
                                    "each port's name), e.g. %3.")
                         .arg(command, kPortPlaceholder,
                              command == QLatin1String("save") ? QStringLiteral("{port}.json")
                                                               : QStringLiteral("table-{port}")));
    if (all && parser.isSet(command) && parser.value(command).contains(kPortPlaceholder)) {
        QStringList names;
        for (const QString &port : ports) {
            const QString name = PortName(port);
            if (names.contains(name))
                return usage(QStringLiteral("Two ports are named %1: %2 cannot tell them apart.")
                                 .arg(name, kPortPlaceholder));
            names.append(name);
        }
    }

    CatchStopSignals();
    QString workingFolder = QDir::currentPath();
    if (parser.isSet(QStringLiteral("desktop"))) {
        // As the window does with --desktop.
        workingFolder = DesktopWorkingFolder();
        QString why;
        if (workingFolder.isEmpty() || !PrepareWorkingFolder(workingFolder, &why)) {
            Err(why.isEmpty() ? QStringLiteral("No per-user working folder.") : why);
            return kExitRefused;
        }
        QDir::setCurrent(workingFolder);
    }
    const ProgramSettings settings = StartupSettings::Load(workingFolder);
    SetTextLanguage(settings.language);
    SetJournalFrontEnd(QStringLiteral("command line"));
    SetJournalPath(settings.JournalPath());

    if (command == QLatin1String("journal"))
        return PrintJournal(settings.JournalPath(), json);

    // The files the command reads are checked before any device is looked
    // for: a typo costs no scan.
    if (command == QLatin1String("load") || command == QLatin1String("diff") ||
        command == QLatin1String("iq-write")) {
        const QStringList files =
            all ? FilesOfPorts(parser.value(command), ports) : QStringList{parser.value(command)};
        for (const QString &file : files) {
            // A name by family is checked for the families it has a file
            // of; a device of another family is refused once found.
            QStringList named{file};
            if (file.contains(kFamilyPlaceholder)) {
                named.clear();
                for (const char *family : {"0x82", "0x78"}) {
                    QString own = file;
                    own.replace(kFamilyPlaceholder, QLatin1String(family));
                    if (QFileInfo::exists(own))
                        named.append(own);
                }
                if (named.isEmpty()) {
                    Err(QStringLiteral("No file of either family for %1.").arg(file));
                    return command == QLatin1String("diff") ? 2 : kExitRefused;
                }
            }
            for (const QString &path : named) {
                const QString why = CheckInputFile(command, path);
                if (!why.isEmpty()) {
                    Err(why);
                    return command == QLatin1String("diff") ? 2 : kExitRefused;
                }
            }
        }
    }

    CommandRequest request;
    request.command = command;
    request.json = json && command == QLatin1String("read");
    request.makeDefault = parser.isSet(QStringLiteral("make-default"));
    request.force = parser.isSet(QStringLiteral("force"));
    request.waitSeconds = parser.isSet(QStringLiteral("wait")) ? WaitSeconds(parser) : -1;
    request.assignments = assignments;
    request.settings = settings;
    if (parser.isSet(command) && command != QLatin1String("set") &&
        command != QLatin1String("read") && command != QLatin1String("upgrade"))
        request.file = parser.value(command);

    // Outlives the sessions: the simulated device must not vanish under them.
    SimulatorProcess simulator;
    QStringList searched = ports;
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
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    auto add = [&commands](const QString &port, const QStringList &searchedPorts,
                           CommandOutput::Mode mode, bool onTerminal,
                           const CommandRequest &portRequest) {
        PortCommand entry;
        entry.port = port;
        entry.output = std::make_unique<CommandOutput>(mode);
        entry.command =
            std::make_unique<DeviceCommand>(portRequest, searchedPorts, *entry.output, onTerminal);
        commands.push_back(std::move(entry));
    };
    if (all) {
        for (const QString &port : ports) {
            CommandRequest own = request;
            own.file = own.file.replace(kPortPlaceholder, PortName(port));
            add(port, {port}, CommandOutput::Mode::Kept, false, own);
        }
    } else {
        add(QString(), searched, CommandOutput::Mode::Direct, terminal, request);
    }

    // What the main thread itself says goes with the one device's lines.
    struct Restore
    {
        ~Restore()
        {
            SetStatusSink(nullptr);
            SetMessageSink(nullptr);
        }
    } restore;
    if (!all) {
        SetStatusSink(&commands.front().command->Terminal());
        SetMessageSink(&commands.front().command->Terminal());
    }

    // The main thread turns the event loop until every command is done.
    int left = int(commands.size());
    for (PortCommand &entry : commands) {
        QObject::connect(entry.command.get(), &DeviceCommand::finished, &app, [&left] {
            if (--left == 0)
                QCoreApplication::quit();
        });
    }
    for (PortCommand &entry : commands)
        entry.command->Start();
    if (left > 0)
        app.exec();

    if (!all)
        return commands.front().command->ExitCode();
    QList<PortReport> reports;
    for (const PortCommand &entry : commands) {
        const DeviceIdentity &device = entry.command->Device();
        reports.append({entry.port, entry.command->ExitCode(), entry.output->KeptOut(),
                        entry.output->KeptErr(), device.type, device.software, device.hardware});
    }
    const bool diff = command == QLatin1String("diff");
    if (json)
        PrintEveryPortJson(reports, request.json, diff);
    else
        PrintEveryPort(reports);
    return WorstExitCode(reports, diff);
}
