// What LOAD compares: the fields that differ between the device and a file,
// named and shown as the form shows them, for each family; and the record
// that takes the chosen fields from the file.
#include "config/ConfigCompare.h"
#include "config/ConfigFields.h"
#include "link/DeviceFamily.h"
#include "tests/support/TestRecords.h"

#include <QtTest>

namespace {

// "name=value" changes, numbers as they are stored and texts as they are,
// whatever the rules say.
DeviceConfig Changed(DeviceConfig record, quint8 type, const QStringList &changes)
{
    // Each change splits at the first '='. The name is taken from before it and everything after
    // it is the value, so "networkName=" sets an empty text.
    for (const QString &change : changes) {
        // Fields of the other family too (the full layout carries them all).
        const QString name = change.section('=', 0, 0);
        const ConfigField *field = FindConfigField(type, name);
        if (!field)
            field = FindConfigField(kDeviceType82, name);
        Q_ASSERT(field);
        const QString value = change.section('=', 1);
        // Each field says whether it is text or a number and holds a pointer to the member it
        // stands for, so one loop can set any field. A non-numeric value becomes 0 through toInt.
        if (field->IsText())
            record.*field->text = value;
        else
            record.*field->number = value.toInt();
    }
    return record;
}

// Flattens the rows to their one-line summaries so a whole result is compared in one QCOMPARE that
// shows every line.
QStringList Summaries(const QList<ConfigDifference> &rows)
{
    QStringList out;
    for (const ConfigDifference &row : rows)
        out << row.Summary();
    return out;
}

} // namespace

class ConfigCompareTest : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
    void notReadListsEveryField_data();
    void notReadListsEveryField();
    void takeFields();
};

void ConfigCompareTest::differences_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("rows"); // in the layout's order

    // Changes may come in any order, but the rows follow the layout: serviceName is changed first
    // yet shows fifth. Codes appear as the form shows them, for example bandwidth 1 as 7 MHz and
    // attenuation 3 as -3 dB.
    QTest::newRow("0x82, a few fields")
        << 0x82 << QStringList{"serviceName=NEWS", "frequencyKhz=522000", "bandwidth=1",
                               "constellation=1",  "attenuationDb=3",     "aspectRatio=1",
                               "audioBitrate=4"}
        << QStringList{"Frequency: 474000 kHz \u2192 522000 kHz",
                       "Bandwidth: 8 MHz \u2192 7 MHz",
                       "Constellation (DVB-T): QAM64 \u2192 QAM16",
                       "Level Att.: 0 dB \u2192 -3 dB",
                       "Service name: \"SVC\" \u2192 \"NEWS\"",
                       "Audio bit rate: 192 kbit/s \u2192 384 kbit/s",
                       "Pict. Format: 16/9 \u2192 4/3"};
    // The same codes mean other entries on the other family.
    QTest::newRow("0x78, a few fields")
        << 0x78
        << QStringList{"defaultCountry=4", "aspectRatio=1", "frequencyKhz=522000",
                       "videoBitrateKbps=8000"}
        << QStringList{"Frequency: 474000 kHz \u2192 522000 kHz",
                       "Video bit rate: 6000 kbit/s \u2192 8000 kbit/s",
                       "Pict. Format: 4/3 \u2192 16/9", "Def. Country: ENGLISH \u2192 POLSKI"};
    // This is the same code 4 as in the 0x78 row above, but on 0x82 it names another country.
    QTest::newRow("0x82 country") << 0x82 << QStringList{"defaultCountry=4"}
                                  << QStringList{"Def. Country: ENGLISH \u2192 ESPANOL"};
    QTest::newRow("equal") << 0x82 << QStringList{} << QStringList{};
    // A field the compact layout does not carry is no difference on a 0x78.
    QTest::newRow("0x78 ignores 0x82 fields")
        << 0x78 << QStringList{"eventName=Other", "symbolRate=1"} << QStringList{};
    // A code with no entry in the field's list is shown as the bare number with a note.
    QTest::newRow("code outside the list")
        << 0x82 << QStringList{"bandwidth=7"}
        << QStringList{"Bandwidth: 8 MHz \u2192 7 (not in the list)"};
    // Fields with no place on the form still count, labelled as not shown, and they appear in
    // layout order rather than in the order given.
    QTest::newRow("fields the form does not show")
        << 0x82 << QStringList{"opaque30=5", "country=2"}
        << QStringList{"Country (not shown): 1 \u2192 2", "Field 30 (not shown): 0 \u2192 5"};
    // A 100-character text is shown as its first 48 characters followed by an ellipsis.
    QTest::newRow("long text cut")
        << 0x82 << QStringList{"logoName=" + QString(100, 'L')}
        << QStringList{"Logo: \"logo.dg1\" \u2192 \"" + QString(48, 'L') + "...\""};
    // Clearing a text is a difference like any other and shows as two quotes.
    QTest::newRow("names of the network and the service")
        << 0x82 << QStringList{"networkId=7", "serviceId=9", "networkName=", "pmtPid=300"}
        << QStringList{"Network Id.: 1 \u2192 7", "Network name: \"NET\" \u2192 \"\"",
                       "Service Id.: 1 \u2192 9", "PMT PID: 256 \u2192 300"};
}

