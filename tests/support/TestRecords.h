#pragma once

// Configuration records shared by the tests.

#include "config/DeviceConfig.h"
#include "link/DeviceFamily.h"

#include <QByteArray>

// A record every rule and the form take, for a device of the family.
inline DeviceConfig ValidRecord(quint8 type = kDeviceType82)
{
    DeviceConfig r;
    r.reference = "REF";
    r.defaultCountry = 1;
    r.country = 1;
    r.deliverySystem = 1;
    r.frequencyKhz = 474000;
    r.bandwidth = 2;
    r.transmissionMode = 1;
    r.constellation = 2;
    r.codeRate = 1;
    r.networkVersion = 1;
    r.networkId = 1;
    r.originalNetworkId = 8442;
    r.networkName = "NET";
    r.transportStreamId = 1;
    r.serviceId = 1;
    r.logicalChannelNumber = 1;
    r.serviceName = "SVC";
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 6000;
    r.audioBitrate = 1;
    r.brightness = 128;
    r.contrast = 128;
    r.saturation = 128;
    if (type == kDeviceType82) {
        r.cableConstellation = 2;
        r.symbolRate = 6900;
        r.logoName = "logo.dg1";
        r.eventName = "News";
        r.eventText = "Evening news";
    } else {
        r.headerByte = 0x5A;
    }
    return r;
}

// The record in the family's layout, the rest of the buffer zeros.
inline RecordBuffer RecordBytes(const DeviceConfig &record, quint8 type)
{
    RecordBuffer buffer{};
    if (type == kDeviceType82)
        WriteFullLayout(record, buffer);
    else
        WriteCompactLayout(record, buffer);
    return buffer;
}
