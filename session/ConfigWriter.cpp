#include "session/ConfigWriter.h"

#include "common/StatusSink.h"
#include "common/UserAlerts.h"
#include "config/ConfigFields.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"
#include "session/ConfigSequences.h"

#include <QJsonObject>

namespace {

const QString kNotOnDevice = QStringLiteral("Configuration not on the device");
const QString kNotMadeDefault = QStringLiteral("Not made the default");
const QString kMadeNotRestarted =
    QStringLiteral("Made the default, but the device was not restarted");
const QString kMadeLogoNotSent =
    QStringLiteral("Made the default, but the logo was not sent and the device was not restarted");

bool LinkStopping(const void *link)
{
    return static_cast<const DeviceLink *>(link)->Stopping();
}

QByteArray BytesOf(const RecordBuffer &buffer, int length)
{
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), length);
}

bool HasCompactMark(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return false;
    const auto *b = reinterpret_cast<const quint8 *>(bytes.constData());
    const quint32 magic =
        quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    return magic == kCompactMagic;
}

// Whether the device holds the record: the same value in every field its
// family's layout carries.
bool SameRecord(quint8 deviceType, const QByteArray &a, const QByteArray &b)
{
    DeviceConfig first;
    DeviceConfig second;
    if (!ParseRecordRaw(deviceType, a, first) || !ParseRecordRaw(deviceType, b, second))
        return false;
    return ChangedFields(deviceType, first, second).isEmpty();
}

} // namespace

ConfigReadOutcome ReadCurrentConfig(DeviceLink &link)
{
    ConfigReadOutcome outcome;
    const ConfigRead read = ReadConfigRecord(link);
    if (read.status == ConfigReadStatus::Failed) {
        outcome.outcome = read.outcome;
        return outcome;
    }
    if (read.status == ConfigReadStatus::NotARecord) {
        outcome.status = ConfigReadOutcome::Status::NotARecord;
        return outcome;
    }
    outcome.bytes = BytesOf(read.buffer, read.length);
    if (link.m_deviceType == kDeviceType82) {
        outcome.status = ConfigReadOutcome::Status::Ok;
        return outcome;
    }
    if (!HasCompactMark(outcome.bytes)) {
        outcome.status = ConfigReadOutcome::Status::NoMark;
        return outcome;
    }
    // The device's file is closed once its header was taken.
    CloseConfigFile(link);
    outcome.status = ConfigReadOutcome::Status::Ok;
    return outcome;
}

bool RecordOfRead(quint8 deviceType, const ConfigReadOutcome &read, DeviceConfig &base)
{
    if (!read.Ok())
        return false;
    const RecordBuffer buffer = RecordBufferFrom(read.bytes);
    if (deviceType == kDeviceType82)
        ParseFullLayout(buffer, base);
    else
        ParseCompactLayout(buffer, base);
    return true;
}

ConfigWriteOutcome ConfigWriter::Write(DeviceLink &link, const ConfigWriteRequest &request)
{
    // The record asked for now replaces whatever was held.
    m_held = {};
    m_held.active = true;
    m_held.record = request.record;
    m_held.writeCurrent = request.writeCurrent;
    m_held.makeDefault = request.makeDefault;
    m_held.logoChosen = request.logoName;
    m_held.logosFolder = request.logosFolder;
    m_held.device = link.Identity();
    m_held.retriesLeft = kMaxRefusedWriteRetries;
    return RunHeld(link);
}

ConfigWriteOutcome ConfigWriter::ResumeAfterConnection(DeviceLink &link,
                                                       const ConfigReadOutcome &read)
{
    ConfigWriteOutcome outcome;
    if (!m_held.active)
        return outcome;
    if (!(m_held.device == link.Identity())) {
        m_held = {}; // meant for another device
        return outcome;
    }
    if (read.status == ConfigReadOutcome::Status::Failed && read.outcome != StepOutcome::Refused) {
        // The link failed again (or the program is ending): still held.
        outcome.held = true;
        return outcome;
    }

    HeldWrite &job = m_held;
    if (!read.Ok()) {
        // The failed write emptied the device's configuration: the record
        // the user asked for goes back first.
        job.writeCurrent = true;
    } else if (job.writeCurrent && SameRecord(link.m_deviceType, read.bytes, job.record)) {
        // The device took the write after all; only its answer was lost.
        job.writeCurrent = false;
        JournalSequence(link, link.m_framesSent, QStringLiteral("configuration write"), {},
                        {{QStringLiteral("confirmedAfterReconnection"), true}});
        if (!job.makeDefault) {
            m_held = {};
            return outcome;
        }
    } else if (!job.makeDefault) {
        // The device kept a configuration of its own; the edit that did not
        // reach it is not forced on it now.
        m_held = {};
        Status().ShowStatus(QStringLiteral("The last edit was not written to the device"),
                            kFailureStatusMs, false);
        return outcome;
    }
    job.retriesLeft = kMaxRefusedWriteRetries;
    outcome = RunHeld(link);
    if (outcome.result.Ok())
        Status().ShowStatus(QStringLiteral("Configuration written again after the link was lost"),
                            kFailureStatusMs, false);
    return outcome;
}

