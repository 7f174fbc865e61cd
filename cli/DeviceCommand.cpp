#include "cli/DeviceCommand.h"

#include "config/ConfigLoad.h"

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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kDiffTrouble = 2;
// --wait: a search every second; pauses looked at every 200 ms for a stop.
constexpr int kSearchAgainMs = 1000;
constexpr int kPauseStepMs = 200;

// A name under /dev or /proc (/dev/stdout, also when it leads to a file the
// shell opened), or anything there that is neither a regular file nor a
// folder (a named pipe, a terminal), is written as it is: no suffix is added
// and no file is put in its place.
bool IsStream(const QString &path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (absolute.startsWith(QLatin1String("/dev/")) || absolute.startsWith(QLatin1String("/proc/")))
        return !info.isDir();
    return info.exists() && !info.isFile() && !info.isDir();
}

// Writes bytes to what IsStream said is a stream (not truncated, nothing put
// in its place).
bool WriteStream(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Appended: /dev/stdout may lead to a file the shell opened with >>.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    const bool closed = ::close(fd) == 0;
    return done == bytes.size() && closed;
}

bool IsJsonPath(const QString &path)
{
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// A JSON value as one line: 522000, "NEWS".
QString JsonLine(const QJsonValue &value)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

QString IqAccessText()
{
    return QStringLiteral("The I/Q table is kept by 0x78 devices from hardware 3 on, in "
                          "manufacturer mode only (firmware/manufacturer.txt).");
}

} // namespace

int OutcomeRank(int exitCode, bool diff)
{
    if (exitCode == kExitStopped)
        return 100;
    if (diff)
        return exitCode;
    // Read-back differences leave the device in a known state; no firmware,
    // a refusal and a lost link change nothing; a failure after a write
    // leaves the device between two states.
    static const int kOrder[] = {kExitOk,      kExitDiffers, kExitNoFirmware,
                                 kExitRefused, kExitLink,    kExitLeftChanged};
    for (int rank = 0; rank < int(std::size(kOrder)); ++rank) {
        if (kOrder[rank] == exitCode)
            return rank;
    }
    return int(std::size(kOrder)); // unknown: worse than any known one
}

DeviceCommand::DeviceCommand(const CommandRequest &request, const QStringList &ports,
                             CommandOutput &output, bool terminal, QObject *parent)
    : QObject(parent), m_request(request), m_ports(ports), m_output(output),
      m_status(output, terminal), m_session(request.settings)
{
    // What the session's work says goes to this device's lines; beeps are
    // not for a terminal.
    connect(&m_session, &DeviceSession::status, this, [this](const QString &text, int durationMs) {
        m_status.ShowStatus(text, durationMs, false);
    });
    connect(&m_session, &DeviceSession::progress, this,
            [this](int range, int position) { m_status.SetProgress(range, position); });
    connect(
        &m_session, &DeviceSession::warning, this,
        [this](const QString &caption, const QString &text) { m_status.Warning(caption, text); });
    connect(&m_session, &DeviceSession::firmwareWriting, this,
            [this](bool writing) { m_firmwareWritten = m_firmwareWritten || writing; });
    connect(
        &m_session, &DeviceSession::notice, this,
        [this](const QString &caption, const QString &text) { m_status.Notice(caption, text); });
}

DeviceCommand::~DeviceCommand() = default;

void DeviceCommand::Start()
{
    if (!m_ports.isEmpty())
        m_session.SetPortPaths(m_ports);
    m_waitClock.start();
    Search([this](const DeviceSession::FindOutcome &found) { OnFound(found); });
}

