/*
 * Picks the parser by family: the full layout always succeeds, while the compact one fails only on
 * a wrong mark.
 */
#include "config/ConfigChecks.h"

#include "link/DeviceLink.h"

bool ParseRecordOfFamily(quint8 deviceType, const RecordBuffer &buffer, DeviceConfig &record)
{
    if (deviceType == kDeviceType82) {
        ParseFullLayout(buffer, record);
        return true;
    }
    return ParseCompactLayout(buffer, record) != ParseStatus::WrongMagic;
}
