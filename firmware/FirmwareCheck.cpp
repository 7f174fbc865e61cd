#include "firmware/FirmwareCheck.h"

#include "common/Md5.h"
#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "firmware/FirmwareCatalogue.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>

namespace {

constexpr int kRowUpgradeTo = 3;
constexpr int kRowWriteError = 4;
constexpr int kRowVerificationError = 5;
constexpr int kRowVerifying = 6;
constexpr int kRowRebooting = 7;
constexpr int kComponentTextMs = 10000;
constexpr int kRebootingMs = 1000;
constexpr int kRestartTimeoutMs = 500;

const QString kComponentAction = QStringLiteral("firmware component");

QString NoFirmwareText(quint8 hardware)
{
    return QStringLiteral("No firmware for hardware %1 in firmware/").arg(int(hardware));
}

// A device that does not take an image comes back at its old release, and
// would be sent the same image and restarted for ever. After two uploads in
// a row (taken or not) it is connected as it is, and told why; a reload
// request tries again.
FirmwareCheckResult ImagePath(DeviceLink &link, FirmwareCheckMemory &memory,
                              const FirmwarePolicy &policy, const FirmwareWriteWatch &watch)
{
    FirmwareCheckResult result;
    int release = 0;
    QByteArray image;
    const QString package =
        FindFirmwarePackage(policy.firmwareFolder, ImageDeviceName(link.m_hardware), &release,
                            &image, &result.warnings);
    if (package.isEmpty()) {
        memory.ForgetUploads();
        result.noFirmware = true;
        result.notice = NoFirmwareText(link.m_hardware);
        return result;
    }
    const bool upgrade = release != 0 && (release > link.m_software || policy.reload);
    if (!upgrade) {
        memory.ForgetUploads();
        return result;
    }

    const DeviceIdentity device = CurrentDevice(link);
    if (policy.reload)
        memory.ForgetUploads();
    if (memory.UploadsInARow(device, package) >= kUploadsBeforeGivingUp) {
        result.notice = QStringLiteral("Upgrade to release %1 failed: the device still runs %2")
                            .arg(VersionText(release), VersionText(link.m_software));
        return result;
    }
    memory.NoteUpload(device, package);

    const quint64 framesBefore = link.m_framesSent;
    const SequenceResult uploaded = UploadImage(
        link, reinterpret_cast<const quint8 *>(image.constData()), image.size(), release, watch);
    QJsonObject details = JournalFile(QFileInfo(package).fileName(), image);
    details.insert(QStringLiteral("release"), VersionText(release));
    JournalSequence(link, framesBefore, QStringLiteral("firmware image"), uploaded, details);
    switch (uploaded.outcome) {
    case StepOutcome::Ok:
        result.restart = 1;
        break;
    case StepOutcome::LinkFailed:
        result.linkLost = true; // no restart on a link that failed
        break;
    case StepOutcome::Stopped:
        result.stopped = true;
        break;
    case StepOutcome::Refused:
        // An image the device did not take whole is not restarted onto.
        result.notice = QStringLiteral("Upgrade to release %1 failed: %2")
                            .arg(VersionText(release), DescribeFailure(uploaded));
        break;
    }
    return result;
}

QString ComponentText(const ComponentEntry &e, int row)
{
    return e.name + QStringLiteral(" : ") + GetText(row);
}

// What the journal last said of each device file of one device's
// components, read at most once per check and only when needed. A device
// may come back on another port, and a component write changes nothing in
// what it reports: family and hardware version name it here.
class JournalVerdicts
{
public:
    explicit JournalVerdicts(const DeviceIdentity &device) : m_device(device) {}

    // The last write of that device file on this device did not verify.
    bool LastWriteUnverified(quint16 fileNumber)
    {
        if (!m_read)
            Read();
        const auto it = m_last.constFind(fileNumber);
        return it != m_last.constEnd() && *it != kJournalTaken;
    }

private:
    void Read()
    {
        m_read = true;
        const QString path = JournalPath();
        if (path.isEmpty())
            return;
        const QString family = QStringLiteral("0x%1").arg(m_device.type, 2, 16, QLatin1Char('0'));
        ScanRecentJournal(path, kComponentAction, [this, &family](const QJsonObject &entry) {
            if (entry.value(QStringLiteral("family"))
                        .toString()
                        .compare(family, Qt::CaseInsensitive) != 0 ||
                entry.value(QStringLiteral("hardware")).toInt(-1) != int(m_device.hardware))
                return;
            const int file = entry.value(QStringLiteral("deviceFile")).toInt(-1);
            if (file < 0 || file > 0xFFFF)
                return;
            m_last.insert(quint16(file), entry.value(QStringLiteral("outcome")).toString());
        });
    }

