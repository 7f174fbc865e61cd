#pragma once

// The configuration's device sequences, free of widgets: reading the record,
// writing it, making it the default (with the logo on a 0x82). Each one stops
// at its first failed exchange, sends nothing that depends on it and says
// which step failed.

#include "config/DeviceConfig.h"
#include "link/Exchange.h"

#include <QByteArray>
#include <QString>

class DeviceLink;

// Numbered files of a 0x78 device.
inline constexpr quint16 kCurrentConfigFile = 590;
inline constexpr quint16 kDefaultConfigFile = 595;

// Logo files go to a 0x82 device in blocks of at most this many bytes.
inline constexpr int kUploadBlockSize = 400;

enum class ConfigReadStatus {
    Ok,         // buffer holds the reply
    Failed,     // no reply, or a refusal (outcome says which)
    NotARecord, // a reply, but shorter than any record of the family
};

struct ConfigRead
{
    ConfigReadStatus status = ConfigReadStatus::Failed;
    StepOutcome outcome = StepOutcome::Ok;
    RecordBuffer buffer{}; // cleared, then the reply's payload
    int length = 0;
};

// 0x82: command 0x70. 0x78: open file 590 for reading and read 256 bytes; the
// file stays open, the loader closes it once it took the header. A reply
// shorter than the shortest record of the family is not a record: it is what
// a late answer to an earlier request looks like.
// A record read in full is remembered per device (for the journal: what a
// later write changes, and whether the read after a write gave it back).
ConfigRead ReadConfigRecord(DeviceLink &xmit);

// Closes file 590 of a 0x78 device once its record was taken (the read leaves
// it open); nothing on a 0x82.
SequenceResult CloseConfigFile(DeviceLink &xmit);

// 0x82: command 0x50 with the record (file is not used). 0x78: open the file
// for writing, write, close, apply. Opening truncates the file, so after a
// refused write the file is still closed (the link is up) but nothing is
// applied; after a lost link nothing more is sent.
// Every write goes to the journal with the fields it changed since the last
// read; a write that changed none is not noted.
SequenceResult WriteConfigRecord(DeviceLink &xmit, const QByteArray &record, quint16 file);

// How far making a 0x82 device's default came.
struct MakeDefault82Steps
{
    bool copied = false;   // "cp" was taken: the default is the current configuration
    bool logoSent = false; // the logo went whole (false when none was to go)
};

// What makes the configuration a 0x82 device's default once its record was
// written: cp over the default, mount, the logo (only when logoPath is not
// empty), umount, sync, restart. m_rebootPending is set once the restart was
// taken. A step refused once the card was mounted still lets the card go
// ("umount /mnt"), and nothing after the failed step is sent: no sync, no
// restart. After a lost link or a stop nothing more is sent at all. steps,
// when given, says how far it came.
SequenceResult MakeDefault82(DeviceLink &xmit, const QString &logoPath,
                             MakeDefault82Steps *steps = nullptr);

// Copies a PC file to a 0x82 device by path: create, 400-byte blocks, close.
// Creating truncates the device's file, so the PC file is checked first
// (CheckLogoFile); a file that cannot be read sends nothing at all.
SequenceResult UploadFile(DeviceLink &xmit, const QString &localPath, const QString &devicePath);

// Whether the device can store a text as it is: every character is one of its
// character set's own (no "." in place of another).
bool IsDeviceStorable(const QString &text);

// A logo larger than this is not a logo (the device keeps it on its card).
inline constexpr qint64 kMaxLogoBytes = 16 * 1024 * 1024;

enum class LogoProblem { None, NoName, NotStorable, NotInFolder, Empty, TooLarge };

struct LogoCheck
{
    LogoProblem problem = LogoProblem::NoName;
    QString path; // the file to send, when problem is None
};

// The logo named in the record, as a file of the logos folder: a regular file
// inside the folder (a link leading elsewhere is not), not empty nor huge, with a
// name the device can store.
LogoCheck CheckLogoFile(const QString &logosFolder, const QString &name);
// Why no logo goes to the device, for the status line; empty for None.
QString DescribeLogoProblem(LogoProblem problem, const QString &name);
