#include "cli/CommandLine.h"

#include "cli/CommandLineOutput.h"
#include "cli/TerminalStatus.h"
#include "common/AppState.h"
#include "common/StopRequest.h"
#include "config/ConfigFields.h"
#include "config/ConfigFiles.h"
#include "config/ConfigJson.h"
#include "config/ConfigRules.h"
#include "firmware/FirmwareCheck.h"
#include "iq/IqCalibration.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"
#include "session/ConfigSequences.h"
#include "session/IqSequences.h"
#include "startup/RefusedPorts.h"
#include "startup/SimulatorProcess.h"
#include "startup/StartupSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The command line's link (one device per process for now).
DeviceLink g_xmit;

constexpr int kExitOk = 0;
constexpr int kExitLink = 1;
constexpr int kExitRefused = 2;
constexpr int kExitDiffers = 3;

const QStringList kCommands{"read",    "save",    "load",     "set",    "diff",
                            "upgrade", "iq-read", "iq-write", "journal"};

void OnStopSignal(int)
{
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

quint8 Family()
{
    return g_xmit.m_deviceType;
}

QString DeviceText()
{
    return QStringLiteral("%1 on %2, software %3.%4, hardware %5")
        .arg(FamilyName(Family()), g_xmit.CurrentPortPath())
        .arg(g_xmit.m_software / 10)
        .arg(g_xmit.m_software % 10)
        .arg(g_xmit.m_hardware);
}

bool FindTheDevice()
{
    const quint8 software = g_xmit.FindDevice();
    for (const QString &line : ListRefusedPorts(g_xmit.LastScanRefusals()))
        Err(line);
    if (software == 0) {
        Err(StopRequested() ? QStringLiteral("Stopped.") : QStringLiteral("no device found"));
        return false;
    }
    Err(QStringLiteral("Found ") + DeviceText());
    return true;
}

// The device's record, texts byte for byte. On a 0x78 the file read is closed
// once its header was taken, as the window does.
bool ReadDeviceRecord(DeviceConfig &record)
{
    const ConfigRead read = ReadConfigRecord(g_xmit);
    if (read.status != ConfigReadStatus::Ok) {
        Err(read.status == ConfigReadStatus::Failed
                ? QStringLiteral("Configuration read error: %1")
                      .arg(DescribeFailure(
                          SequenceResult::Failed(read.outcome, QStringLiteral("the read"))))
                : QStringLiteral("Configuration read error: the reply is too short for a "
                                 "record"));
        return false;
    }
    DeviceConfig parsed;
    const QByteArray bytes(reinterpret_cast<const char *>(read.buffer.data()), read.length);
    if (!ParseRecordRaw(Family(), bytes, parsed)) {
        Err(QStringLiteral("Configuration Error: the device's record has no mark"));
        return false;
    }
    const SequenceResult closed = CloseConfigFile(g_xmit);
    if (!closed.Ok()) {
        Err(QStringLiteral("Configuration read error: %1").arg(DescribeFailure(closed)));
        return false;
    }
    record = parsed;
    return true;
}

bool IsJsonPath(const QString &path)
{
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// A configuration file (binary or JSON) of the connected family over record.
// An empty text, or why it is refused.
QString ReadConfigurationFile(const QString &path, DeviceConfig &record)
{
    if (IsJsonPath(path)) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return QStringLiteral("Config. read error: cannot open %1").arg(path);
        if (file.size() > kMaxConfigJsonBytes)
            return QStringLiteral("Config. read error: %1 is too large").arg(path);
        const QByteArray text = file.read(kMaxConfigJsonBytes + 1);
        const QString why = ConfigFromJson(text, Family(), record);
        return why.isEmpty() ? QString() : QStringLiteral("Config. file refused: ") + why;
    }
    const ConfigFileRead read = ReadConfigFile(path, Family());
    switch (read.status) {
    case ConfigFileRead::Status::Ok:
        break;
    case ConfigFileRead::Status::NoCompactMagic:
        return QStringLiteral("Configuration Error: %1 is not a 0x78 record").arg(path);
    case ConfigFileRead::Status::CompactUnder82:
        return QStringLiteral("Config. read error: %1 is a 0x78 record, the device is a 0x82")
            .arg(path);
    case ConfigFileRead::Status::TooShort:
        return QStringLiteral("Config. read error: %1 is too short for a record").arg(path);
    case ConfigFileRead::Status::TooLong:
        return QStringLiteral("Config. read error: %1 is too long for a record").arg(path);
    default:
        return QStringLiteral("Config. read error: cannot read %1").arg(path);
    }
    if (!ParseRecordRaw(Family(), read.record, record))
        return QStringLiteral("Configuration Error: %1 is not a 0x78 record").arg(path);
    return {};
}

int SaveBytes(const QString &path, const QByteArray &bytes, const QString &error)
{
    SafeFileWriter writer(path);
    if (!writer.Open() || !writer.Commit(bytes)) {
        Err(StopRequested() ? QStringLiteral("Stopped: %1 not written").arg(path) : error);
        return kExitRefused;
    }
    Out(QStringLiteral("Saved %1").arg(path));
    return kExitOk;
}

QJsonObject DocumentOf(const DeviceConfig &record)
{
    return ConfigToJson(Family(), record,
                        {g_xmit.CurrentPortPath(), g_xmit.m_software, g_xmit.m_hardware});
}

int Read(bool json)
{
    DeviceConfig record;
    if (!ReadDeviceRecord(record))
        return kExitLink;
    if (json) {
        Write(stdout, QString::fromUtf8(QJsonDocument(DocumentOf(record)).toJson()));
        return kExitOk;
    }
    int width = 0;
    for (const ConfigField &field : ConfigFieldsOf(Family()))
        width = std::max(width, int(qstrlen(field.name)));
    QString listing;
    for (const ConfigField &field : ConfigFieldsOf(Family()))
        listing +=
            field.Name().leftJustified(width + 2) + FieldDisplay(field, record) + QLatin1Char('\n');
    Write(stdout, listing);
    return kExitOk;
}

int Save(const QString &chosen)
{
    DeviceConfig record;
    if (!ReadDeviceRecord(record))
        return kExitLink;
    if (IsJsonPath(chosen))
        return SaveBytes(chosen, QJsonDocument(DocumentOf(record)).toJson(),
                         QStringLiteral("Config. write Error: %1").arg(chosen));
    const QString path = ConfigFilePath(chosen, Family());
    bool cut = false;
    const QByteArray bytes = RecordBytesRaw(Family(), record, &cut);
    return SaveBytes(path, bytes, QStringLiteral("Config. write Error: %1").arg(path));
}

// Writes candidate as the form would, reads it back and compares; then makes
// it the default when asked. Nothing goes to the device when nothing changes.
int Apply(const DeviceConfig &device, const DeviceConfig &candidate, bool makeDefault)
{
    // The form's rules, as the window's LOAD checks a file: refused rather
    // than replaced as the form would.
    const RuleRefusal refusal = CheckRecord(Family(), candidate);
    if (refusal.Refused()) {
        Err(QStringLiteral("Config. file refused: ") + refusal.Text());
        return kExitRefused;
    }
    bool cut = false;
    const QByteArray bytes = RecordBytesRaw(Family(), candidate, &cut);
    if (cut) {
        Err(QStringLiteral("Config. file refused: the texts do not fit in one record"));
        return kExitRefused;
    }
    if (candidate == device && !makeDefault) {
        Out(QStringLiteral("Nothing to change: the device holds this configuration."));
        return kExitOk;
    }
    if (!(candidate == device)) {
        const SequenceResult written = WriteConfigRecord(g_xmit, bytes, kCurrentConfigFile);
        if (!written.Ok()) {
            Err(QStringLiteral("Configuration not on the device: ") + DescribeFailure(written));
            return kExitLink;
        }
        DeviceConfig back;
        if (!ReadDeviceRecord(back))
            return kExitLink;
        const QList<FieldChange> changes = ChangedFields(Family(), candidate, back);
        if (!changes.isEmpty()) {
            // The read after the write notes what the device did not keep of
            // the bytes it was sent; what the record could not carry in the
            // first place (a 0x78 keeps 125 kHz steps) is noted here.
            DeviceConfig sent = candidate;
            if (ParseRecordRaw(Family(), bytes, sent) && sent == back) {
                QJsonObject fields;
                for (const FieldChange &change : changes)
                    fields.insert(change.name, QJsonArray{change.before, change.after});
                AppendJournal(g_xmit, QStringLiteral("configuration read-back"), kJournalDiffers,
                              {{QStringLiteral("fields"), fields}});
            }
            for (const FieldChange &change : changes)
                Out(QStringLiteral("%1: %2 \u2192 %3")
                        .arg(change.name,
                             QString::fromUtf8(QJsonDocument(QJsonArray{change.before})
                                                   .toJson(QJsonDocument::Compact)
                                                   .mid(1)
                                                   .chopped(1)),
                             QString::fromUtf8(QJsonDocument(QJsonArray{change.after})
                                                   .toJson(QJsonDocument::Compact)
                                                   .mid(1)
                                                   .chopped(1))));
            Err(QStringLiteral("The device did not keep every field (written \u2192 read back)."));
            return kExitDiffers;
        }
    }
    if (makeDefault) {
        if (Family() == kDeviceType82) {
            const QString logoName = ShownText(candidate.logoName);
            const LogoCheck logo =
                CheckLogoFile(g_workingFolder + QStringLiteral("/logos"), logoName);
            if (logo.problem != LogoProblem::None)
                Err(DescribeLogoProblem(logo.problem, logoName));
            const SequenceResult done = MakeDefault82(g_xmit, logo.path);
            if (!done.Ok()) {
                Err(QStringLiteral("Not made the default: ") + DescribeFailure(done));
                return kExitLink;
            }
            Out(QStringLiteral("Taken and made the default; the device restarts."));
            return kExitOk;
        }
        const SequenceResult written = WriteConfigRecord(g_xmit, bytes, kDefaultConfigFile);
        if (!written.Ok()) {
            Err(QStringLiteral("Not made the default: ") + DescribeFailure(written));
            return kExitLink;
        }
        DeviceConfig back;
        if (!ReadDeviceRecord(back))
            return kExitLink;
        Out(QStringLiteral("Taken and made the default."));
        return kExitOk;
    }
    Out(QStringLiteral("Taken."));
    return kExitOk;
}

int Load(const QString &path, bool makeDefault)
{
    DeviceConfig device;
    if (!ReadDeviceRecord(device))
        return kExitLink;
    DeviceConfig candidate = device;
    const QString why = ReadConfigurationFile(path, candidate);
    if (!why.isEmpty()) {
        Err(why);
        return kExitRefused;
    }
    return Apply(device, candidate, makeDefault);
}

int Set(const QStringList &assignments, bool makeDefault)
{
    DeviceConfig device;
    if (!ReadDeviceRecord(device))
        return kExitLink;
    const RuleRefusal before = CheckRecord(Family(), device);
    if (before.Refused()) {
        // The form would refuse what the device holds on every edit.
        Err(QStringLiteral("Refused: the device's configuration fails the form's checks: ") +
            before.Text());
        return kExitRefused;
    }
    DeviceConfig candidate = device;
    for (const QString &assignment : assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        const QString name = assignment.left(equals).trimmed();
        const ConfigField *field = FindConfigField(Family(), name);
        if (!field) {
            Err(QStringLiteral("%1: no such field in a %2 configuration (--read lists them).")
                    .arg(name, FamilyName(Family())));
            return kExitRefused;
        }
        const QString why = SetFieldFromText(*field, assignment.mid(equals + 1), candidate);
        if (!why.isEmpty()) {
            Err(why);
            return kExitRefused;
        }
        // Checked one by one, so that a refusal comes with the assignment
        // that made it.
        const RuleRefusal refusal = CheckRecord(Family(), candidate);
        if (refusal.Refused()) {
            Err(refusal.Text());
            return kExitRefused;
        }
    }
    return Apply(device, candidate, makeDefault);
}

int Diff(const QString &path)
{
    constexpr int kTrouble = 2;
    DeviceConfig device;
    if (!ReadDeviceRecord(device))
        return kTrouble;
    DeviceConfig file = device;
    const QString why = ReadConfigurationFile(path, file);
    if (!why.isEmpty()) {
        Err(why);
        return kTrouble;
    }
    int differences = 0;
    for (const ConfigField &field : ConfigFieldsOf(Family())) {
        if (FieldJson(field, device) == FieldJson(field, file))
            continue;
        ++differences;
        Out(QStringLiteral("%1: %2 \u2192 %3")
                .arg(field.Name(), FieldDisplay(field, device), FieldDisplay(field, file)));
    }
    return differences == 0 ? 0 : 1;
}

int Upgrade(bool force, TerminalStatus &status)
{
    FirmwarePolicy policy;
    policy.firmwareFolder = g_firmwareFolder;
    policy.reload = force;
    FirmwareCheckMemory memory;
    const FirmwareCheckResult result = CheckFirmwareAfterConnect(g_xmit, memory, policy);
    status.Finish();
    for (const QString &warning : result.warnings)
        Err(warning);
    if (result.stopped || StopRequested()) {
        Err(QStringLiteral("Stopped: the firmware check did not finish."));
        return kExitLink;
    }
    if (result.linkLost) {
        Err(QStringLiteral("The device stopped answering during the firmware check."));
        return kExitLink;
    }
    if (!result.warnings.isEmpty() || status.Warnings() > 0 ||
        status.Showed(QStringLiteral("Configuration Error"))) {
        Err(QStringLiteral("The firmware folder holds a damaged package or catalogue."));
        return kExitRefused;
    }
    // Nothing to compare the device with: not "current".
    if (result.noFirmware) {
        Err(result.notice);
        return kExitRefused;
    }
    if (!result.notice.isEmpty()) {
        Err(result.notice);
        return kExitLink;
    }
    Out(result.restart ? QStringLiteral("Upgraded; the device restarts.")
                       : QStringLiteral("The firmware is current."));
    return kExitOk;
}

QString IqAccessText()
{
    return QStringLiteral("The I/Q table is kept by 0x78 devices from hardware 3 on, in "
                          "manufacturer mode only (firmware/manufacturer.txt).");
}

int IqRead(const QString &chosen)
{
    IqCalibrationTable table;
    SequenceResult failure;
    const IqTransfer read = ReadIqTableFromDevice(g_xmit, table, &failure);
    if (read == IqTransfer::NotAllowed) {
        Err(IqAccessText());
        return kExitRefused;
    }
    if (read != IqTransfer::Done) {
        Err(QStringLiteral("IQ Calibration read error: ") + DescribeFailure(failure));
        return kExitLink;
    }
    const QString path = IqFilePath(chosen);
    return SaveBytes(path, EncodeIqFile(table),
                     QStringLiteral("IQ Calibration write Error: %1").arg(path));
}

int IqWrite(const QString &chosen)
{
    if (!IqDeviceAccessAllowed(g_xmit)) {
        Err(IqAccessText());
        return kExitRefused;
    }
    const QString path = IqFilePath(chosen);
    IqCalibrationTable table;
    if (ReadIqFile(path, table) != IqFileRead::Ok) {
        Err(QStringLiteral("IQ Calibration read error: %1").arg(path));
        return kExitRefused;
    }
    SequenceResult failure;
    const IqTransfer written = WriteIqTableToDevice(g_xmit, table, &failure);
    if (written != IqTransfer::Done) {
        Err(QStringLiteral("IQ Calibration not sent to module: ") + DescribeFailure(failure));
        return kExitLink;
    }
    Out(QStringLiteral("Loaded to module (%1 rows)").arg(table.rowCount));
    return kExitOk;
}

} // namespace

