/*
 * Writes a record as a document with fixed top-level names and a config object keyed by field
 * name, and reads one back. Reading checks the document's shape first and refuses any key the
 * family does not carry. It then sets every field onto a copy in layout order and checks the texts
 * together, so record changes only when the whole document is taken.
 */
#include "config/ConfigJson.h"

#include "config/ConfigFields.h"
#include "config/ConfigSchema.h"

#include <QJsonDocument>
#include <QJsonParseError>

QJsonObject ConfigToJson(quint8 deviceType, const DeviceConfig &record, const JsonDevice &device)
{
    QJsonObject config;
    for (const ConfigField &field : ConfigFieldsOf(deviceType))
        config.insert(field.Name(), FieldJson(field, record));
    // The software byte is written in tenths: 23 becomes "2.3".
    QJsonObject where;
    where.insert(QStringLiteral("port"), device.port);
    where.insert(QStringLiteral("software"),
                 QStringLiteral("%1.%2").arg(device.software / 10).arg(device.software % 10));
    where.insert(QStringLiteral("hardware"), int(device.hardware));
    QJsonObject document;
    document.insert(QStringLiteral("$schema"), kConfigSchemaId);
    document.insert(QStringLiteral("format"), kConfigJsonFormat);
    document.insert(QStringLiteral("family"), FamilyName(deviceType));
    document.insert(QStringLiteral("device"), where);
    document.insert(QStringLiteral("config"), config);
    return document;
}

QString ConfigFromJson(const QByteArray &text, quint8 deviceType, DeviceConfig &record)
{
    // Refused before parsing, so an oversized document is never parsed.
    if (text.size() > kMaxConfigJsonBytes)
        return QStringLiteral("the file is too large for a configuration");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("not a JSON object");
    const QJsonObject top = document.object();
    // Any other top-level name is refused rather than ignored, so a misspelt key shows.
    for (auto it = top.begin(); it != top.end(); ++it) {
        static const QStringList kKnown{"$schema", "format", "family", "device", "config"};
        if (!kKnown.contains(it.key()))
            return QStringLiteral("unknown name \"%1\"").arg(it.key());
    }
    // The schema named is only said; a hand-made document may name its copy.
    if (top.contains(QStringLiteral("$schema")) && !top.value(QStringLiteral("$schema")).isString())
        return QStringLiteral("$schema: a text expected");
    const QJsonValue format = top.value(QStringLiteral("format"));
    // Must be the number 1; the text "1" is refused.
    if (!format.isDouble() || format.toDouble() != kConfigJsonFormat)
        return QStringLiteral("format: 1 expected");
    const QJsonValue family = top.value(QStringLiteral("family"));
    if (!family.isString())
        return QStringLiteral("family: \"0x82\" or \"0x78\" expected");
    // Matched in any case: "0X82" lowers to "0x82", the form FamilyName gives.
    if (family.toString().toLower() != FamilyName(deviceType))
        return QStringLiteral("family: a configuration of a %1 device, the device is a %2")
            .arg(family.toString(), FamilyName(deviceType));
    // Optional and only type-checked; its contents are not read.
    if (top.contains(QStringLiteral("device")) && !top.value(QStringLiteral("device")).isObject())
        return QStringLiteral("device: an object expected");
    const QJsonValue configValue = top.value(QStringLiteral("config"));
    if (!configValue.isObject())
        return QStringLiteral("config: an object expected");
    const QJsonObject config = configValue.toObject();

    // Unknown fields are refused before any field is set.
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (!FindConfigField(deviceType, it.key()))
            return QStringLiteral("%1: no such field in a %2 configuration")
                .arg(it.key(), FamilyName(deviceType));
    }
    DeviceConfig candidate = record;
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        // Every field is required; the first one missing in layout order is named.
        if (!config.contains(field.Name()))
            return QStringLiteral("%1: missing").arg(field.Name());
        const QString refusal = SetFieldFromJson(field, config.value(field.Name()), candidate);
        if (!refusal.isEmpty())
            return refusal;
    }
    // Each text was bounded alone by the whole room, so only here is their sum checked.
    const QString texts = TextsFitRefusal(deviceType, candidate);
    if (!texts.isEmpty())
        return texts;
    record = candidate;
    return {};
}