void DeviceCommand::Search(const FoundFn &done)
{
    m_session.Find([this, done](const DeviceSession::FindOutcome &found) {
        const qint64 waitMs = qint64(m_request.waitSeconds) * 1000;
        if (found.found || StopRequested() || m_waitClock.elapsed() + kSearchAgainMs > waitMs) {
            done(found);
            return;
        }
        if (!m_waitSaid)
            m_output.Err(
                QStringLiteral("Waiting up to %1 s for a device...").arg(m_request.waitSeconds));
        m_waitSaid = true;
        Pause(kSearchAgainMs, [this, done] {
            if (StopRequested())
                done({});
            else
                Search(done);
        });
    });
}

void DeviceCommand::Pause(int ms, std::function<void()> then)
{
    // In short steps, so that a stop is not kept waiting.
    if (ms <= 0 || StopRequested()) {
        then();
        return;
    }
    const int step = std::min(ms, kPauseStepMs);
    QTimer::singleShot(step, this, [this, ms, step, then = std::move(then)]() mutable {
        Pause(ms - step, std::move(then));
    });
}

void DeviceCommand::AwaitRestart(std::function<void(bool back)> then)
{
    m_status.Finish();
    m_output.Err(QStringLiteral("Waiting up to %1 s for the device to restart...")
                     .arg(m_request.waitSeconds));
    m_waitSaid = true;
    const int hold = int(
        std::min<qint64>(DeviceSession::kRebootHoldMs, qint64(m_request.waitSeconds) * 1000 / 2));
    // The port is let go while the device restarts, then looked for anew.
    m_session.ClosePort([this, hold, then = std::move(then)]() mutable {
        m_waitClock.restart();
        Pause(hold, [this, then = std::move(then)] {
            Search([this, then](const DeviceSession::FindOutcome &found) {
                if (found.found)
                    m_device = found.identity;
                then(found.found);
            });
        });
    });
}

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
    m_status.Finish();
    // A stop is an outcome of its own, whatever came before it.
    if (StopRequested())
        exitCode = kExitStopped;
    m_exitCode = exitCode;
    // Nothing more is said to the device; the port is let go.
    m_session.ClosePort([this] {
        m_finished = true;
        emit finished();
    });
}

void DeviceCommand::SayStopped(const QString &notFinished)
{
    m_status.Finish();
    m_output.Err(QStringLiteral("Stopped."));
    if (!notFinished.isEmpty())
        m_output.Err(QStringLiteral("Not finished: %1.").arg(notFinished));
}

void DeviceCommand::OnFound(const DeviceSession::FindOutcome &found)
{
    for (const QString &line : ListRefusedPorts(found.refusals))
        m_output.Err(line);
    if (!found.found) {
        m_output.Err(StopRequested() ? QStringLiteral("Stopped.")
                                     : QStringLiteral("no device found"));
        Finish(m_request.command == QLatin1String("diff") ? kDiffTrouble : kExitLink);
        return;
    }
    m_device = found.identity;
    m_request.file.replace(kFamilyPlaceholder, FamilyName(m_device.type));
    m_output.Err(QStringLiteral("Found ") + DeviceText());
    if (StopRequested()) {
        SayStopped({});
        Finish(kExitLink);
        return;
    }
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
    if (!repairing)
        m_output.Err(
            QStringLiteral("The device answers but holds no configuration that can be read: "
                           "--load FILE (binary or JSON) writes a whole one and repairs it."));
}