    DeviceIdentity m_device;
    bool m_read = false;
    QHash<quint16, QString> m_last;
};

enum class Written { Verified, Failed, LinkLost, Stopped };

Written Ended(StepOutcome outcome)
{
    return outcome == StepOutcome::LinkFailed ? Written::LinkLost
           : outcome == StepOutcome::Stopped  ? Written::Stopped
                                              : Written::Failed;
}

// Writes one component and reads it back, with one journal entry for both.
// The watch is told around the pair. The error shown is handed back in
// *error; a stop or a lost link shows nothing.
Written WriteAndVerify(DeviceLink &link, const QString &folder, const ComponentEntry &e,
                       const FirmwareWriteWatch &watch, QString *error)
{
    const QString path = folder + e.file;
    const quint16 number = quint16(e.fileNumber);
    const QJsonObject details{{QStringLiteral("file"), e.file},
                              {QStringLiteral("md5"), FileFingerprint(path)},
                              {QStringLiteral("deviceFile"), int(number)}};
    const quint64 framesBefore = link.m_framesSent;

    if (watch)
        watch(true);
    Status().ShowStatus(ComponentText(e, kRowUpgradeTo) + u' ' + VersionText(e.release),
                        kComponentTextMs, false);
    const SequenceResult written = WriteComponent(link, path, number, e.lengthPrefix);
    SequenceResult verified;
    if (written.Ok()) {
        Status().ShowStatus(ComponentText(e, kRowVerifying), kComponentTextMs, false);
        verified = VerifyComponent(link, path, number, e.lengthPrefix);
    }
    if (watch)
        watch(false);

    if (!written.Ok()) {
        JournalSequence(link, framesBefore, kComponentAction, written, details);
        if (written.outcome != StepOutcome::Refused)
            return Ended(written.outcome);
        *error = ComponentText(e, kRowWriteError);
        Status().ShowStatus(*error, kComponentTextMs, false);
        return Written::Failed;
    }
    if (!verified.Ok()) {
        if (verified.outcome != StepOutcome::Refused) {
            JournalSequence(link, framesBefore, kComponentAction, verified, details);
            return Ended(verified.outcome);
        }
        AppendJournal(link, kComponentAction, kJournalDiffers, details);
        *error = ComponentText(e, kRowVerificationError);
        Status().ShowStatus(*error, kComponentTextMs, false);
        return Written::Failed;
    }
    JournalSequence(link, framesBefore, kComponentAction, verified, details);
    return Written::Verified;
}

// Components are written in list order. A component that fails is written
// once more at once; if that fails too, or the link fails, the check stops:
// the device is not restarted onto a component that did not verify, and the
// component is written again at the next connection to this device, even
// when its start already looks current. A stop ends the check where it is:
// the component it cut is not written again now.
FirmwareCheckResult ComponentPath(DeviceLink &link, FirmwareCheckMemory &memory,
                                  const FirmwarePolicy &policy, const FirmwareWriteWatch &watch)
{
    FirmwareCheckResult result;
    const QString folder = policy.firmwareFolder.isEmpty()
                               ? QString()
                               : FirmwareFolderForHardware(policy.firmwareFolder, link.m_hardware);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        result.noFirmware = true;
        result.notice = NoFirmwareText(link.m_hardware);
        return result;
    }
    ComponentList list;
    LoadComponentList(link, folder + QStringLiteral("firmware.cfg"),
                      folder + QStringLiteral("extension.bin"), list, &result.warnings);
    if (link.m_linkError) {
        result.linkLost = true;
        return result;
    }

