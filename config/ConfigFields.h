#pragma once

// The record's fields by name, for files and the command line: which fields
// each family carries, what each can hold, and the record as bytes with its
// texts kept byte for byte (TextBytes::Raw).

#include "config/ConfigRules.h"
#include "config/DeviceConfig.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

// The fields themselves, with what each layout holds and the form's rule for
// each, are the rule table's: ConfigFieldsOf, FindConfigField (ConfigRules.h).

// A number as the layout keeps it (the unsigned value of its bytes); a text
// as its raw characters.
QJsonValue FieldJson(const ConfigField &field, const DeviceConfig &record);
// For reading: a number, or a text as the device shows it between quotes.
QString FieldDisplay(const ConfigField &field, const DeviceConfig &record);

// Takes a value of a JSON document for field into record, bounded only by
// what the layout holds (the form's rules are the load check's: CheckRecord),
// so that any record read from a device comes back the same through a
// document. A number the layout cannot hold is refused with the field's rule
// when that refuses it too. Returns an empty text, or why the value is
// refused, the field named first ("serviceName: ...").
QString SetFieldFromJson(const ConfigField &field, const QJsonValue &value, DeviceConfig &record);
// The same for a value typed on the command line (--set), which goes through
// the field's rule first: the form's message, the field named.
QString SetFieldFromText(const ConfigField &field, const QString &value, DeviceConfig &record);
// Whether the texts of record fit in one record of the family together:
// empty, or the first text (in the layout's order) past the room left.
QString TextsFitRefusal(quint8 deviceType, const DeviceConfig &record);

struct FieldChange
{
    QString name;
    QJsonValue before;
    QJsonValue after;
};
QList<FieldChange> ChangedFields(quint8 deviceType, const DeviceConfig &before,
                                 const DeviceConfig &after);

// The record in the family's layout, texts byte for byte. False (record
// unchanged) for a compact record without its mark.
bool ParseRecordRaw(quint8 deviceType, QByteArrayView bytes, DeviceConfig &record);
// textsCut, when given, says the texts did not fit the record.
QByteArray RecordBytesRaw(quint8 deviceType, const DeviceConfig &record, bool *textsCut = nullptr);

// "0x82", "0x78".
QString FamilyName(quint8 deviceType);