void DeviceCommand::OnConfigRead(const ConfigReadOutcome &read)
{
    const QString &command = m_request.command;
    const bool diff = command == QLatin1String("diff");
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
        const bool repair = command == QLatin1String("load") && answered && !StopRequested();
        SayUnreadable(read, repair);
        if (repair) {
            m_output.Err(QStringLiteral("Writing %1 whole in its place.").arg(m_request.file));
            Load(nullptr);
            return;
        }
        Finish(diff ? kDiffTrouble : kExitLink);
        return;
    }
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
    if (m_request.json) {
        m_output.WriteOut(QString::fromUtf8(
            QJsonDocument(ConfigToJson(Family(), record,
                                       {m_device.port, m_device.software, m_device.hardware}))
                .toJson()));
        Finish(kExitOk);
        return;
    }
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
    if (IsStream(path)) {
        // /dev/stdout, a pipe, a terminal: written as it is, in one go; the
        // word on it goes to standard error, which is not the file.
        if (!WriteStream(path, bytes)) {
            m_output.Err(error);
            return kExitRefused;
        }
        m_output.Err(QStringLiteral("Saved to %1").arg(path));
        return kExitOk;
    }
    SafeFileWriter writer(path);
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
    if (IsJsonPath(chosen)) {
        const QJsonObject document =
            ConfigToJson(Family(), record, {m_device.port, m_device.software, m_device.hardware});
        Finish(SaveBytes(chosen, QJsonDocument(document).toJson(),
                         QStringLiteral("Config. write Error: %1").arg(chosen)));
        return;
    }
    const QString path = IsStream(chosen) ? chosen : ConfigFilePath(chosen, Family());
    Finish(SaveBytes(path, RecordBytesRaw(Family(), record),
                     QStringLiteral("Config. write Error: %1").arg(path)));
}

// A configuration file (binary or JSON) of the connected family over record.
// An empty text, or why it is refused.
QString DeviceCommand::ReadConfigurationFile(const QString &path, DeviceConfig &record) const
{
    return ReadConfigurationOver(path, Family(), record);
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
        const QString name = assignment.left(equals).trimmed();
        const ConfigField *field = FindConfigField(Family(), name);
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
    Apply(&device, candidate);
}

void DeviceCommand::Diff(const DeviceConfig &device)
{
    DeviceConfig file = device;
    const QString why = ReadConfigurationFile(m_request.file, file);
    if (!why.isEmpty()) {
        m_output.Err(why);
        Finish(kDiffTrouble);
        return;
    }
    int differences = 0;
    for (const ConfigField &field : ConfigFieldsOf(Family())) {
        if (FieldJson(field, device) == FieldJson(field, file))
            continue;
        ++differences;
        m_output.Out(
            QStringLiteral("%1: %2 \u2192 %3")
                .arg(field.Name(), FieldDisplay(field, device), FieldDisplay(field, file)));
    }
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
    const QByteArray bytes = RecordBytesRaw(Family(), candidate, &cut);
    if (cut) {
        m_output.Err(QStringLiteral("Config. file refused: the texts do not fit in one record"));
        Finish(kExitRefused);
        return;
    }
    const bool same = device && candidate == *device;
    if (same && !m_request.makeDefault) {
        m_output.Out(QStringLiteral("Nothing to change: the device holds this configuration."));
        Finish(kExitOk);
        return;
    }
    if (StopRequested()) {
        SayStopped({});
        Finish(kExitLink);
        return;
    }
    m_candidate = candidate;
    m_sentBytes = bytes;
    m_writeCurrent = !same;
    // The window's write policy: written, read back, made the default of
    // what the device holds, a refusal tried again within the request.
    ConfigWriteRequest request;
    request.record = bytes;
    request.writeCurrent = m_writeCurrent;
    request.makeDefault = m_request.makeDefault;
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
        DeviceConfig back = m_candidate;
        if (!outcome.readBack.Ok() || !ParseRecordRaw(Family(), outcome.readBack.bytes, back)) {
            SayUnreadable(outcome.readBack, false);
            // A failure to make the default was said on the status line.
            if (makeDefault && outcome.result.Ok())
                m_output.Err(QStringLiteral("Made the default of the record written."));
            Finish(kExitLink);
            return;
        }
        changes = ChangedFields(Family(), m_candidate, back);
        if (!changes.isEmpty()) {
            // The read after the write notes what the device did not keep of
            // the bytes it was sent; what the record could not carry in the
            // first place (a 0x78 keeps 125 kHz steps) is noted here.
            DeviceConfig sent = m_candidate;
            if (ParseRecordRaw(Family(), m_sentBytes, sent) && sent == back) {
                QJsonObject fields;
                for (const FieldChange &change : changes)
                    fields.insert(change.name, QJsonArray{change.before, change.after});
                m_session.Run<bool>(
                    [fields](DeviceLink &link) {
                        return AppendJournal(link, QStringLiteral("configuration read-back"),
                                             kJournalDiffers, {{QStringLiteral("fields"), fields}});
                    },
                    {});
            }
            for (const FieldChange &change : changes)
                m_output.Out(
                    QStringLiteral("%1: %2 \u2192 %3")
                        .arg(change.name, JsonLine(change.before), JsonLine(change.after)));
            m_output.Err(
                QStringLiteral("The device did not keep every field (written \u2192 read back)."));
        }
    }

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
        // A failure after the device took something leaves it between the
        // old state and the one asked for.
        const bool leftChanged = outcome.written || outcome.defaultReplaced;
        if (leftChanged)
            m_output.Err(QStringLiteral("The device was left changed: it took part of what was "
                                        "asked."));
        Finish(leftChanged ? kExitLeftChanged : changes.isEmpty() ? kExitLink : kExitDiffers);
        return;
    }
    if (!changes.isEmpty()) {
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
    if (outcome.restarting && m_request.waitSeconds > 0) {
        AwaitRestart([this](bool back) {
            if (back)
                ConfirmDefault();
            else
                SayNotBack();
        });
        return;
    }
    Finish(kExitOk);
}

