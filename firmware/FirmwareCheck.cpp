#include "firmware/FirmwareCheck.h"

#include "common/AppState.h"
#include "common/Md5.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "firmware/FirmwareCatalogue.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"

#include <QFileInfo>

namespace {

constexpr int kRowUpgradeTo = 3;
constexpr int kRowWriteError = 4;
constexpr int kRowVerificationError = 5;
constexpr int kRowVerifying = 6;
constexpr int kRowRebooting = 7;
constexpr int kComponentTextMs = 10000;
constexpr int kRebootingMs = 1000;
constexpr int kRestartTimeoutMs = 500;

// A device that does not take an image comes back at its old release, and
// would be sent the same image and restarted for ever. After two uploads in
// a row it is connected as it is, and told why; a reload request tries again.
FirmwareCheckResult ImagePath(DeviceLink &xmit, FirmwareCheckMemory &memory,
                              const WindowInputLock &lock)
{
    FirmwareCheckResult result;
    int release = 0;
    QByteArray image;
    const QString package = FindFirmwarePackage(ImageDeviceName(xmit.m_hardware), &release, &image);
    const bool upgrade = release != 0 && (release > xmit.m_software || g_forceUpgrade != 0);
    if (!upgrade) {
        memory.ForgetUploads();
        return result;
    }

    const DeviceIdentity device = CurrentDevice(xmit);
    if (g_forceUpgrade)
        memory.ForgetUploads();
    if (memory.UploadsInARow(device, package) >= kUploadsBeforeGivingUp) {
        result.notice =
            QStringLiteral("Upgrade to release %1.%2 failed: the device still runs %3.%4")
                .arg(release / 10)
                .arg(release % 10)
                .arg(xmit.m_software / 10)
                .arg(xmit.m_software % 10);
        return result;
    }
    memory.NoteUpload(device, package);

    const bool started = UploadImage(xmit, reinterpret_cast<const quint8 *>(image.constData()),
                                     image.size(), release, lock);
    QJsonObject details = JournalFile(QFileInfo(package).fileName(), image);
    details.insert(QStringLiteral("release"),
                   QStringLiteral("%1.%2").arg(release / 10).arg(release % 10));
    AppendJournal(xmit, QStringLiteral("firmware image"),
                  started && !xmit.m_linkError && !StopRequested() ? kJournalTaken : kJournalFailed,
                  details);
    if (xmit.m_linkError)
        result.linkLost = true; // no restart on a link that failed
    else
        result.restart = started ? 1 : 0;
    return result;
}

QString ComponentText(const ComponentEntry &e, int row)
{
    return e.name + QStringLiteral(" : ") + GetText(row);
}

enum class Written { Verified, Failed, LinkLost };

// Writes one component and reads it back. The error shown is handed back in
// *error.
Written WriteAndVerify(DeviceLink &xmit, const QString &folder, const ComponentEntry &e,
                       QString *error)
{
    const QString path = folder + e.file;
    const quint16 number = quint16(e.fileNumber);
    Status().ShowStatus(ComponentText(e, kRowUpgradeTo) +
                            QStringLiteral(" %1.%2").arg(e.release / 10).arg(e.release % 10),
                        kComponentTextMs, false);
    auto journal = [&](const QString &outcome) {
        QJsonObject details{{QStringLiteral("file"), e.file},
                            {QStringLiteral("md5"), FileFingerprint(path)},
                            {QStringLiteral("deviceFile"), int(number)}};
        AppendJournal(xmit, QStringLiteral("firmware component"), outcome, details);
    };
    if (!WriteComponent(xmit, path, number, e.lengthPrefix)) {
        journal(kJournalFailed);
        if (xmit.m_linkError)
            return Written::LinkLost;
        *error = ComponentText(e, kRowWriteError);
        Status().ShowStatus(*error, kComponentTextMs, false);
        return Written::Failed;
    }
    Status().ShowStatus(ComponentText(e, kRowVerifying), kComponentTextMs, false);
    if (!VerifyComponent(xmit, path, number, e.lengthPrefix)) {
        journal(kJournalDiffers);
        if (xmit.m_linkError)
            return Written::LinkLost;
        *error = ComponentText(e, kRowVerificationError);
        Status().ShowStatus(*error, kComponentTextMs, false);
        return Written::Failed;
    }
    journal(kJournalTaken);
    return Written::Verified;
}

// Components are written in list order. A component that fails is written
// once more at once; if that fails too, or the link fails, the check stops:
// the device is not restarted onto a component that did not verify, and the
// component is written again at the next connection to this device, even
// when its start already looks current.
FirmwareCheckResult ComponentPath(DeviceLink &xmit, FirmwareCheckMemory &memory)
{
    FirmwareCheckResult result;
    const QString folder = FirmwareFolderForHardware(xmit.m_hardware);
    ComponentList list;
    LoadComponentList(xmit, folder + QStringLiteral("firmware.cfg"),
                      folder + QStringLiteral("extension.bin"), list);
    if (xmit.m_linkError) {
        result.linkLost = true;
        return result;
    }

    const DeviceIdentity device = CurrentDevice(xmit);
    for (int i = 0; i < list.count; ++i) {
        ComponentEntry &e = list.entries[i];
        if (e.refused)
            continue;
        const quint16 number = quint16(e.fileNumber);
        if (e.needsWrite == 0 && e.checked && memory.MustRewrite(device, number))
            e.needsWrite = 1;
        if (e.needsWrite == 0)
            e.needsWrite = g_forceUpgrade ? 1 : 0;
        if (e.needsWrite == 0)
            continue;

        QString error;
        Written written = WriteAndVerify(xmit, folder, e, &error);
        if (written == Written::Failed)
            written = WriteAndVerify(xmit, folder, e, &error);
        if (written != Written::Verified) {
            memory.NoteUnverified(device, number);
            result.restart = 0;
            result.linkLost = written == Written::LinkLost;
            if (!result.linkLost)
                result.notice = error;
            return result;
        }
        memory.NoteVerified(device, number);
        result.restart = 1;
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

FirmwareCheckResult CheckFirmwareAfterConnect(DeviceLink &xmit, FirmwareCheckMemory &memory,
                                              const WindowInputLock &lock)
{
    FirmwareCheckResult result = xmit.m_deviceType == kDeviceType82 ? ImagePath(xmit, memory, lock)
                                                                    : ComponentPath(xmit, memory);

    g_forceUpgrade = 0;
    Status().SetProgress(1, 0);
    if (result.linkLost) {
        xmit.ClosePort(); // searching starts again; nothing more goes out here
        return result;
    }
    if (result.restart) {
        const quint8 code = xmit.m_deviceType == kDeviceType82 ? kCmdRestart82 : kCmdRestart78;
        // After a stop request nothing goes out: there is no restart to
        // write down.
        const bool stopping = StopRequested();
        const bool restarted = xmit.Transact(code, nullptr, 0, kRestartTimeoutMs);
        if (!stopping)
            AppendJournal(xmit, QStringLiteral("restart"),
                          restarted ? kJournalTaken : kJournalFailed);
        xmit.m_rebootPending = 1;
        xmit.ClosePort();
        Status().ShowStatus(GetText(kRowRebooting), kRebootingMs, true);
    }
    return result;
}
