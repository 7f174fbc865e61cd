#pragma once

// Every configuration field of each family in one table: what the family's
// layout can hold, the rule the settings form applies to it (a range, a list
// of codes, a text length, a PID), its unit and a short description.
//
// Every front end checks through this table: the form's reading of its
// controls, the window's LOAD, --set, and --load of a binary or a JSON file.
// A value is so taken or refused alike everywhere, with the form's message;
// the command line and the file loads name the field before it.
//
// Two kinds of bounds are kept apart. What the layout holds (a byte holds 0
// to 255) bounds what the readers of files take, so that any record read from
// a device goes through a file and comes back the same. The rules are the
// form's: a record is checked against them before it is shown from a file or
// written to a device.

#include "config/DeviceConfig.h"

#include <QString>
#include <QStringList>
#include <vector>

// The form's limits. The rule table is built from these; the names are here
// for the form's own set-up (its edits' length limits, the replacements it
// makes when it builds a record after a warning).
inline constexpr int kFrequencyMinKhz = 47000;
inline constexpr int kFrequencyMaxKhz = 862000;
inline constexpr int kPidMin = 32;
inline constexpr int kPidMax = 8190;
inline constexpr int kVideoBitrateMin = 3000;
inline constexpr int kVideoBitrateMax = 12000;
inline constexpr int kNetworkVersionMax = 31;
inline constexpr int kMaxNameChars = 32;
inline constexpr int kMaxReferenceChars = 53;
inline constexpr int kMaxEventNameChars = 40;
inline constexpr int kMaxEventTextChars = 100;
// What the form puts in place of a frequency it refused (not a limit).
inline constexpr int kFrequencyFallbackKhz = 474000;

enum class RuleKind {
    Layout, // the form sets no limit: whatever the layout holds
    Range,  // a whole number from low to high
    List,   // one of the codes of the family's list, low to high
    Pid,    // low to high, and unlike the other two PIDs
    Length, // a text of at most maxChars characters
};

struct ConfigField
{
    const char *name = nullptr;
    quint8 family = 0;                      // kDeviceType82 or kDeviceType78
    qint32 DeviceConfig::*number = nullptr; // a number, or
    QString DeviceConfig::*text = nullptr;  // a text

    // What the family's layout holds. Numbers: layoutLow to layoutHigh, u32
    // when stored as an unsigned 32-bit number. Texts: characters U+0001 to
    // U+00FF, as many as the record's room for texts leaves (TextRoomOf).
    qint64 layoutLow = 0;
    qint64 layoutHigh = 0;
    bool u32 = false;

    // The form's rule.
    RuleKind kind = RuleKind::Layout;
    qint64 low = 0; // Range, Pid, List: the first and the last value taken
    qint64 high = 0;
    int maxChars = 0;     // Length
    QStringList meanings; // List: what the code low + i means on this family
    // Place among the form's checks (the order it reads its controls in);
    // -1 when the form does not check the field (it picks it from a list,
    // or shows no control for it).
    int formStep = -1;

    QString unit; // "kHz", "dB", "kbit/s"; empty for codes, counts and texts
    QString description;

    bool IsText() const { return text != nullptr; }
    QString Name() const { return QString::fromLatin1(name); }
};

// Every field the layout of the family carries, in the layout's order. Any
// type but 0x82 is a compact (0x78) record.
const std::vector<ConfigField> &ConfigFieldsOf(quint8 deviceType);
const ConfigField *FindConfigField(quint8 deviceType, const QString &name);
// The characters all texts of one record of the family can hold together.
int TextRoomOf(quint8 deviceType);

// The messages of the rules, exactly as the form shows them.
QString RangeMessage(qint64 low, qint64 high);
QString LengthMessage(qint64 maximum);

struct RuleRefusal
{
    const ConfigField *field = nullptr; // null: taken
    QString message;                    // the form's text, without the field

    bool Refused() const { return field != nullptr; }
    QString Name() const { return field ? field->Name() : QString(); }
    // "frequencyKhz: Enter an integer between 47000 and 862000.", as the
    // command line and the file loads say it; empty when taken.
    QString Text() const;
};

// One value for field against its rule, the other fields in record. A PID
// must differ from the other two PIDs of record.
RuleRefusal CheckNumber(const ConfigField &field, qint64 value, const DeviceConfig &record);
RuleRefusal CheckText(const ConfigField &field, const QString &value);
// The value field has in record.
RuleRefusal CheckField(const ConfigField &field, const DeviceConfig &record);

enum class RuleScope {
    Form,  // the checks the form makes when it reads its controls
    Whole, // every rule: the form's checks, then the lists
};

// The record against the family's rules, in the form's order, the lists
// after it in the layout's order; the first refusal. Three equal PIDs are
// checked once all three PIDs have passed their ranges, and the refusal names
// the later PID of the first equal pair.
RuleRefusal CheckRecord(quint8 deviceType, const DeviceConfig &record,
                        RuleScope scope = RuleScope::Whole);
