#include "config/ConfigChecks.h"

#include "link/DeviceLink.h"

QString RangeMessage(int low, int high)
{
    return QStringLiteral("Enter an integer between %1 and %2.").arg(low).arg(high);
}

QString LengthMessage(int maximum)
{
    return QStringLiteral("Enter no more than %1 characters.").arg(maximum);
}

QString FirstCheckFailure(const DeviceConfig &r)
{
    struct Range
    {
        qint64 value;
        int low;
        int high;
    };
    // The level is checked as the form shows it: 29 minus the attenuation.
    const Range ranges[] = {
        {r.frequencyKhz, kFrequencyMinKhz, kFrequencyMaxKhz},
        {r.transportStreamId, 0, 65535},
        {r.networkVersion, 0, kNetworkVersionMax},
        {qint64(kMaxAttenuationDb) - r.attenuationDb, 0, kMaxAttenuationDb},
        {r.originalNetworkId, 0, 65535},
        {r.networkId, 0, 65535},
        {r.serviceId, 0, 65535},
        {r.logicalChannelNumber, 0, 65535},
        {r.pmtPid, kPidMin, kPidMax},
        {r.videoPid, 0, kPidMax},
        {r.videoBitrateKbps, kVideoBitrateMin, kVideoBitrateMax},
        {r.audioPid, kPidMin, kPidMax},
    };
    for (const Range &range : ranges) {
        if (range.value < range.low || range.value > range.high)
            return RangeMessage(range.low, range.high);
    }
    struct Length
    {
        const QString &text;
        int maximum;
    };
    const Length lengths[] = {{r.networkName, kMaxNameChars},
                              {r.serviceName, kMaxNameChars},
                              {r.reference, kMaxReferenceChars},
                              {r.eventName, kMaxEventNameChars},
                              {r.eventText, kMaxEventTextChars}};
    for (const Length &length : lengths) {
        if (length.text.size() > length.maximum)
            return LengthMessage(length.maximum);
    }
    return {};
}

bool ParseRecordOfFamily(quint8 deviceType, const RecordBuffer &buffer, DeviceConfig &record)
{
    if (deviceType == kDeviceType82) {
        ParseFullLayout(buffer, record);
        return true;
    }
    return ParseCompactLayout(buffer, record) != ParseStatus::WrongMagic;
}
