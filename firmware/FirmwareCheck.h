#pragma once

#include "firmware/FirmwareTransfer.h"
#include "link/Exchange.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class DeviceLink;

// What the firmware checks of one run carry from one connection to the next.
// Whoever runs the checks owns the one instance (the supervisor does); it is
// never shared.
class FirmwareCheckMemory
{
public:
    // Device files of components whose write or read-back failed: written
    // again at every connection to that device until they verify, whatever
    // their start looks like.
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

// How a firmware check ended.
struct FirmwareCheckResult
{
    // 1: the device was told to restart; the port is closed and a reboot is
    // pending.
    int restart = 0;
    // An exchange got no good reply: the check stopped there, nothing more
    // was sent and the port is closed. The next connection checks again.
    bool linkLost = false;
    // What failed, for the status line of the connection that goes on; it
    // stays there instead of "Hardware connected".
    QString notice;
};

// Uploads of one package to one device in a row after which the check stops
// trying and says so.
inline constexpr int kUploadsBeforeGivingUp = 2;

// The firmware check after every discovery: compares the device with the
// catalogue, writes what is newer (or everything after a reload request) and
// restarts the device once everything written has verified. A component that
// fails to write or verify is written once more at once; if it fails again
// the check stops there, without a restart. Clears g_forceUpgrade.
FirmwareCheckResult CheckFirmwareAfterConnect(DeviceLink &xmit, FirmwareCheckMemory &memory,
                                              const WindowInputLock &lock = {});

// "VX360SDH<hw>", the name image packages of a 0x82 device of that hardware carry.
QString ImageDeviceName(quint8 hardware);
