/*
 * Gives one route for loading a chosen file onto a record. A .json path goes through
 * ConfigFromJson, and any other path through ReadConfigFile and then ParseRecordRaw. Each refusal
 * becomes a message with the path, and record is replaced only after every check passes.
 */
#include "config/ConfigLoad.h"

#include "config/ConfigFields.h"
#include "config/ConfigFiles.h"
#include "config/ConfigJson.h"

#include <QFile>
#include <QFileInfo>

bool IsConfigJsonPath(const QString &path)
{
    // "x.JSON" counts too.
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

QString ReadConfigurationOver(const QString &path, quint8 deviceType, DeviceConfig &record)
{
    if (IsConfigJsonPath(path)) {
        QFile file(path);
        // A directory or a missing path is refused before opening.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return QStringLiteral("Config. read error: cannot open %1").arg(path);
        if (file.size() > kMaxConfigJsonBytes)
            return QStringLiteral("Config. read error: %1 is too large").arg(path);
        // Bounded even when the file grows while it is read.
        const QByteArray text = file.read(kMaxConfigJsonBytes + 1);
        if (text.size() > kMaxConfigJsonBytes)
            return QStringLiteral("Config. read error: %1 is too large").arg(path);
        DeviceConfig candidate = record;
        const QString why = ConfigFromJson(text, deviceType, candidate);
        if (!why.isEmpty())
            return QStringLiteral("Config. file refused: ") + why;
        record = candidate;
        return {};
    }
    const ConfigFileRead read = ReadConfigFile(path, deviceType);
    switch (read.status) {
    case ConfigFileRead::Status::Ok:
        break;
    case ConfigFileRead::Status::NoCompactMagic:
        // A 0x78 file without its mark is refused here rather than left to the device's loader.
        return QStringLiteral("Configuration Error: %1 is not a 0x78 record").arg(path);
    case ConfigFileRead::Status::CompactUnder82:
        return QStringLiteral("Config. read error: %1 is a 0x78 record, the device is a 0x82")
            .arg(path);
    case ConfigFileRead::Status::TooShort:
        return QStringLiteral("Config. read error: %1 is too short for a record").arg(path);
    case ConfigFileRead::Status::TooLong:
        return QStringLiteral("Config. read error: %1 is too long for a record").arg(path);
    // CannotOpen and ReadFailed both land here.
    default:
        return QStringLiteral("Config. read error: cannot read %1").arg(path);
    }
    DeviceConfig candidate = record;
    // read.record is always full size; the parse refuses only a compact record without its mark,
    // hence the same words as NoCompactMagic.
    if (!ParseRecordRaw(deviceType, read.record, candidate))
        return QStringLiteral("Configuration Error: %1 is not a 0x78 record").arg(path);
    record = candidate;
    return {};
}
