#pragma once

// The configuration as a JSON document, the form --read --json prints,
// --save x.json writes and --load x.json reads (docs/config-json.md):
//   {"format": 1, "family": "0x82",
//    "device": {"port": ..., "software": "2.3", "hardware": 1},
//    "config": {"reference": ..., "frequencyKhz": 474000, ...}}
// Texts hold one character per byte of the record (U+0001 to U+00FF), so a
// record goes through the document byte for byte.

#include "config/DeviceConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

inline constexpr int kConfigJsonFormat = 1;
// Largest document read: a record's worth of texts, escaped, with room.
inline constexpr qint64 kMaxConfigJsonBytes = 1024 * 1024;

struct JsonDevice
{
    QString port;
    quint8 software = 0;
    quint8 hardware = 0;
};

QJsonObject ConfigToJson(quint8 deviceType, const DeviceConfig &record, const JsonDevice &device);

// Reads a document for a device of deviceType over record (every field of the
// family must be there). Values are bounded by what the family's layout holds
// (the numbers its bytes carry, texts that fit in one record together), not
// by the form's rules: any record read from a device comes back the same
// through a document, and --load checks it against the rules afterwards
// (CheckRecord). Returns an empty text, or why it is refused, the field
// named; record is then unchanged.
QString ConfigFromJson(const QByteArray &text, quint8 deviceType, DeviceConfig &record);
