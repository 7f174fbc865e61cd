#pragma once

#include "common/SafeFile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Configuration files on the PC: names, folder, reading with
// bounds, and saving that never loses the file being replaced.

// A configuration record is never longer than this; longer files are refused.
inline constexpr int kConfigRecordCapacity = 4096;

// ".vxc" for the 0x78 family, ".vx360sd" for the 0x82 family.
QString ConfigExtension(quint8 deviceType);
// The one filter of the configuration dialogs, e.g. "Config. (*.vxc)".
QString ConfigFileFilter(quint8 deviceType);

// Configuration files get their extension in capitals (abc -> abc.VXC).
QString ConfigFilePath(const QString &chosen, quint8 deviceType);

struct ConfigFileRead
{
    enum class Status {
        Ok,
        CannotOpen,
        TooLong,        // more than a record can hold
        ReadFailed,     // opened, but not read in full
        CompactUnder82, // a 0x78 record offered to a 0x82 device
        TooShort,       // under a 0x82 device: shorter than any full record
        NoCompactMagic, // a 0x78 device's loader will refuse it
    };
    Status status = Status::CannotOpen;
    // Ok and NoCompactMagic: the file's bytes followed by zeros, always
    // kConfigRecordCapacity bytes.
    QByteArray record;
};

// Reads a configuration file for a device of deviceType.
ConfigFileRead ReadConfigFile(const QString &path, quint8 deviceType);

// True when bytes are plainly a compact (0x78) record: its magic first and
// its length field equal to the number of bytes.
bool IsCompactRecord(const QByteArray &bytes);
