/*
 * Builds what LOAD's comparison dialog shows and the record it then writes. CompareForLoad walks
 * the family's fields in layout order and skips those equal on both sides. Each remaining field
 * becomes a row pairing FieldLabel's name with FieldValueText on each side. TakeFields then copies
 * the fields the user ticked, by name, from the file's record onto a copy of the device's. Labels
 * come from one static table keyed by field name, and list values from the meanings the rule table
 * gave each field.
 */
#include "config/ConfigCompare.h"

#include <QHash>

namespace {

// The form's labels, spelled out where the form relies on the group around
// them ("Id. :" under Network and under Service).
const QHash<QString, QString> &Labels()
{
    // Built once on first use; a field missing here is labelled by FieldLabel's fallbacks.
    static const QHash<QString, QString> labels{
        {"reference", "Reference"},
        {"defaultCountry", "Def. Country"},
        {"country", "Country (not shown)"},
        {"deliverySystem", "Delivery system"},
        {"frequencyKhz", "Frequency"},
        {"bandwidth", "Bandwidth"},
        {"transmissionMode", "Mode"},
        {"constellation", "Constellation (DVB-T)"},
        {"codeRate", "F.E.C."},
        {"guardInterval", "Guard Int."},
        {"attenuationDb", "Level Att."},
        {"cableConstellation", "Constellation (DVB-C)"},
        {"symbolRate", "Symbol rate"},
        {"networkVersion", "Network version"},
        {"networkId", "Network Id."},
        {"originalNetworkId", "Original Id."},
        {"networkName", "Network name"},
        {"transportStreamId", "TS Id."},
        {"serviceId", "Service Id."},
        {"lcnFlavour", "LCN flavour"},
        {"logicalChannelNumber", "L.C.N."},
        {"serviceName", "Service name"},
        {"pmtPid", "PMT PID"},
        {"videoPid", "Video PID"},
        {"audioPid", "Audio PID"},
        {"videoBitrateKbps", "Video bit rate"},
        {"audioBitrate", "Audio bit rate"},
        {"videoStandard", "Standard"},
        {"logoName", "Logo"},
        {"eventName", "E.I.T. name"},
        {"eventText", "E.I.T. text"},
        {"audioCoding", "Audio coding"},
        {"videoCoding", "Video coding"},
        {"aspectRatio", "Pict. Format"},
        {"brightness", "Light"},
        {"contrast", "Contrast"},
        {"saturation", "Saturation"},
        {"headerByte", "Header byte (not shown)"},
    };
    return labels;
}

// Texts longer than this are cut in the dialog: a logo name may fill most of
// a record.
constexpr int kMaxShownChars = 48;

// Fields wider than 31 bits are held in a qint32, so their bits are read back as unsigned: a
// stored -1 shows as 4294967295.
qint64 Stored(const ConfigField &field, const DeviceConfig &record)
{
    const qint32 value = record.*field.number;
    return field.u32 ? qint64(quint32(value)) : qint64(value);
}

// Numbers are compared as stored bits and texts as exact strings, so any difference in case or
// trailing characters makes a row.
bool SameValue(const ConfigField &field, const DeviceConfig &a, const DeviceConfig &b)
{
    return field.IsText() ? a.*field.text == b.*field.text : a.*field.number == b.*field.number;
}

} // namespace

QString ConfigDifference::Summary() const
{
    return label + QStringLiteral(": ") + deviceText + QStringLiteral(" \u2192 ") + fileText;
}

QString FieldLabel(const ConfigField &field)
{
    const QString name = field.Name();
    const auto found = Labels().constFind(name);
    if (found != Labels().constEnd())
        return found.value();
    // Fields the program does not interpret keep their layout number: "opaque30" becomes "Field 30
    // (not shown)".
    if (name.startsWith(QLatin1String("opaque")))
        return QStringLiteral("Field %1 (not shown)").arg(name.mid(6));
    return name;
}

QString FieldValueText(const ConfigField &field, const DeviceConfig &record)
{
    if (field.IsText()) {
        const QString &text = record.*field.text;
        // A 50-character text shows its first 48 characters followed by "...".
        QString shown = text.left(kMaxShownChars);
        if (text.size() > kMaxShownChars)
            shown += QStringLiteral("...");
        return QLatin1Char('"') + shown + QLatin1Char('"');
    }
    const qint64 value = Stored(field, record);
    if (field.kind == RuleKind::List) {
        // The code indexes the list from its first code: deliverySystem starts at 1, so code 2
        // shows meanings[1], "DVB-C"; a code outside low..high shows its number instead.
        if (value >= field.low && value <= field.high)
            return field.meanings.value(int(value - field.low));
        return QStringLiteral("%1 (not in the list)").arg(value);
    }
    // The form shows the level as the attenuation below full level.
    if (field.Name() == QLatin1String("attenuationDb"))
        return (value == 0 ? QStringLiteral("0") : QStringLiteral("-%1").arg(value)) +
               QStringLiteral(" dB");
    if (!field.unit.isEmpty())
        return QStringLiteral("%1 %2").arg(value).arg(field.unit);
    return QString::number(value);
}

QList<ConfigDifference> CompareForLoad(quint8 deviceType, const DeviceConfig *device,
                                       const DeviceConfig &file)
{
    QList<ConfigDifference> rows;
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        // With no device record nothing is compared, so every field of the family gets a row.
        if (device && SameValue(field, *device, file))
            continue;
        // The field pointer points into the family's static table, so a row's field stays valid
        // for the program's run.
        rows.append({&field, FieldLabel(field),
                     device ? FieldValueText(field, *device) : kNotReadValue,
                     FieldValueText(field, file)});
    }
    return rows;
}

// device arrives by value, so the caller's record is untouched and the merged copy is returned;
// names the family does not carry are skipped.
DeviceConfig TakeFields(quint8 deviceType, DeviceConfig device, const DeviceConfig &file,
                        const QStringList &names)
{
    for (const QString &name : names) {
        const ConfigField *field = FindConfigField(deviceType, name);
        if (!field)
            continue;
        if (field->IsText())
            device.*field->text = file.*field->text;
        else
            device.*field->number = file.*field->number;
    }
    return device;
}