    const DeviceIdentity device = CurrentDevice(link);
    JournalVerdicts journal(device);
    for (int i = 0; i < list.count; ++i) {
        if (link.Stopping()) {
            result.restart = 0;
            result.stopped = true;
            return result;
        }
        ComponentEntry &e = list.entries[i];
        // Only a component whose file matched its digest is ever written,
        // reload or not; a line without a file has nothing to write.
        if (e.refused || !e.checked || e.file.isEmpty())
            continue;
        const quint16 number = quint16(e.fileNumber);
        if (e.needsWrite == 0 &&
            (memory.MustRewrite(device, number) || journal.LastWriteUnverified(number)))
            e.needsWrite = 1;
        if (e.needsWrite == 0 && policy.reload)
            e.needsWrite = 1;
        if (e.needsWrite == 0)
            continue;

        QString error;
        Written written = WriteAndVerify(link, folder, e, watch, &error);
        if (written == Written::Failed)
            written = WriteAndVerify(link, folder, e, watch, &error);
        if (written != Written::Verified) {
            memory.NoteUnverified(device, number);
            result.restart = 0;
            result.linkLost = written == Written::LinkLost;
            result.stopped = written == Written::Stopped;
            if (written == Written::Failed)
                result.notice = error;
            return result;
        }
        memory.NoteVerified(device, number);
        result.restart = 1;
    }
    if (link.Stopping()) {
        result.restart = 0;
        result.stopped = true;
    }
    return result;
}

} // namespace

QString ImageDeviceName(quint8 hardware)
{
    return QStringLiteral("VX360SDH%1").arg(int(hardware));
}

bool FirmwareCheckMemory::MustRewrite(const DeviceIdentity &device, quint16 fileNumber) const
{
    for (const Unverified &u : m_unverified)
        if (u.device == device)
            return u.files.contains(fileNumber);
    return false;
}

void FirmwareCheckMemory::NoteUnverified(const DeviceIdentity &device, quint16 fileNumber)
{
    for (Unverified &u : m_unverified) {
        if (u.device == device) {
            if (!u.files.contains(fileNumber))
                u.files.append(fileNumber);
            return;
        }
    }
    if (m_unverified.size() >= kMaxDevices)
        m_unverified.removeFirst();
    m_unverified.append({device, {fileNumber}});
}

void FirmwareCheckMemory::NoteVerified(const DeviceIdentity &device, quint16 fileNumber)
{
    for (qsizetype i = 0; i < m_unverified.size(); ++i) {
        Unverified &u = m_unverified[i];
        if (u.device != device)
            continue;
        u.files.removeAll(fileNumber);
        if (u.files.isEmpty())
            m_unverified.removeAt(i);
        return;
    }
}

int FirmwareCheckMemory::UploadsInARow(const DeviceIdentity &device, const QString &package) const
{
    return device == m_uploadDevice && package == m_uploadPackage ? m_uploads : 0;
}

void FirmwareCheckMemory::NoteUpload(const DeviceIdentity &device, const QString &package)
{
    const int before = UploadsInARow(device, package);
    m_uploadDevice = device;
    m_uploadPackage = package;
    m_uploads = before + 1;
}

void FirmwareCheckMemory::ForgetUploads()
{
    m_uploadDevice = {};
    m_uploadPackage.clear();
    m_uploads = 0;
}

FirmwareCheckResult CheckFirmwareAfterConnect(DeviceLink &link, FirmwareCheckMemory &memory,
                                              const FirmwarePolicy &policy,
                                              const FirmwareWriteWatch &watch)
{
    FirmwareCheckResult result = link.m_deviceType == kDeviceType82
                                     ? ImagePath(link, memory, policy, watch)
                                     : ComponentPath(link, memory, policy, watch);

    Status().SetProgress(1, 0);
    if (result.linkLost) {
        link.ClosePort(); // searching starts again; nothing more goes out here
        return result;
    }
    if (result.stopped || !result.restart)
        return result;

    const quint8 code = link.m_deviceType == kDeviceType82 ? kCmdRestart82 : kCmdRestart78;
    const quint64 framesBefore = link.m_framesSent;
    const StepOutcome restarted = Exchange(link, code, nullptr, 0, kRestartTimeoutMs);
    const SequenceResult sequence =
        restarted == StepOutcome::Ok
            ? SequenceResult()
            : SequenceResult::Failed(restarted, QStringLiteral("the restart"));
    JournalSequence(link, framesBefore, QStringLiteral("restart"), sequence);
    result.restartUnanswered = restarted != StepOutcome::Ok && restarted != StepOutcome::Stopped;
    if (restarted == StepOutcome::Stopped) {
        result.stopped = true;
        // A stop that kept the restart off the line leaves the device as it is.
        if (link.m_framesSent == framesBefore) {
            result.restart = 0;
            return result;
        }
    }
    link.m_rebootPending = 1;
    link.ClosePort();
    if (!result.stopped)
        Status().ShowStatus(GetText(kRowRebooting), kRebootingMs, true);
    return result;
}
