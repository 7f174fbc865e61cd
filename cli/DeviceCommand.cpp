/*
 * Carries one command of the command line out on one device, each step handed to the session and
 * continued in the callback it answers with. Start hands over the search; OnFound reports refused
 * ports and the device, then runs upgrade, iq-read or iq-write directly or reads the configuration
 * for OnConfigRead. OnConfigRead passes the parsed record to read, save, load, set or diff; load
 * and set end in Apply, whose write comes back to OnWritten. Each path ends in Finish, which keeps
 * the exit status, lets the port go and only then emits finished. Diff has its own statuses: 0
 * same, 1 different, kDiffTrouble when it could not compare.
 */
#include "cli/DeviceCommand.h"

#include "cli/CommandLineOutput.h"
#include "common/ProgramSettings.h"
#include "common/SafeFile.h"
#include "common/StopRequest.h"
#include "config/ConfigFields.h"
#include "config/ConfigFiles.h"
#include "config/ConfigJson.h"
#include "config/ConfigRules.h"
#include "iq/IqCalibration.h"
#include "journal/DeviceJournal.h"
#include "session/IqSequences.h"
#include "startup/RefusedPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace {

// Diff's status when the device or the file could not be read, set apart from its 0 (same) and 1
// (different).
constexpr int kDiffTrouble = 2;

