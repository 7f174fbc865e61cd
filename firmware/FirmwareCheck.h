#pragma once

#include "firmware/FirmwareTransfer.h"
#include "link/Exchange.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DeviceLink;

// What the firmware checks of one run carry from one connection to the next.
// Whoever runs the checks owns the one instance (the supervisor does); it is
// never shared.
class FirmwareCheckMemory
{
public:
    // Device files of components whose write or read-back failed in this
    // process: written again at every connection to that device until they
    // verify, whatever their start looks like. The journal says the same
    // across processes; this memory still holds when the journal cannot.
    bool MustRewrite(const DeviceIdentity &device, quint16 fileNumber) const;
    void NoteUnverified(const DeviceIdentity &device, quint16 fileNumber);
    void NoteVerified(const DeviceIdentity &device, quint16 fileNumber);

    // Uploads of the same image package to the same device in a row. A check
    // that does not upload starts the count again.
    int UploadsInARow(const DeviceIdentity &device, const QString &package) const;
    void NoteUpload(const DeviceIdentity &device, const QString &package);
    void ForgetUploads();

private:
    // Devices with unverified components kept at most; the oldest goes first.
    static constexpr int kMaxDevices = 16;

    struct Unverified
    {
        DeviceIdentity device;
        QList<quint16> files;
    };
    QList<Unverified> m_unverified;
    DeviceIdentity m_uploadDevice;
    QString m_uploadPackage;
    int m_uploads = 0;
};

// What the caller decides for one check.
struct FirmwarePolicy
{
    QString firmwareFolder; // the working folder's "firmware/" with a trailing '/'
    bool reload = false;    // "Firm. Reload" / --force: write everything again
};

// How a firmware check ended.
struct FirmwareCheckResult
{
    // 1: the device was told to restart; the port is closed and a reboot is
    // pending.
    int restart = 0;
    // An exchange got no good reply: the check stopped there, nothing more
    // was sent and the port is closed. The next connection checks again.
    bool linkLost = false;
    // A stop (the program's, or this link's) cut the check short: nothing
    // more was sent or journalled, the device was not restarted.
    bool stopped = false;
    // The firmware folder holds nothing for this device (no package for its
    // hardware, no H<hw>/ folder, no folder at all): nothing was compared.
    // notice says so; it is not a failure of the device.
    bool noFirmware = false;
    // The restart was sent but not answered: the new firmware is on the
    // device, whether it restarted is not known.
    bool restartUnanswered = false;
    // What failed, for the status line of the connection that goes on; it
    // stays there instead of "Hardware connected".
    QString notice;
    // Messages for the user about the catalogue (a damaged package or
    // component file, a package too large), shown by the caller once the
    // check is over, with the application's name as caption. The check
    // itself never waits on a message.
    QStringList warnings;
};

// Uploads of one package to one device in a row after which the check stops
// trying and says so. Failed uploads count too.
inline constexpr int kUploadsBeforeGivingUp = 2;

// The firmware check after every discovery: compares the device with the
// catalogue in policy.firmwareFolder, writes what is newer (or everything
// after a reload request; digests are checked all the same) and restarts the
// device once everything written has verified. A component that fails to
// write or verify is written once more at once; if it fails again the check
// stops there, without a restart. A component whose last write on this
// device did not verify (this process's memory, or the journal of any
// earlier run) is written again even when its start looks current. A stop
// ends the check at once: nothing retried, nothing more journalled, no
// restart. The watch is told around every image and component write.
FirmwareCheckResult CheckFirmwareAfterConnect(DeviceLink &link, FirmwareCheckMemory &memory,
                                              const FirmwarePolicy &policy,
                                              const FirmwareWriteWatch &watch = {});

// "VX360SDH<hw>", the name image packages of a 0x82 device of that hardware carry.
QString ImageDeviceName(quint8 hardware);