void DeviceCommand::ConfirmDefault()
{
    m_session.ReadConfig([this](const ConfigReadOutcome &read) {
        if (read.status == ConfigReadOutcome::Status::Failed &&
            read.outcome == StepOutcome::Stopped) {
            SayStopped(QStringLiteral("the read after the restart"));
            Finish(kExitStopped);
            return;
        }
        DeviceConfig back = m_candidate;
        if (!read.Ok() || !ParseRecordRaw(Family(), read.bytes, back)) {
            SayUnreadable(read, true);
            m_output.Err(QStringLiteral("The device was left changed: its configuration after "
                                        "the restart cannot be read."));
            Finish(kExitLeftChanged);
            return;
        }
        const QList<FieldChange> changes = ChangedFields(Family(), m_candidate, back);
        for (const FieldChange &change : changes)
            m_output.Out(QStringLiteral("%1: %2 \u2192 %3")
                             .arg(change.name, JsonLine(change.before), JsonLine(change.after)));
        if (!changes.isEmpty()) {
            m_output.Err(QStringLiteral("After its restart the device holds another "
                                        "configuration (written \u2192 read back)."));
            Finish(kExitDiffers);
            return;
        }
        m_output.Out(QStringLiteral("Back: %1, software %2, the configuration as written.")
                         .arg(FamilyName(m_device.type), VersionText(m_device.software)));
        Finish(kExitOk);
    });
}

// ---------------------------------------------------------------------------
// Firmware and the I/Q table
// ---------------------------------------------------------------------------