// The format is chosen by extension alone, case aside: "CONF.JSON" is read as JSON,
// "conf.json.bak" as a binary record.
bool IsJsonPath(const QString &path)
{
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// A JSON value as one line: 522000, "NEWS".
QString JsonLine(const QJsonValue &value)
{
    // The value is wrapped in a one-element array so that any JSON value, not only an object or
    // array, can go through QJsonDocument: 522000 gives "[522000]", and mid(1).chopped(1) strips
    // the brackets to leave 522000.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// Said both when the session answers NotAllowed to a read and when IqWrite's own check refuses
// before any transfer.
QString IqAccessText()
{
    return QStringLiteral("The I/Q table is kept by 0x78 devices from hardware 3 on, in "
                          "manufacturer mode only (firmware/manufacturer.txt).");
}

} // namespace

// m_status writes through the same CommandOutput as the command, so status lines and results land
// in the same Direct or Kept stream.
DeviceCommand::DeviceCommand(const CommandRequest &request, const QStringList &ports,
                             CommandOutput &output, bool terminal, QObject *parent)
    : QObject(parent), m_request(request), m_ports(ports), m_output(output),
      m_status(output, terminal), m_session(request.settings)
{
    // What the session's work says goes to this device's lines; beeps are
    // not for a terminal.
    connect(&m_session, &DeviceSession::status, this, [this](const QString &text, int durationMs) {
        // TerminalStatus::ShowStatus ignores both the duration and the flag, and drops a text
        // equal to the last one shown.
        m_status.ShowStatus(text, durationMs, false);
    });
    // On a terminal the bar is redrawn in place; otherwise progress comes out as lines in tenths.
    connect(&m_session, &DeviceSession::progress, this,
            [this](int range, int position) { m_status.SetProgress(range, position); });
    // Each warning is counted by TerminalStatus; Upgrade reads that count to call the firmware
    // folder damaged.
    connect(
        &m_session, &DeviceSession::warning, this,
        [this](const QString &caption, const QString &text) { m_status.Warning(caption, text); });
    connect(
        &m_session, &DeviceSession::notice, this,
        [this](const QString &caption, const QString &text) { m_status.Notice(caption, text); });
}

DeviceCommand::~DeviceCommand() = default;

// With no ports given the session keeps its own list. The search runs on its own; OnFound gets the
// outcome later.
void DeviceCommand::Start()
{
    if (!m_ports.isEmpty())
        m_session.SetPortPaths(m_ports);
    m_session.Find([this](const DeviceSession::FindOutcome &found) { OnFound(found); });
}

// The software number is split by tens into a major and a minor part: 23 prints as "software 2.3".
QString DeviceCommand::DeviceText() const
{
    return QStringLiteral("%1 on %2, software %3.%4, hardware %5")
        .arg(FamilyName(m_device.type), m_device.port)
        .arg(m_device.software / 10)
        .arg(m_device.software % 10)
        .arg(m_device.hardware);
}

void DeviceCommand::Finish(int exitCode)
{
    // Ends a drawn progress bar with a newline before the command's last lines.
    m_status.Finish();
    // A command a stop cut short did not do what it was asked.
    if (StopRequested() && exitCode == kExitOk)
        exitCode = kExitLink;
    // Kept before the port is closed, so ExitCode is right by the time finished is emitted.
    m_exitCode = exitCode;
    // Nothing more is said to the device; the port is let go.
    m_session.ClosePort([this] {
        // Set only once ClosePort calls back, so a caller that sees Finished knows the port is
        // free.
        m_finished = true;
        emit finished();
    });
}

// With an empty notFinished only "Stopped." is said; with "the read of the configuration" a second
// line reads "Not finished: the read of the configuration.".
void DeviceCommand::SayStopped(const QString &notFinished)
{
    m_status.Finish();
    m_output.Err(QStringLiteral("Stopped."));
    if (!notFinished.isEmpty())
        m_output.Err(QStringLiteral("Not finished: %1.").arg(notFinished));
}

void DeviceCommand::OnFound(const DeviceSession::FindOutcome &found)
{
    // Refused ports are listed whether or not a device was found.
    for (const QString &line : ListRefusedPorts(found.refusals))
        m_output.Err(line);
    if (!found.found) {
        m_output.Err(StopRequested() ? QStringLiteral("Stopped.")
                                     : QStringLiteral("no device found"));
        // Diff's own trouble status, so a missing device is not taken for "different".
        Finish(m_request.command == QLatin1String("diff") ? kDiffTrouble : kExitLink);
        return;
    }
    m_device = found.identity;
    m_output.Err(QStringLiteral("Found ") + DeviceText());
    // Checked after the device is reported, so a stop still shows which device was found.
    if (StopRequested()) {
        SayStopped({});
        Finish(kExitLink);
        return;
    }
    // Every other command (read, save, load, set, diff) needs the device's record first.
    const QString &command = m_request.command;
    if (command == QLatin1String("upgrade"))
        Upgrade();
    else if (command == QLatin1String("iq-read"))
        IqRead();
    else if (command == QLatin1String("iq-write"))
        IqWrite();
    else
        m_session.ReadConfig([this](const ConfigReadOutcome &read) { OnConfigRead(read); });
}

// ---------------------------------------------------------------------------
// The configuration
// ---------------------------------------------------------------------------

void DeviceCommand::SayUnreadable(const ConfigReadOutcome &read, bool repairing)
{
    switch (read.status) {
    case ConfigReadOutcome::Status::Ok:
        return;
    case ConfigReadOutcome::Status::Failed:
        m_output.Err(QStringLiteral("Configuration read error: %1")
                         .arg(DescribeFailure(
                             SequenceResult::Failed(read.outcome, QStringLiteral("the read")))));
        // Only a refused read shows that the device answered; any other failure is taken as the
        // link, so no repair hint follows.
        if (read.outcome != StepOutcome::Refused)
            return; // the link: nothing to repair
        break;
    case ConfigReadOutcome::Status::NotARecord:
        m_output.Err(
            QStringLiteral("Configuration read error: the reply is too short for a record"));
        break;
    case ConfigReadOutcome::Status::NoMark:
        m_output.Err(QStringLiteral("Configuration Error: the device's record has no mark"));
        break;
    }
    // The repair hint is left out when the load is already making the repair.
    if (!repairing)
        m_output.Err(
            QStringLiteral("The device answers but holds no configuration that can be read: "
                           "--load FILE (binary or JSON) writes a whole one and repairs it."));
}

void DeviceCommand::OnConfigRead(const ConfigReadOutcome &read)
{
    const QString &command = m_request.command;
    const bool diff = command == QLatin1String("diff");
    // A stop during the read is reported as a stop, not as a read error.
    if (read.status == ConfigReadOutcome::Status::Failed && read.outcome == StepOutcome::Stopped) {
        SayStopped(QStringLiteral("the read of the configuration"));
        Finish(diff ? kDiffTrouble : kExitLink);
        return;
    }
    DeviceConfig record;
    // Texts byte for byte.
    if (!read.Ok() || !ParseRecordRaw(Family(), read.bytes, record)) {
        // A load of a whole record repairs what cannot be read; a lost link
        // is not repaired (the device is not there to take it).
        const bool answered = read.status != ConfigReadOutcome::Status::Failed ||
                              read.outcome == StepOutcome::Refused;
        // A device that answered with something unusable (refused, not a record, no mark) can be
        // repaired by a load; nothing is tried once a stop is asked for.
        const bool repair = command == QLatin1String("load") && answered && !StopRequested();
        SayUnreadable(read, repair);
        if (repair) {
            m_output.Err(QStringLiteral("Writing %1 whole in its place.").arg(m_request.file));
            // With no device record the file must give the whole configuration, and Apply writes
            // it without comparing.
            Load(nullptr);
            return;
        }
        Finish(diff ? kDiffTrouble : kExitLink);
        return;
    }
    // Checked once more after a good read, before any command acts on the device.
    if (StopRequested()) {
        SayStopped({});
        Finish(diff ? kDiffTrouble : kExitLink);
        return;
    }
    if (command == QLatin1String("read"))
        Read(record);
    else if (command == QLatin1String("save"))
        Save(record);
    else if (command == QLatin1String("load"))
        Load(&record);
    else if (command == QLatin1String("set"))
        Set(record);
    else
        Diff(record);
}

void DeviceCommand::Read(const DeviceConfig &record)
{
    // The JSON document carries the port, software and hardware beside the fields.
    if (m_request.json) {
        m_output.WriteOut(QString::fromUtf8(
            QJsonDocument(ConfigToJson(Family(), record,
                                       {m_device.port, m_device.software, m_device.hardware}))
                .toJson()));
        Finish(kExitOk);
        return;
    }
    // Names are padded to the longest name plus two: with names of 4 and 9 characters, every value
    // starts in column 11.
    int width = 0;
    for (const ConfigField &field : ConfigFieldsOf(Family()))
        width = std::max(width, int(qstrlen(field.name)));
    QString listing;
    for (const ConfigField &field : ConfigFieldsOf(Family()))
        listing +=
            field.Name().leftJustified(width + 2) + FieldDisplay(field, record) + QLatin1Char('\n');
    m_output.WriteOut(listing);
    Finish(kExitOk);
}

int DeviceCommand::SaveBytes(const QString &path, const QByteArray &bytes, const QString &error)
{
    SafeFileWriter writer(path);
    // Either the open or the commit failing gives kExitRefused; during a stop the message says the
    // file was not written instead of the given error.
    if (!writer.Open() || !writer.Commit(bytes)) {
        m_output.Err(StopRequested() ? QStringLiteral("Stopped: %1 not written").arg(path) : error);
        return kExitRefused;
    }
    m_output.Out(QStringLiteral("Saved %1").arg(path));
    return kExitOk;
}

void DeviceCommand::Save(const DeviceConfig &record)
{
    const QString &chosen = m_request.file;
    // A JSON path is used as given; a binary path goes through ConfigFilePath with the family, and
    // the messages name that derived path.
    if (IsJsonPath(chosen)) {
        const QJsonObject document =
            ConfigToJson(Family(), record, {m_device.port, m_device.software, m_device.hardware});
        Finish(SaveBytes(chosen, QJsonDocument(document).toJson(),
                         QStringLiteral("Config. write Error: %1").arg(chosen)));
        return;
    }
    const QString path = ConfigFilePath(chosen, Family());
    Finish(SaveBytes(path, RecordBytesRaw(Family(), record),
                     QStringLiteral("Config. write Error: %1").arg(path)));
}

// A configuration file (binary or JSON) of the connected family over record.
// An empty text, or why it is refused.
QString DeviceCommand::ReadConfigurationFile(const QString &path, DeviceConfig &record) const
{
    if (IsJsonPath(path)) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return QStringLiteral("Config. read error: cannot open %1").arg(path);
        // A file over kMaxConfigJsonBytes is refused before any of it is read.
        if (file.size() > kMaxConfigJsonBytes)
            return QStringLiteral("Config. read error: %1 is too large").arg(path);
        const QByteArray text = file.read(kMaxConfigJsonBytes + 1);
        // ConfigFromJson writes the document's values over record; an empty reason means it was
        // taken.
        const QString why = ConfigFromJson(text, Family(), record);
        return why.isEmpty() ? QString() : QStringLiteral("Config. file refused: ") + why;
    }
    // The binary file is checked against the connected family; each refusal gets its own message,
    // anything else "cannot read".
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

void DeviceCommand::Load(const DeviceConfig *device)
{
    // Without the device's record the file gives every field: a document
    // carries all of the family's, a binary file is a whole record.
    DeviceConfig candidate = device ? *device : DeviceConfig();
    const QString why = ReadConfigurationFile(m_request.file, candidate);
    if (!why.isEmpty()) {
        m_output.Err(why);
        Finish(kExitRefused);
        return;
    }
    Apply(device, candidate);
}

void DeviceCommand::Set(const DeviceConfig &device)
{
    // A record that already fails the rules is refused before any assignment, since every
    // assignment's check would fail whatever it set.
    const RuleRefusal before = CheckRecord(Family(), device);
    if (before.Refused()) {
        // The form would refuse what the device holds on every edit.
        m_output.Err(
            QStringLiteral("Refused: the device's configuration fails the form's checks: ") +
            before.Text());
        Finish(kExitRefused);
        return;
    }
    DeviceConfig candidate = device;
    for (const QString &assignment : m_request.assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        // The name is trimmed, the value is not: "power = 20" gives the name "power" and the value
        // " 20" to SetFieldFromText.
        const QString name = assignment.left(equals).trimmed();
        const ConfigField *field = FindConfigField(Family(), name);
        // An unknown name refuses the whole set; nothing is written.
        if (!field) {
            m_output.Err(
                QStringLiteral("%1: no such field in a %2 configuration (--read lists them).")
                    .arg(name, FamilyName(Family())));
            Finish(kExitRefused);
            return;
        }
        const QString why = SetFieldFromText(*field, assignment.mid(equals + 1), candidate);
        if (!why.isEmpty()) {
            m_output.Err(why);
            Finish(kExitRefused);
            return;
        }
        // Checked one by one, so that a refusal comes with the assignment
        // that made it.
        const RuleRefusal refusal = CheckRecord(Family(), candidate);
        if (refusal.Refused()) {
            m_output.Err(refusal.Text());
            Finish(kExitRefused);
            return;
        }
    }
    // The device's record is passed, so a set that changes nothing writes nothing.
    Apply(&device, candidate);
}

void DeviceCommand::Diff(const DeviceConfig &device)
{
    // The file is read over the device's record, so fields a JSON document leaves out compare as
    // equal.
    DeviceConfig file = device;
    const QString why = ReadConfigurationFile(m_request.file, file);
    if (!why.isEmpty()) {
        m_output.Err(why);
        Finish(kDiffTrouble);
        return;
    }
    int differences = 0;
    for (const ConfigField &field : ConfigFieldsOf(Family())) {
        // Fields are compared by their JSON form and shown by FieldDisplay.
        if (FieldJson(field, device) == FieldJson(field, file))
            continue;
        ++differences;
        m_output.Out(
            QStringLiteral("%1: %2 \u2192 %3")
                .arg(field.Name(), FieldDisplay(field, device), FieldDisplay(field, file)));
    }
    // Two differing fields print two lines and give 1; none gives 0.
    Finish(differences == 0 ? 0 : 1);
}

void DeviceCommand::Apply(const DeviceConfig *device, const DeviceConfig &candidate)
{
    // The form's rules, as the window's LOAD checks a file: refused rather
    // than replaced as the form would.
    const RuleRefusal refusal = CheckRecord(Family(), candidate);
    if (refusal.Refused()) {
        m_output.Err(QStringLiteral("Config. file refused: ") + refusal.Text());
        Finish(kExitRefused);
        return;
    }
    bool cut = false;
    // cut is set when the texts had to be shortened to fit; such a record is refused rather than
    // written short.
    const QByteArray bytes = RecordBytesRaw(Family(), candidate, &cut);
    if (cut) {
        m_output.Err(QStringLiteral("Config. file refused: the texts do not fit in one record"));
        Finish(kExitRefused);
        return;
    }
    // same needs the device's record; in a repair device is null, so the record is always written.
    const bool same = device && candidate == *device;
    // With makeDefault the request still goes out when nothing changed, but with writeCurrent
    // false: only the default is made.
    if (same && !m_request.makeDefault) {
        m_output.Out(QStringLiteral("Nothing to change: the device holds this configuration."));
        Finish(kExitOk);
        return;
    }
    // The last stop check before the write is handed over.
    if (StopRequested()) {
        SayStopped({});
        Finish(kExitLink);
        return;
    }
    // Kept for OnWritten: the candidate is compared with the read-back, and the sent bytes parsed
    // again.
    m_candidate = candidate;
    m_sentBytes = bytes;
    m_writeCurrent = !same;
    // The window's write policy: written, read back, made the default of
    // what the device holds, a refusal tried again within the request.
    ConfigWriteRequest request;
    request.record = bytes;
    request.writeCurrent = m_writeCurrent;
    request.makeDefault = m_request.makeDefault;
    // The logo name goes with the request only when the default is made.
    if (m_request.makeDefault)
        request.logoName = candidate.logoName;
    m_session.WriteConfig(request,
                          [this](const ConfigWriteOutcome &outcome) { OnWritten(outcome); });
}

void DeviceCommand::OnWritten(const ConfigWriteOutcome &outcome)
{
    const bool makeDefault = m_request.makeDefault;
    if (outcome.result.Stopped()) {
        QString done;
        // done names what was reached before the stop: written and made the default gives " (the
        // configuration was written and made the default)".
        if (outcome.written)
            done = outcome.defaultReplaced
                       ? QStringLiteral(" (the configuration was written and made the default)")
                       : QStringLiteral(" (the configuration was written)");
        else if (outcome.defaultReplaced)
            done = QStringLiteral(" (the configuration was made the default)");
        SayStopped(outcome.result.failedStep + done);
        Finish(kExitLink);
        return;
    }

    // What the device holds after the write, against what was asked.
    QList<FieldChange> changes;
    if (outcome.readBackMade) {
        // The read-back is parsed over the candidate, so it starts from what was asked.
        DeviceConfig back = m_candidate;
        if (!outcome.readBack.Ok() || !ParseRecordRaw(Family(), outcome.readBack.bytes, back)) {
            // Said without the repair hint: the device has just taken a record.
            SayUnreadable(outcome.readBack, false);
            // A failure to make the default was said on the status line.
            if (makeDefault && outcome.result.Ok())
                m_output.Err(QStringLiteral("Made the default of the record written."));
            Finish(kExitLink);
            return;
        }
        // The fields whose read-back value differs from what was asked.
        changes = ChangedFields(Family(), m_candidate, back);
        if (!changes.isEmpty()) {
            // The read after the write notes what the device did not keep of
            // the bytes it was sent; what the record could not carry in the
            // first place (a 0x78 keeps 125 kHz steps) is noted here.
            DeviceConfig sent = m_candidate;
            // Journaled only when the sent bytes parse back to exactly the read-back; otherwise
            // nothing is journaled here.
            if (ParseRecordRaw(Family(), m_sentBytes, sent) && sent == back) {
                QJsonObject fields;
                for (const FieldChange &change : changes)
                    fields.insert(change.name, QJsonArray{change.before, change.after});
                // Run is given no completion, so the command goes on without the journal's result.
                m_session.Run<bool>(
                    [fields](DeviceLink &link) {
                        return AppendJournal(link, QStringLiteral("configuration read-back"),
                                             kJournalDiffers, {{QStringLiteral("fields"), fields}});
                    },
                    {});
            }
            // Values are printed through JsonLine, as "NAME: 522000 → 522125" with the field's
            // name.
            for (const FieldChange &change : changes)
                m_output.Out(
                    QStringLiteral("%1: %2 \u2192 %3")
                        .arg(change.name, JsonLine(change.before), JsonLine(change.after)));
            m_output.Err(
                QStringLiteral("The device did not keep every field (written \u2192 read back)."));
        }
    }

    // A failed policy gives kExitLink, or kExitDiffers when the device kept something other than
    // what was asked.
    if (!outcome.result.Ok()) {
        // The write policy said on the status line what failed, once the
        // retries were spent or the link was lost; what was done before it
        // is said too.
        if (outcome.written && changes.isEmpty())
            m_output.Err(QStringLiteral("The configuration itself was written and read back."));
        if (!changes.isEmpty() && makeDefault)
            m_output.Err(outcome.defaultReplaced
                             ? QStringLiteral("Made the default of what the device holds; "
                                              "not every step after it was taken.")
                             : QStringLiteral("Not made the default."));
        Finish(changes.isEmpty() ? kExitLink : kExitDiffers);
        return;
    }
    if (!changes.isEmpty()) {
        // Differences with a successful write still give kExitDiffers, whether or not the default
        // was made.
        if (makeDefault)
            m_output.Err(outcome.restarting
                             ? QStringLiteral("Made the default of what the device holds; the "
                                              "device restarts.")
                             : QStringLiteral("Made the default of what the device holds."));
        Finish(kExitDiffers);
        return;
    }
    if (!makeDefault)
        m_output.Out(QStringLiteral("Taken."));
    else if (outcome.restarting)
        m_output.Out(QStringLiteral("Taken and made the default; the device restarts."));
    else
        m_output.Out(QStringLiteral("Taken and made the default."));
    Finish(kExitOk);
}

// ---------------------------------------------------------------------------
// Firmware and the I/Q table
// ---------------------------------------------------------------------------

void DeviceCommand::Upgrade()
{
    // force goes to the session's firmware check. The result is judged in order: stop, lost link,
    // damaged folder, no firmware, other notice, then success.
    m_session.CheckFirmware(m_request.force, [this](const FirmwareCheckResult &result) {
        // The progress bar is ended before the check's own lines.
        m_status.Finish();
        for (const QString &warning : result.warnings)
            m_output.Err(warning);
        if (result.stopped || StopRequested()) {
            m_output.Err(QStringLiteral("Stopped: the firmware check did not finish."));
            Finish(kExitLink);
            return;
        }
        if (result.linkLost) {
            m_output.Err(QStringLiteral("The device stopped answering during the firmware check."));
            Finish(kExitLink);
            return;
        }
        // A warning in the result, any warning counted on the status line since the start, or any
        // status text containing "Configuration Error" in any case marks the folder as damaged.
        if (!result.warnings.isEmpty() || m_status.Warnings() > 0 ||
            m_status.Showed(QStringLiteral("Configuration Error"))) {
            m_output.Err(
                QStringLiteral("The firmware folder holds a damaged package or catalogue."));
            Finish(kExitRefused);
            return;
        }
        // Nothing to compare the device with: not "current".
        if (result.noFirmware) {
            m_output.Err(result.notice);
            Finish(kExitRefused);
            return;
        }
        // Any other notice means the upgrade did not complete.
        if (!result.notice.isEmpty()) {
            m_output.Err(result.notice);
            Finish(kExitLink);
            return;
        }
        m_output.Out(result.restart ? QStringLiteral("Upgraded; the device restarts.")
                                    : QStringLiteral("The firmware is current."));
        Finish(kExitOk);
    });
}

void DeviceCommand::IqRead()
{
    m_session.ReadIqTable([this](const IqReadOutcome &read) {
        // Refused access is told before anything else, including a stop.
        if (read.transfer == IqTransfer::NotAllowed) {
            m_output.Err(IqAccessText());
            Finish(kExitRefused);
            return;
        }
        if (read.failure.Stopped()) {
            SayStopped(read.failure.failedStep);
            Finish(kExitLink);
            return;
        }
        // After refusals and stops, any transfer other than Done is a read error.
        if (read.transfer != IqTransfer::Done) {
            m_output.Err(QStringLiteral("IQ Calibration read error: ") +
                         DescribeFailure(read.failure));
            Finish(kExitLink);
            return;
        }
        // IqFilePath derives the file's path from the given name; messages name that path.
        const QString path = IqFilePath(m_request.file);
        Finish(SaveBytes(path, EncodeIqFile(read.table),
                         QStringLiteral("IQ Calibration write Error: %1").arg(path)));
    });
}

void DeviceCommand::IqWrite()
{
    // Checked here, before the file is read or anything is sent.
    if (!IqDeviceAccessAllowed(m_device, m_request.settings.manufacturerMode)) {
        m_output.Err(IqAccessText());
        Finish(kExitRefused);
        return;
    }
    const QString path = IqFilePath(m_request.file);
    IqCalibrationTable table;
    if (ReadIqFile(path, table) != IqFileRead::Ok) {
        m_output.Err(QStringLiteral("IQ Calibration read error: %1").arg(path));
        Finish(kExitRefused);
        return;
    }
    // The row count is captured for the final line.
    const int rows = table.rowCount;
    // The I/Q table's write policy: a refusal tried again within the request.
    m_session.WriteIqTable(table, [this, rows](const IqWriteOutcome &written) {
        if (written.failure.Stopped()) {
            SayStopped(written.failure.failedStep);
            Finish(kExitLink);
            return;
        }
        if (written.transfer != IqTransfer::Done) {
            // The write policy said what failed on the status line.
            Finish(kExitLink);
            return;
        }
        m_output.Out(QStringLiteral("Loaded to module (%1 rows)").arg(rows));
        Finish(kExitOk);
    });
}
