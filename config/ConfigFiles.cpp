#include "config/ConfigFiles.h"

#include "config/DeviceConfig.h"
#include "link/DeviceLink.h"

#include <QFile>
#include <QtEndian>

namespace {

bool StartsWithCompactMagic(const QByteArray &bytes)
{
    return bytes.size() >= 4 && qFromLittleEndian<quint32>(bytes.constData()) == kCompactMagic;
}

} // namespace

QString ConfigExtension(quint8 deviceType)
{
    return deviceType == kDeviceType82 ? QStringLiteral(".vx360sd") : QStringLiteral(".vxc");
}

QString ConfigFileFilter(quint8 deviceType)
{
    return QStringLiteral("Config. (*%1)").arg(ConfigExtension(deviceType));
}

QString ConfigFilePath(const QString &chosen, quint8 deviceType)
{
    return WithExtension(chosen, ConfigExtension(deviceType).toUpper());
}

bool IsCompactRecord(const QByteArray &bytes)
{
    if (bytes.size() < kCompactHeaderSize || !StartsWithCompactMagic(bytes))
        return false;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const int length = data[5] | (data[6] << 8);
    return length == bytes.size();
}

ConfigFileRead ReadConfigFile(const QString &path, quint8 deviceType)
{
    using Status = ConfigFileRead::Status;
    ConfigFileRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = Status::CannotOpen;
        return result;
    }
    // One byte more than a record can hold tells a long file from a full one,
    // whatever the file system reports as its size.
    QByteArray bytes = file.read(kConfigRecordCapacity + 1);
    if (bytes.size() > kConfigRecordCapacity) {
        result.status = Status::TooLong;
        return result;
    }
    if (file.error() != QFileDevice::NoError || (file.size() > 0 && bytes.size() < file.size())) {
        result.status = Status::ReadFailed;
        return result;
    }
    if (deviceType == kDeviceType82 && IsCompactRecord(bytes)) {
        result.status = Status::CompactUnder82;
        return result;
    }
    // A full record is never shorter than its fixed fields and the ends of
    // its texts; a shorter file (an empty one, say) would load as zeros and
    // then be written to the device as its default.
    if (deviceType == kDeviceType82 && bytes.size() < kShortestFullRecord) {
        result.status = Status::TooShort;
        return result;
    }
    result.status = deviceType == kDeviceType78 && !StartsWithCompactMagic(bytes)
                        ? Status::NoCompactMagic
                        : Status::Ok;
    bytes.append(QByteArray(kConfigRecordCapacity - bytes.size(), '\0'));
    result.record = bytes;
    return result;
}