ConfigWriteOutcome ConfigWriter::RunHeld(DeviceLink &link)
{
    ConfigWriteOutcome outcome;
    HeldWrite &job = m_held;
    for (;;) {
        if (job.writeCurrent) {
            const SequenceResult written = WriteConfigRecord(link, job.record, kCurrentConfigFile);
            if (!written.Ok()) {
                if (HoldAfterFailure(link, written, kNotOnDevice, outcome))
                    continue;
                return outcome;
            }
            job.writeCurrent = false;
            outcome.written = true;
            outcome.readBack = ReadCurrentConfig(link);
            outcome.readBackMade = true;
            const ConfigReadOutcome &back = outcome.readBack;
            if (job.makeDefault && back.status == ConfigReadOutcome::Status::Failed &&
                back.outcome != StepOutcome::Refused) {
                // No default is made of a configuration nobody saw.
                HoldAfterFailure(
                    link, SequenceResult::Failed(back.outcome, QStringLiteral("the read-back")),
                    kNotMadeDefault, outcome);
                return outcome;
            }
        }
        if (job.makeDefault) {
            const Step step = MakeDefault(link, outcome);
            if (step == Step::Again)
                continue;
            if (step == Step::Ended)
                return outcome;
        }
        break;
    }

    const bool madeDefault = job.makeDefault;
    const bool failedBefore = job.failedBefore;
    m_held = {};
    outcome.result = {};
    outcome.held = false;
    outcome.madeDefault = madeDefault;
    // The failure said before is not left standing once the device took it.
    if (failedBefore)
        Status().ShowStatus(madeDefault
                                ? QStringLiteral("Configuration written and made the default")
                                : QStringLiteral("Configuration written to the device"),
                            kReadErrorStatusMs, false);
    if (madeDefault)
        PlayBeep(kDefaultBeepHz, kDefaultBeepMs);
    return outcome;
}

ConfigWriter::Step ConfigWriter::MakeDefault(DeviceLink &link, ConfigWriteOutcome &outcome)
{
    HeldWrite &job = m_held;
    // What the device holds now: the record read back, or (when it could not
    // be read back) the record written.
    const bool readBack = outcome.readBackMade && outcome.readBack.Ok();
    if (link.m_deviceType == kDeviceType82) {
        DeviceConfig record;
        ParseRecordRaw(link.m_deviceType, job.record, record);
        if (readBack)
            RecordOfRead(link.m_deviceType, outcome.readBack, record);
        // The device copies its current configuration over its default, takes
        // the logo and restarts. The PC's logo is looked at first: creating
        // the device's file empties it, so without a logo to send the device
        // keeps its own.
        LogoCheck logo = CheckLogoFile(job.logosFolder, record.logoName);
        QString logoName = record.logoName;
        // A typed name the device cannot store came back changed; say why.
        if (!IsDeviceStorable(job.logoChosen)) {
            logo = LogoCheck{LogoProblem::NotStorable, QString()};
            logoName = job.logoChosen;
        }
        if (logo.problem != LogoProblem::None)
            Status().ShowStatus(DescribeLogoProblem(logo.problem, logoName), kFailureStatusMs,
                                false);
        MakeDefault82Steps steps;
        const SequenceResult done = MakeDefault82(link, logo.path, &steps);
        outcome.defaultReplaced = outcome.defaultReplaced || steps.copied;
        if (!done.Ok()) {
            // Once "cp" was taken the default is made: what did not follow is
            // said as it is.
            QString what = kNotMadeDefault;
            if (steps.copied)
                what = logo.path.isEmpty() || steps.logoSent ? kMadeNotRestarted : kMadeLogoNotSent;
            return HoldAfterFailure(link, done, what, outcome) ? Step::Again : Step::Ended;
        }
        outcome.restarting = true;
        return Step::Done;
    }

    // 0x78: the record the device took is written as the default file, its
    // texts byte for byte. A retry sends the same bytes again.
    if (job.defaultRecord.isEmpty()) {
        DeviceConfig record;
        ParseRecordRaw(link.m_deviceType, job.record, record);
        if (readBack)
            ParseRecordRaw(link.m_deviceType, outcome.readBack.bytes, record);
        job.defaultRecord = RecordBytesRaw(link.m_deviceType, record);
    }
    const SequenceResult written = WriteConfigRecord(link, job.defaultRecord, kDefaultConfigFile);
    if (!written.Ok())
        return HoldAfterFailure(link, written, kNotMadeDefault, outcome) ? Step::Again
                                                                         : Step::Ended;
    outcome.defaultReplaced = true;
    outcome.readBack = ReadCurrentConfig(link);
    outcome.readBackMade = true;
    return Step::Done;
}

bool ConfigWriter::HoldAfterFailure(DeviceLink &link, const SequenceResult &failure,
                                    const QString &what, ConfigWriteOutcome &outcome)
{
    HeldWrite &job = m_held;
    outcome.result = failure;
    if (failure.Stopped()) {
        // The program is ending: nothing is tried again, nothing more said.
        outcome.held = true;
        return false;
    }
    job.failedBefore = true;
    Status().ShowStatus(what + QStringLiteral(": ") + DescribeFailure(failure), kFailureStatusMs,
                        false);
    // A refusal leaves the link up: the same bytes are tried again shortly.
    // After a lost link nothing is tried before the device is found again.
    if (failure.outcome == StepOutcome::Refused && job.retriesLeft > 0) {
        --job.retriesLeft;
        HoldThisThread(kRefusedRetryDelayMs, &LinkStopping, &link);
        if (!link.Stopping())
            return true;
        outcome.result = SequenceResult::Failed(StepOutcome::Stopped, failure.failedStep);
    } else {
        job.retriesLeft = 0;
    }
    outcome.held = true;
    return false;
}