void DeviceCommand::Upgrade()
{
    const DeviceIdentity before = m_device;
    m_session.CheckFirmware(m_request.force, [this, before](const FirmwareCheckResult &result) {
        m_status.Finish();
        for (const QString &warning : result.warnings)
            m_output.Err(warning);
        // Something of the firmware went to the device: a 0x82 forgets an
        // image it did not get whole, a 0x78 keeps a component cut short.
        const bool leftChanged = m_firmwareWritten && Family() == kDeviceType78;
        if (result.stopped || StopRequested()) {
            m_output.Err(result.restart ? QStringLiteral("Stopped after the restart was sent.")
                                        : QStringLiteral("Stopped: the firmware check did not "
                                                         "finish; the device was not restarted."));
            SayLeftChanged(leftChanged && !result.restart);
            Finish(kExitStopped);
            return;
        }
        if (result.linkLost) {
            m_output.Err(QStringLiteral("The device stopped answering during the firmware check."));
            SayLeftChanged(leftChanged);
            Finish(leftChanged ? kExitLeftChanged : kExitLink);
            return;
        }
        if (!result.warnings.isEmpty() || m_status.Warnings() > 0 ||
            m_status.Showed(QStringLiteral("Configuration Error"))) {
            m_output.Err(
                QStringLiteral("The firmware folder holds a damaged package or catalogue."));
            if (result.restart)
                m_output.Err(QStringLiteral("The device was left changed: what passed its check "
                                            "was written and the device restarts onto it."));
            Finish(result.restart ? kExitLeftChanged : kExitRefused);
            return;
        }
        // Nothing to compare the device with: neither "current" nor a failure
        // of the device.
        if (result.noFirmware) {
            m_output.Err(result.notice + QStringLiteral(": the device was not changed."));
            Finish(kExitNoFirmware);
            return;
        }
        if (!result.notice.isEmpty()) {
            m_output.Err(result.notice);
            SayLeftChanged(leftChanged);
            Finish(leftChanged ? kExitLeftChanged : kExitLink);
            return;
        }
        if (!result.restart) {
            m_output.Out(QStringLiteral("The firmware is current."));
            Finish(kExitOk);
            return;
        }
        if (result.restartUnanswered && m_request.waitSeconds <= 0) {
            // The new firmware is on the device; whether it runs it is not
            // known until it answers again (--wait finds out).
            m_output.Err(QStringLiteral("Upgraded, but the restart got no answer: switch the "
                                        "device off and on if it does not come back, or run "
                                        "the command with --wait."));
            Finish(kExitLeftChanged);
            return;
        }
        m_output.Out(result.restartUnanswered
                         ? QStringLiteral("Upgraded, but the restart got no answer.")
                         : QStringLiteral("Upgraded; the device restarts."));
        if (m_request.waitSeconds <= 0) {
            Finish(kExitOk);
            return;
        }
        AwaitRestart([this, before](bool back) {
            if (!back) {
                SayNotBack();
                return;
            }
            m_output.Out(QStringLiteral("Back: %1, software %2 \u2192 %3.")
                             .arg(FamilyName(m_device.type), VersionText(before.software),
                                  VersionText(m_device.software)));
            Finish(kExitOk);
        });
    });
}

void DeviceCommand::SayLeftChanged(bool changed)
{
    if (changed)
        m_output.Err(QStringLiteral("The device was left changed: part of the firmware was "
                                    "written and it was not restarted."));
}

void DeviceCommand::SayNotBack()
{
    if (StopRequested()) {
        m_output.Err(QStringLiteral("Stopped while waiting for the device to restart."));
        Finish(kExitStopped);
        return;
    }
    m_output.Err(QStringLiteral("The device did not answer within %1 s of its restart.")
                     .arg(m_request.waitSeconds));
    Finish(kExitLeftChanged);
}

void DeviceCommand::IqRead()
{
    m_session.ReadIqTable([this](const IqReadOutcome &read) {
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
        if (read.transfer != IqTransfer::Done) {
            m_output.Err(QStringLiteral("IQ Calibration read error: ") +
                         DescribeFailure(read.failure));
            Finish(kExitLink);
            return;
        }
        const QString path = IsStream(m_request.file) ? m_request.file : IqFilePath(m_request.file);
        Finish(SaveBytes(path, EncodeIqFile(read.table),
                         QStringLiteral("IQ Calibration write Error: %1").arg(path)));
    });
}

void DeviceCommand::IqWrite()
{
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
    const int rows = table.rowCount;
    // The journal names the file chosen and its MD5.
    QJsonObject source;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        source = JournalFile(QFileInfo(path).fileName(), file.read(kIqFileMaxBytes));
    // The I/Q table's write policy: a refusal tried again within the request.
    m_session.WriteIqTable(
        table,
        [this, rows](const IqWriteOutcome &written) {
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
        },
        source);
}