void ConfigCompareTest::differences()
{
    QFETCH(int, type);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, rows);
    const DeviceConfig device = ValidRecord(quint8(type));
    // The file starts as an exact copy of the device record, so only the listed changes can
    // differ.
    const DeviceConfig file = Changed(device, quint8(type), changes);
    const QList<ConfigDifference> found = CompareForLoad(quint8(type), &device, file);
    QCOMPARE(Summaries(found), rows);
    // Each row must point back at its field, and that field must belong to the compared family,
    // even for codes both families share.
    for (const ConfigDifference &row : found) {
        QVERIFY(row.field);
        QCOMPARE(row.field->family, quint8(type == 0x82 ? kDeviceType82 : kDeviceType78));
    }
}

void ConfigCompareTest::notReadListsEveryField_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("0x82") << 0x82;
    QTest::newRow("0x78") << 0x78;
}

void ConfigCompareTest::notReadListsEveryField()
{
    QFETCH(int, type);
    const DeviceConfig file = ValidRecord(quint8(type));
    // A null device record stands for a device not yet read: every field of the family is listed
    // with its file value, whatever that value is.
    const QList<ConfigDifference> rows = CompareForLoad(quint8(type), nullptr, file);
    QCOMPARE(rows.size(), qsizetype(ConfigFieldsOf(quint8(type)).size()));
    for (const ConfigDifference &row : rows) {
        QCOMPARE(row.deviceText, QString("not read"));
        QCOMPARE(row.fileText, FieldValueText(*row.field, file));
        QVERIFY(!row.label.isEmpty());
    }
    // The first row is the first field of the layout: a text on 0x82 and a numeric byte on 0x78.
    QCOMPARE(rows.first().Summary(), type == 0x82
                                         ? QString("Reference: not read \u2192 \"REF\"")
                                         : QString("Header byte (not shown): not read \u2192 90"));
}

void ConfigCompareTest::takeFields()
{
    const DeviceConfig device = ValidRecord(kDeviceType82);
    const DeviceConfig file =
        Changed(device, kDeviceType82, {"frequencyKhz=522000", "serviceName=NEWS", "pmtPid=300"});
    DeviceConfig expected = device;
    expected.frequencyKhz = 522000;
    expected.serviceName = "NEWS";
    // The unknown name is skipped and the other names still apply.
    QCOMPARE(
        TakeFields(kDeviceType82, device, file, {"frequencyKhz", "serviceName", "noSuchField"}),
        expected);
    QCOMPARE(TakeFields(kDeviceType82, device, file, {}), device);
    // A field the family does not carry is not taken.
    const DeviceConfig compact = ValidRecord(kDeviceType78);
    DeviceConfig other = compact;
    other.eventName = "Other";
    // The file holds another eventName, yet the result equals the untouched compact record.
    QCOMPARE(TakeFields(kDeviceType78, compact, other, {"eventName"}), compact);
}

QTEST_MAIN(ConfigCompareTest)
#include "tst_configcompare.moc"
