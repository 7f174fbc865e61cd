#pragma once

#include <QString>
#include <QtGlobal>

// Which device a link found: the same port, family and versions make the same
// device. Work that could not be finished waits for that device.
struct DeviceIdentity
{
    QString port;
    quint8 type = 0;     // kDeviceType82 or kDeviceType78; 0 before a device was found
    quint8 software = 0; // tenths: 23 is 2.3
    quint8 hardware = 0;

    friend bool operator==(const DeviceIdentity &, const DeviceIdentity &) = default;
    bool Found() const { return type != 0; }
};

// "2.3" for 23.
inline QString VersionText(int tenths)
{
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}
