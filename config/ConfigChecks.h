#pragma once

// The settings form's checks, as limits and as one test of a whole record.

#include "config/DeviceConfig.h"

#include <QString>

inline constexpr int kFrequencyMinKhz = 47000;
inline constexpr int kFrequencyMaxKhz = 862000;
inline constexpr int kFrequencyFallbackKhz = 474000;
inline constexpr int kPidMin = 32;
inline constexpr int kPidMax = 8190;
inline constexpr int kVideoBitrateMin = 3000;
inline constexpr int kVideoBitrateMax = 12000;
inline constexpr int kNetworkVersionMax = 31;
inline constexpr int kMaxNameChars = 32;
inline constexpr int kMaxReferenceChars = 53;
inline constexpr int kMaxEventNameChars = 40;
inline constexpr int kMaxEventTextChars = 100;

// The messages of the checks, exactly as the form shows them.
QString RangeMessage(int low, int high);
QString LengthMessage(int maximum);

// The form's checks run over a record, in the form's order: the message of
// the first value they refuse, or an empty text when every value passes. A
// record from a file goes through them before it is shown or written, so a
// damaged file never reaches the device.
QString FirstCheckFailure(const DeviceConfig &record);

// Parses a record of a device family over record: the full layout replaces
// every field; the compact one only those it carries. False, with record as
// it was, for a compact buffer without its mark.
bool ParseRecordOfFamily(quint8 deviceType, const RecordBuffer &buffer, DeviceConfig &record);
