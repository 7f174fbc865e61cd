/*
 * Moves single fields between a DeviceConfig and its JSON, command-line and display forms, bounded
 * by what the family's layout can store. A JSON document sets each field with SetFieldFromJson,
 * which bounds each text only by the whole record's room; TextsFitRefusal then checks all the
 * texts together. A --set value goes through the field's form rule first and is bounded by the
 * room the record's other texts leave. Where the layout refuses a number that the rule also
 * refuses, the rule's message is given.
 */
#include "config/ConfigFields.h"

#include "link/DeviceLink.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 StoredNumber(const ConfigField &field, const DeviceConfig &record)
{
    const qint32 value = record.*field.number;
    return field.u32 ? qint64(quint32(value)) : qint64(value);
}

QString Named(const ConfigField &field, const QString &message)
{
    return field.Name() + QStringLiteral(": ") + message;
}

// A number the layout cannot hold. The field's rule gives the limits when it
// refuses the number too (-1 for a frequency says 47000 to 862000), so that a
// value is refused alike by every front end; otherwise the layout's.
QString LayoutNumber(const ConfigField &field, qint64 value, const DeviceConfig &record)
{
    if (value >= field.layoutLow && value <= field.layoutHigh)
        return {};
    // Out of the layout's range, the rule is asked first; a field with no rule of its own, or
    // whose rule would accept the value, falls back to the layout's limits.
    const RuleRefusal rule = CheckNumber(field, value, record);
    if (rule.Refused())
        return rule.Text();
    return Named(field, RangeMessage(field.layoutLow, field.layoutHigh));
}

// The same for a text; room: the characters the record has left for it.
QString LayoutText(const ConfigField &field, const QString &value, qint64 room)
{
    for (const QChar c : value) {
        // Each character becomes one byte of the record, so only U+0001 to U+00FF pass: "é" is
        // kept, while "€" (U+20AC) is refused with its code in hex.
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return QStringLiteral("%1: the device cannot store the character U+%2.")
                .arg(field.Name())
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    // Within the room a text is accepted even past the form's maximum; only an overlong one asks
    // the rule.
    if (value.size() <= room)
        return {};
    const RuleRefusal rule = CheckText(field, value);
    if (rule.Refused())
        return rule.Text();
    // The room can be negative when the other texts already overflow; it is then shown as 0.
    return Named(field, LengthMessage(std::max<qint64>(room, 0)));
}

// The characters the family's other texts take in record.
qint64 OtherTexts(const ConfigField &field, const DeviceConfig &record)
{
    qint64 total = 0;
    for (const ConfigField &other : ConfigFieldsOf(field.family)) {
        // The field itself is skipped by its member pointer, so its old text does not count
        // against its new one.
        if (other.IsText() && other.text != field.text)
            total += (record.*other.text).size();
    }
    return total;
}

} // namespace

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
        // One text alone may take the record's whole room; whether they all
        // fit together is asked once every field is in (TextsFitRefusal).
        const QString why = LayoutText(field, value.toString(), TextRoomOf(field.family));
        if (why.isEmpty())
            record.*field.text = value.toString();
        return why;
    }
    const double number = value.toDouble();
    // The bounds first: a number beyond 64 bits cannot even be converted.
    if (!value.isDouble() || !(number >= -1e12 && number <= 1e12) || number != std::trunc(number))
        return QStringLiteral("%1: an integer is expected.").arg(field.Name());
    const QString why = LayoutNumber(field, qint64(number), record);
    // The layout check has bounded the value, so the round through quint32 keeps its bits:
    // 4294967295 is stored as -1 and read back by StoredNumber as 4294967295.
    if (why.isEmpty())
        record.*field.number = qint32(quint32(qint64(number)));
    return why;
}

QString SetFieldFromText(const ConfigField &field, const QString &value, DeviceConfig &record)
{
    if (field.IsText()) {
        const RuleRefusal rule = CheckText(field, value);
        if (rule.Refused())
            return rule.Text();
        // Only the room the other texts leave is offered: with a room of 100 and 90 characters in
        // the others, at most 10 remain.
        const QString why =
            LayoutText(field, value, TextRoomOf(field.family) - OtherTexts(field, record));
        if (why.isEmpty())
            record.*field.text = value;
        return why;
    }
    bool ok = false;
    // Spaces around the number are dropped; an empty, fractional or too-large text makes ok false.
    const qint64 number = value.trimmed().toLongLong(&ok);
    if (!ok)
        return QStringLiteral("%1: Enter an integer.").arg(field.Name());
    // A PID is checked against the other PIDs as they stand in record now, so setting several in
    // one run depends on their order.
    const RuleRefusal rule = CheckNumber(field, number, record);
    if (rule.Refused())
        return rule.Text();
    const QString why = LayoutNumber(field, number, record);
    if (why.isEmpty())
        record.*field.number = qint32(quint32(number));
    return why;
}

QString TextsFitRefusal(quint8 deviceType, const DeviceConfig &record)
{
    const qint64 room = TextRoomOf(deviceType);
    qint64 used = 0;
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        if (!field.IsText())
            continue;
        const qint64 size = (record.*field.text).size();
        // Texts are counted in layout order, and the first one past the room is named with what
        // was left: with a room of 200 and 180 used, a 30-character text gets "no more than 20
        // characters".
        if (used + size > room)
            return Named(field, LengthMessage(room - used));
        used += size;
    }
    return {};
}

QList<FieldChange> ChangedFields(quint8 deviceType, const DeviceConfig &before,
                                 const DeviceConfig &after)
{
    QList<FieldChange> changes;
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        const QJsonValue a = FieldJson(field, before);
        const QJsonValue b = FieldJson(field, after);
        // Compared in their JSON forms, so each change carries the values a document would hold,
        // in layout order.
        if (a != b)
            changes.append({field.Name(), a, b});
    }
    return changes;
}

bool ParseRecordRaw(quint8 deviceType, QByteArrayView bytes, DeviceConfig &record)
{
    const RecordBuffer buffer = RecordBufferFrom(bytes);
    if (deviceType == kDeviceType82) {
        // The full layout's parse is not checked, so a 0x82 record always parses.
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
    // Two lowercase hex digits, zero-padded: 5 gives "0x05".
    return QStringLiteral("0x%1").arg(deviceType, 2, 16, QLatin1Char('0'));
}