void AddCommandOptions(QCommandLineParser &parser)
{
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
         QStringLiteral("With several --port: run the command on each port at the same time, "
                        "one summary line per device; the exit status is the worst.")},
    });
}

bool CommandGiven(const QCommandLineParser &parser)
{
    for (const QString &command : kCommands) {
        if (parser.isSet(command))
            return true;
    }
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
        if (parser.isSet(option) &&
            (parser.values(option).size() != 1 || parser.value(option).isEmpty()))
            return usage(QStringLiteral("--%1 takes one file name.").arg(option));
    }
    const QStringList ports = parser.values(QStringLiteral("port"));
    const bool all = parser.isSet(QStringLiteral("all"));
    if (all && (ports.isEmpty() || parser.isSet(QStringLiteral("simulate"))))
        return usage(QStringLiteral("--all runs on the ports given with --port."));
    if (all && command == QLatin1String("journal"))
        return usage(QStringLiteral("--journal reads the working folder; --all is not for it."));
    for (const QString &assignment : parser.values(QStringLiteral("set"))) {
        if (assignment.indexOf(QLatin1Char('=')) <= 0)
            return usage(QStringLiteral("--set takes NAME=VALUE, not \"%1\".").arg(assignment));
    }

    CatchStopSignals();
    StartupSettings::LoadSettings(QDir::currentPath());
    SetJournalFrontEnd(QStringLiteral("command line"));
    SetJournalPath(g_workingFolder + QStringLiteral("/journal.jsonl"));

    if (command == QLatin1String("journal"))
        return PrintJournal(parser.isSet(QStringLiteral("json")));
    if (all)
        return RunOnEveryPort(QCoreApplication::arguments(), ports);

    TerminalStatus status(stderr, ::isatty(STDERR_FILENO) == 1);
    SetStatusSink(&status);
    SetMessageSink(&status);
    struct Restore
    {
        ~Restore()
        {
            SetStatusSink(nullptr);
            SetMessageSink(nullptr);
        }
    } restore;

    SimulatorProcess simulator;
    if (parser.isSet(QStringLiteral("simulate"))) {
        const QString type = parser.value(QStringLiteral("simulate")).trimmed().toLower();
        QString why;
        const QStringList simulatorOptions =
            QProcess::splitCommand(qEnvironmentVariable("ZEPHALINK_VXSIM_OPTIONS"));
        if (!simulator.Start(SimulatorProcess::DefaultProgram(), type, &why, simulatorOptions)) {
            Err(why);
            return kExitRefused;
        }
        g_xmit.SetPortPaths({simulator.LinkPath()});
    } else if (!ports.isEmpty()) {
        g_xmit.SetPortPaths(ports);
    }

    const bool diff = command == QLatin1String("diff");
    if (!FindTheDevice())
        return diff ? 2 : kExitLink;

    int result = kExitOk;
    if (command == QLatin1String("read"))
        result = Read(parser.isSet(QStringLiteral("json")));
    else if (command == QLatin1String("save"))
        result = Save(parser.value(QStringLiteral("save")));
    else if (command == QLatin1String("load"))
        result = Load(parser.value(QStringLiteral("load")),
                      parser.isSet(QStringLiteral("make-default")));
    else if (command == QLatin1String("set"))
        result =
            Set(parser.values(QStringLiteral("set")), parser.isSet(QStringLiteral("make-default")));
    else if (diff)
        result = Diff(parser.value(QStringLiteral("diff")));
    else if (command == QLatin1String("upgrade"))
        result = Upgrade(parser.isSet(QStringLiteral("force")), status);
    else if (command == QLatin1String("iq-read"))
        result = IqRead(parser.value(QStringLiteral("iq-read")));
    else if (command == QLatin1String("iq-write"))
        result = IqWrite(parser.value(QStringLiteral("iq-write")));
    status.Finish();
    // Nothing more is said to the device; the port is let go.
    g_xmit.ClosePort();
    if (StopRequested() && result == kExitOk)
        result = kExitLink;
    return result;
}
