#include "config/ConfigFields.h"

#include "config/ConfigChecks.h"
#include "link/DeviceLink.h"

#include <climits>
#include <cmath>
#include <limits>

namespace {

using C = DeviceConfig;

ConfigField Num(const char *name, qint32 C::*member, qint64 high, int listSize = 0,
                int listOffset = 0)
{
    ConfigField f;
    f.name = name;
    f.number = member;
    f.high = high;
    f.listSize = listSize;
    f.listOffset = listOffset;
    f.u32 = high > std::numeric_limits<qint32>::max();
    return f;
}

ConfigField Txt(const char *name, QString C::*member, int maxChars = 0)
{
    ConfigField f;
    f.name = name;
    f.text = member;
    f.maxChars = maxChars;
    return f;
}

constexpr qint64 U8 = 0xFF;
constexpr qint64 U16 = 0xFFFF;
constexpr qint64 U32 = 0xFFFFFFFFLL;

std::vector<ConfigField> FullFields()
{
    return {
        Txt("reference", &C::reference, kMaxReferenceChars),
        Num("defaultCountry", &C::defaultCountry, U8, 6),
        Num("country", &C::country, U8),
        Num("deliverySystem", &C::deliverySystem, U8, 2, 1),
        Num("frequencyKhz", &C::frequencyKhz, U32),
        Num("bandwidth", &C::bandwidth, U8, 3),
        Num("transmissionMode", &C::transmissionMode, U8, 2),
        Num("constellation", &C::constellation, U8, 3),
        Num("codeRate", &C::codeRate, U8, 5),
        Num("guardInterval", &C::guardInterval, U8, 4),
        Num("attenuationDb", &C::attenuationDb, U8),
        Num("cableConstellation", &C::cableConstellation, U8, 5),
        Num("symbolRate", &C::symbolRate, U16),
        Num("networkVersion", &C::networkVersion, U8),
        Num("networkId", &C::networkId, U16),
        Num("originalNetworkId", &C::originalNetworkId, U16),
        Txt("networkName", &C::networkName, kMaxNameChars),
        Num("transportStreamId", &C::transportStreamId, U16),
        Num("opaque19", &C::opaque19, U8),
        Num("serviceId", &C::serviceId, U16),
        Num("lcnFlavour", &C::lcnFlavour, U8, 3),
        Num("logicalChannelNumber", &C::logicalChannelNumber, U16),
        Num("opaque23", &C::opaque23, U16),
        Txt("serviceName", &C::serviceName, kMaxNameChars),
        Num("pmtPid", &C::pmtPid, U16),
        Num("videoPid", &C::videoPid, U16),
        Num("audioPid", &C::audioPid, U16),
        Num("videoBitrateKbps", &C::videoBitrateKbps, U16),
        Num("audioBitrate", &C::audioBitrate, U8, 5),
        Num("opaque30", &C::opaque30, U8),
        Num("opaque31", &C::opaque31, U8),
        Num("videoStandard", &C::videoStandard, U8, 2),
        Num("opaque33", &C::opaque33, U8),
        Num("opaque34", &C::opaque34, U8),
        Num("opaque35", &C::opaque35, U8),
        Num("opaque36", &C::opaque36, U8),
        Txt("opaque37", &C::opaque37),
        Num("opaque38", &C::opaque38, U16),
        Num("opaque39", &C::opaque39, U8),
        Num("opaque40", &C::opaque40, U8),
        Num("opaque41", &C::opaque41, U8),
        Txt("logoName", &C::logoName),
        Num("opaque43", &C::opaque43, U8),
        Num("opaque44", &C::opaque44, U8),
        Num("opaque45", &C::opaque45, U8),
        Num("opaque46", &C::opaque46, U8),
        Num("opaque47", &C::opaque47, U8),
        Num("opaque48", &C::opaque48, U8),
        Num("opaque49", &C::opaque49, U8),
        Txt("opaque50", &C::opaque50),
        Txt("opaque51", &C::opaque51),
        Txt("opaque52", &C::opaque52),
        Num("opaque53", &C::opaque53, U8),
        Num("opaque54", &C::opaque54, U8),
        Num("opaque55", &C::opaque55, U8),
        Txt("eventName", &C::eventName, kMaxEventNameChars),
        Txt("eventText", &C::eventText, kMaxEventTextChars),
        Num("audioCoding", &C::audioCoding, U8, 2),
        Num("videoCoding", &C::videoCoding, U8, 3),
        Num("opaque60", &C::opaque60, U8),
        Num("opaque61", &C::opaque61, U8),
        Num("aspectRatio", &C::aspectRatio, U8, 2),
        Num("brightness", &C::brightness, U8),
        Num("contrast", &C::contrast, U8),
        Num("saturation", &C::saturation, U8),
    };
}

// The compact layout's fields, in its order; the header byte first.
std::vector<ConfigField> CompactFields()
{
    return {
        Num("headerByte", &C::headerByte, U8),
        Txt("reference", &C::reference, kMaxReferenceChars),
        Num("transportStreamId", &C::transportStreamId, U16),
        Num("serviceId", &C::serviceId, U16),
        Num("networkVersion", &C::networkVersion, kNetworkVersionMax),
        Num("opaque19", &C::opaque19, U8),
        Num("country", &C::country, U8),
        // Kept as kHz / 125 in 16 bits.
        Num("frequencyKhz", &C::frequencyKhz, U16 * 125),
        Num("bandwidth", &C::bandwidth, U8, 3),
        Num("transmissionMode", &C::transmissionMode, U8, 2),
        Num("constellation", &C::constellation, U8, 3),
        Num("codeRate", &C::codeRate, U8, 5),
        Num("guardInterval", &C::guardInterval, U8, 4),
        Num("attenuationDb", &C::attenuationDb, kMaxAttenuationDb),
        Num("pmtPid", &C::pmtPid, U16),
        Num("videoPid", &C::videoPid, U16),
        Num("audioPid", &C::audioPid, U16),
        Num("videoBitrateKbps", &C::videoBitrateKbps, U16),
        Num("audioBitrate", &C::audioBitrate, U8, 5),
        Num("logicalChannelNumber", &C::logicalChannelNumber, U16),
        Num("originalNetworkId", &C::originalNetworkId, U16),
        Txt("serviceName", &C::serviceName, kMaxNameChars),
        Txt("networkName", &C::networkName, kMaxNameChars),
        Num("videoStandard", &C::videoStandard, U8, 2),
        Num("aspectRatio", &C::aspectRatio, U8 - 1, 2),
        Num("brightness", &C::brightness, U8),
        Num("contrast", &C::contrast, U8),
        Num("saturation", &C::saturation, U8),
        Num("networkId", &C::networkId, U16),
        Num("defaultCountry", &C::defaultCountry, U8, 6),
        Num("lcnFlavour", &C::lcnFlavour, U8, 2),
    };
}

qint64 StoredNumber(const ConfigField &field, const DeviceConfig &record)
{
    const qint32 value = record.*field.number;
    return field.u32 ? qint64(quint32(value)) : qint64(value);
}

QString SetNumber(const ConfigField &field, qint64 value, DeviceConfig &record)
{
    if (value < field.low || value > field.high)
        return QStringLiteral("%1: %2").arg(
            field.Name(), RangeMessage(int(field.low), int(std::min<qint64>(field.high, INT_MAX))));
    record.*field.number = qint32(quint32(value));
    return {};
}

QString SetText(const ConfigField &field, const QString &value, DeviceConfig &record)
{
    for (const QChar c : value) {
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return QStringLiteral("%1: the device cannot store the character U+%2.")
                .arg(field.Name())
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    if (field.maxChars > 0 && value.size() > field.maxChars)
        return QStringLiteral("%1: %2").arg(field.Name(), LengthMessage(field.maxChars));
    if (value.size() >= kRecordBufferSize)
        return QStringLiteral("%1: %2").arg(field.Name(), LengthMessage(kRecordBufferSize - 1));
    record.*field.text = value;
    return {};
}

} // namespace

const std::vector<ConfigField> &ConfigFieldsOf(quint8 deviceType)
{
    static const std::vector<ConfigField> full = FullFields();
    static const std::vector<ConfigField> compact = CompactFields();
    return deviceType == kDeviceType82 ? full : compact;
}

const ConfigField *FindConfigField(quint8 deviceType, const QString &name)
{
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        if (name == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

QJsonValue FieldJson(const ConfigField &field, const DeviceConfig &record)
{
    if (field.IsText())
        return record.*field.text;
    return double(StoredNumber(field, record));
}

QString FieldDisplay(const ConfigField &field, const DeviceConfig &record)
{
    if (field.IsText())
        return QLatin1Char('"') + ShownText(record.*field.text) + QLatin1Char('"');
    return QString::number(StoredNumber(field, record));
}

QString SetFieldFromJson(const ConfigField &field, const QJsonValue &value, DeviceConfig &record)
{
    if (field.IsText()) {
        if (!value.isString())
            return QStringLiteral("%1: a text is expected.").arg(field.Name());
        return SetText(field, value.toString(), record);
    }
    const double number = value.toDouble();
    // The bounds first: a number beyond 64 bits cannot even be converted.
    if (!value.isDouble() || !(number >= -1e12 && number <= 1e12) || number != std::trunc(number))
        return QStringLiteral("%1: an integer is expected.").arg(field.Name());
    return SetNumber(field, qint64(number), record);
}

QString SetFieldFromText(const ConfigField &field, const QString &value, DeviceConfig &record)
{
    if (field.IsText())
        return SetText(field, value, record);
    bool ok = false;
    const qint64 number = value.trimmed().toLongLong(&ok);
    if (!ok)
        return QStringLiteral("%1: Enter an integer.").arg(field.Name());
    if (field.listSize > 0 &&
        (number < field.listOffset || number >= field.listOffset + field.listSize))
        return QStringLiteral("%1: %2").arg(
            field.Name(), RangeMessage(field.listOffset, field.listOffset + field.listSize - 1));
    return SetNumber(field, number, record);
}

QString RecordRefusal(const DeviceConfig &r)
{
    const QString failure = FirstCheckFailure(r);
    if (!failure.isEmpty())
        return failure;
    // The form replaces these when it builds the record; here they are refused.
    for (const qint32 pid : {r.pmtPid, r.videoPid, r.audioPid}) {
        if (pid < kPidMin || pid > kPidMax)
            return RangeMessage(kPidMin, kPidMax);
    }
    if (r.pmtPid == r.videoPid || r.pmtPid == r.audioPid || r.videoPid == r.audioPid)
        return QStringLiteral("The PMT, video and audio PIDs must differ.");
    return {};
}

QList<FieldChange> ChangedFields(quint8 deviceType, const DeviceConfig &before,
                                 const DeviceConfig &after)
{
    QList<FieldChange> changes;
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        const QJsonValue a = FieldJson(field, before);
        const QJsonValue b = FieldJson(field, after);
        if (a != b)
            changes.append({field.Name(), a, b});
    }
    return changes;
}

bool ParseRecordRaw(quint8 deviceType, QByteArrayView bytes, DeviceConfig &record)
{
    const RecordBuffer buffer = RecordBufferFrom(bytes);
    if (deviceType == kDeviceType82) {
        ParseFullLayout(buffer, record, TextBytes::Raw);
        return true;
    }
    return ParseCompactLayout(buffer, record, TextBytes::Raw) != ParseStatus::WrongMagic;
}

QByteArray RecordBytesRaw(quint8 deviceType, const DeviceConfig &record, bool *textsCut)
{
    RecordBuffer buffer{};
    const quint16 n = deviceType == kDeviceType82
                          ? WriteFullLayout(record, buffer, textsCut, TextBytes::Raw)
                          : WriteCompactLayout(record, buffer, textsCut, TextBytes::Raw);
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
}

QString FamilyName(quint8 deviceType)
{
    return QStringLiteral("0x%1").arg(deviceType, 2, 16, QLatin1Char('0'));
}
