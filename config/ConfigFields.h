#pragma once

// The record's fields by name, for files and the command line: which fields
// each family carries, what each can hold, and the record as bytes with its
// texts kept byte for byte (TextBytes::Raw).

#include "config/DeviceConfig.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

struct ConfigField
{
    const char *name = nullptr;
    qint32 DeviceConfig::*number = nullptr; // a number, or
    QString DeviceConfig::*text = nullptr;  // a text
    qint64 low = 0;                         // numbers: what the layout carries
    qint64 high = 0;
    int maxChars = 0;   // texts: the form's limit, 0 when the form has none
    int listSize = 0;   // numbers picked from one of the form's lists: its length
    int listOffset = 0; // the value of the list's first entry (deliverySystem: 1)
    bool u32 = false;   // stored as an unsigned 32-bit number

    bool IsText() const { return text != nullptr; }
    QString Name() const { return QString::fromLatin1(name); }
};

// Every field the layout of the family carries, in the layout's order.
const std::vector<ConfigField> &ConfigFieldsOf(quint8 deviceType);
const ConfigField *FindConfigField(quint8 deviceType, const QString &name);

// A number as the layout keeps it (the unsigned value of its bytes); a text
// as its raw characters.
QJsonValue FieldJson(const ConfigField &field, const DeviceConfig &record);
// For reading: a number, or a text as the device shows it between quotes.
QString FieldDisplay(const ConfigField &field, const DeviceConfig &record);

// Takes a value for field into record. Returns an empty text, or why the
// value is refused, the field named first ("serviceName: ...").
QString SetFieldFromJson(const ConfigField &field, const QJsonValue &value, DeviceConfig &record);
// The same for a value typed on the command line. Numbers picked from a list
// of the form must be one of its entries.
QString SetFieldFromText(const ConfigField &field, const QString &value, DeviceConfig &record);

// What the form's checks and its record building would change instead of
// refusing: empty, or the refusal (the form's own message where it has one).
QString RecordRefusal(const DeviceConfig &record);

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
