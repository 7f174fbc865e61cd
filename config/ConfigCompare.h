#pragma once

// What LOAD shows before it writes a configuration file: the fields whose
// values differ between the device's configuration and the file's, each
// named as the form labels it and shown in the form's words and units (list
// entries by their text, the frequency in kHz, the level in dB), and the
// record that takes the chosen fields from the file and the rest from the
// device.

#include "config/ConfigRules.h"
#include "config/DeviceConfig.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the device's side says when its configuration was not read.
inline const QString kNotReadValue = QStringLiteral("not read");

struct ConfigDifference
{
    const ConfigField *field = nullptr;
    QString label;      // "Frequency"
    QString deviceText; // "474000 kHz"; kNotReadValue when not read
    QString fileText;   // "522000 kHz"

    QString Name() const { return field ? field->Name() : QString(); }
    // "Frequency: 474000 kHz → 522000 kHz": the row as one line, for the
    // dialog's check box and assistive tools.
    QString Summary() const;
};

// The field as the form labels it ("Frequency", "Network Id."); fields the
// form does not show say so ("Field 30 (not shown)").
QString FieldLabel(const ConfigField &field);
// The value as the form shows it: a list entry by its text ("8 MHz",
// "QAM64", "16/9"; a code outside the list by its number), a number with
// its unit ("474000 kHz", "-3 dB"), a text between quotes (a long one cut).
QString FieldValueText(const ConfigField &field, const DeviceConfig &record);

// The fields of the family whose values differ between device and file, in
// the layout's order. device null (not read): every field, the device's side
// kNotReadValue.
QList<ConfigDifference> CompareForLoad(quint8 deviceType, const DeviceConfig *device,
                                       const DeviceConfig &file);

// device with the fields named in names taken from file; other names are
// ignored.
DeviceConfig TakeFields(quint8 deviceType, DeviceConfig device, const DeviceConfig &file,
                        const QStringList &names);
