// One rule table for every configuration field, used by every front end: a
// value of a field is taken or refused alike by the form reading its
// controls, the window's LOAD of a configuration file, --set, and --load of a
// JSON document or of a binary file, with the same message; all but the form
// (which shows the message alone in its warning box) name the field. And the
// JSON form bounds values by what the layout holds only, so that a record
// read, saved as JSON and loaded again is the same record, also one the
// rules refuse.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "config/ConfigFields.h"
#include "config/ConfigFiles.h"
#include "config/ConfigJson.h"
#include "config/ConfigRules.h"
#include "link/DeviceLink.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/TestRecords.h"
#include "ui/SettingsForm.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Any family string other than exactly "0x82" gives kDeviceType78, so a misspelt family in a data
// row silently tests the 0x78 tables.
quint8 TypeOf(const QString &family)
{
    return family == QLatin1String("0x82") ? kDeviceType82 : kDeviceType78;
}

// The record with field set to value, as it is held in memory.
DeviceConfig WithValue(const ConfigField &field, const QString &value, DeviceConfig r)
{
    // Text fields take the string unchanged. Numbers pass through toLongLong and are then cut to
    // 32 bits before being read back as signed: "4294967295" becomes -1, "4294967296" becomes 0,
    // and text that is not a number becomes 0. Rows beyond 32 bits therefore reach the record as a
    // different in-memory number.
    if (field.IsText())
        r.*field.text = value;
    else
        r.*field.number = qint32(quint32(value.toLongLong()));
    return r;
}

// An empty message stays empty, so a taken value compares equal to the empty text that CheckRecord
// and the readers give when nothing is refused.
QString Named(const QString &field, const QString &message)
{
    return message.isEmpty() ? QString() : field + QStringLiteral(": ") + message;
}

// The controls the form shows a field in.
const QHash<QString, QString> &Controls()
{
    // Field name to the object name of its control in SettingsForm. A field missing here, such as
    // opaque19, logoName or headerByte, has no control, so EnterInForm refuses it and the form
    // part of everyFrontEndTakesOrRefusesAlike is skipped for that field.
    static const QHash<QString, QString> controls{
        {"frequencyKhz", "frequencyEdit"},
        {"transportStreamId", "tsIdEdit"},
        {"networkVersion", "networkVersionEdit"},
        {"originalNetworkId", "originalNetworkIdEdit"},
        {"networkId", "networkIdEdit"},
        {"serviceId", "serviceIdEdit"},
        {"logicalChannelNumber", "lcnEdit"},
        {"pmtPid", "pmtPidEdit"},
        {"videoPid", "videoPidEdit"},
        {"videoBitrateKbps", "videoBitrateEdit"},
        {"audioPid", "audioPidEdit"},
        {"networkName", "networkNameEdit"},
        {"serviceName", "serviceNameEdit"},
        {"reference", "referenceEdit"},
        {"eventName", "eventNameEdit"},
        {"eventText", "eventTextEdit"},
        {"attenuationDb", "levelSlider"},
        {"brightness", "brightnessSlider"},
        {"contrast", "contrastSlider"},
        {"saturation", "saturationSlider"},
        {"defaultCountry", "countryList"},
        {"deliverySystem", "deliveryList"},
        {"bandwidth", "bandwidthList"},
        {"transmissionMode", "modeList"},
        {"constellation", "constellationList"},
        {"codeRate", "codeRateList"},
        {"guardInterval", "guardList"},
        {"cableConstellation", "cableConstellationList"},
        {"lcnFlavour", "lcnFlavourList"},
        {"audioBitrate", "audioBitrateList"},
        {"videoStandard", "standardList"},
        {"audioCoding", "audioCodingList"},
        {"videoCoding", "videoCodingList"},
        {"aspectRatio", "pictureFormatList"},
    };
    return controls;
}

// A form prepared for a device of type (no session: nothing is read)
// showing record.
void Prepare(SettingsForm &form, quint8 type, const DeviceConfig &record)
{
    form.PrepareForDevice({QString(), type, 23, 1});
    form.StopFormTimer();
    // The buffer is zero-filled first, then the record is written in the family's layout: the full
    // one for 0x82, the compact one otherwise. Loading those bytes makes the controls show the
    // record.
    RecordBuffer buffer{};
    if (type == kDeviceType82)
        WriteFullLayout(record, buffer);
    else
        WriteCompactLayout(record, buffer);
    form.LoadFromBytes(buffer);
}

// Puts value into the form's control for field; false when the control
// cannot hold it (a code off its list, a level off its bar, no control).
bool EnterInForm(SettingsForm &form, const ConfigField &field, const QString &value)
{
    // An empty name means the field has no control.
    const QString name = Controls().value(field.Name());
    if (name.isEmpty())
        return false;
    // A line edit takes any text for a text field. A numeric field must also parse as an int, so
    // "4294967295" or "4294967296" is never typed into the form, and such rows test only the other
    // front ends.
    if (auto *edit = form.findChild<QLineEdit *>(name)) {
        bool fits = true;
        value.toInt(&fits);
        if (!field.IsText() && !fits)
            return false;
        edit->setText(value);
        return true;
    }
    // toInt gives 0 on failure. The slider and list cases both use this number.
    const int number = value.toInt();
    if (auto *slider = form.findChild<QSlider *>(name)) {
        // The attenuation bar runs the other way from the level, so its position is
        // kMaxAttenuationDb minus the level. Every other slider uses the number itself.
        const int position =
            field.number == &DeviceConfig::attenuationDb ? kMaxAttenuationDb - number : number;
        // A level off the bar cannot be shown, so the form part of the test is skipped rather than
        // fed a clamped value.
        if (position < slider->minimum() || position > slider->maximum())
            return false;
        slider->setValue(position);
        return true;
    }
    auto *list = form.findChild<QComboBox *>(name);
    // List codes start at the rule's low end. For a list whose low is 1, code 2 is index 1 and
    // code 0 gives -1, which is refused. A missing combo box is refused too.
    const qint64 index = number - field.low;
    if (!list || index < 0 || index >= list->count())
        return false;
    list->setCurrentIndex(int(index));
    return true;
}

QByteArray Document(quint8 type, const DeviceConfig &record)
{
    // Indented JSON of the whole record, as --save would write it. Only
    // jsonRoundTripKeepsTheRecord uses it.
    return QJsonDocument(ConfigToJson(type, record, {})).toJson();
}

// A document of record with one field's value given as JSON text.
QByteArray DocumentWith(quint8 type, const DeviceConfig &record, const QString &name,
                        const QByteArray &json)
{
    QJsonObject document = ConfigToJson(type, record, {});
    QJsonObject config = document.value("config").toObject();
    // A placeholder 0 is inserted, overwriting the field's own value or adding a key the family
    // does not have.
    config.insert(name, 0);
    document.insert("config", config);
    QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
    const QByteArray key = "\"" + name.toUtf8() + "\":0";
    text.replace(key, "\"" + name.toUtf8() + "\":" + json);
    return text;
}

} // namespace

// Data-driven checks that each field's rule is the one every front end applies. Most slots take a
// family, "0x82" or "0x78", from their _data table.
class RulesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyFieldHasItsRule_data();
    void everyFieldHasItsRule();
    void listsAreTheFormsLists_data();
    void listsAreTheFormsLists();
    void everyFrontEndTakesOrRefusesAlike_data();
    void everyFrontEndTakesOrRefusesAlike();
    void recordChecksRunInTheFormsOrder_data();
    void recordChecksRunInTheFormsOrder();
    void jsonIsBoundedByTheLayout_data();
    void jsonIsBoundedByTheLayout();
    void jsonRoundTripKeepsTheRecord_data();
    void jsonRoundTripKeepsTheRecord();

private:
    // Created once with the test object. It serves every test function as the working folder and
    // holds row.bin.
    QTemporaryDir m_dir;
};

void RulesTest::init()
{
    // Before each test function the shared settings get manufacturerMode 1 and the temporary
    // folder. cleanup puts both back so no test function inherits another's settings.
    g_settings.manufacturerMode = 1;
    g_settings.workingFolder = m_dir.path();
}

void RulesTest::cleanup()
{
    g_settings.manufacturerMode = 0;
    g_settings.workingFolder.clear();
}

void RulesTest::everyFieldHasItsRule_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("0x82") << "0x82";
    QTest::newRow("0x78") << "0x78";
}

void RulesTest::everyFieldHasItsRule()
{
    QFETCH(QString, family);
    const quint8 type = TypeOf(family);
    QStringList formSteps;
    // ConfigFieldsOf(type) is the rule table for that family. Each entry must describe itself and
    // carry the family it is filed under.
    for (const ConfigField &field : ConfigFieldsOf(type)) {
        const QString name = field.Name();
        QVERIFY2(!field.description.isEmpty(), qPrintable(name));
        QCOMPARE(field.family, type);
        // Comparing addresses checks that lookup by name returns this very entry. Were two fields
        // to share a name, the later one would find the earlier and fail here.
        QCOMPARE(FindConfigField(type, name), &field);
        // A rule never takes what the layout cannot hold.
        if (!field.IsText() && field.kind != RuleKind::Layout)
            QVERIFY2(field.low >= field.layoutLow && field.high <= field.layoutHigh,
                     qPrintable(name));
        // A list rule needs one meaning per code from low to high. For example, low 0 and high 2
        // need exactly three meanings.
        if (field.kind == RuleKind::List)
            QCOMPARE(field.high - field.low + 1, qint64(field.meanings.size()));
        // A non-negative formStep marks a field the form itself checks. Each such field must have
        // a control in Controls().
        if (field.formStep >= 0)
            formSteps << name;
    }
    // The valid record of the tests passes, and the form checks exactly what
    // it has an edit or a bar for.
    QCOMPARE(CheckRecord(type, ValidRecord(type)).Text(), QString());
    for (const QString &name : formSteps)
        QVERIFY2(Controls().contains(name), qPrintable(name));
}

void RulesTest::listsAreTheFormsLists_data()
{
    everyFieldHasItsRule_data();
}

void RulesTest::listsAreTheFormsLists()
{
    QFETCH(QString, family);
    const quint8 type = TypeOf(family);
    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    Prepare(form, type, ValidRecord(type));
    // Spaces are dropped, case is folded and "kbit/s" is read as "kb/s", so "192 Kbit/s" in a
    // combo box and "192kb/s" in a rule compare equal. Both sides go through the same function.
    const auto plain = [](QString text) {
        return text.remove(' ').toLower().replace("kbit/s", "kb/s");
    };
    int lists = 0;
    for (const ConfigField &field : ConfigFieldsOf(type)) {
        if (field.kind != RuleKind::List)
            continue;
        ++lists;
        // The control is found through the same name table the other tests use, so a list missing
        // from Controls() fails here.
        auto *list = form.findChild<QComboBox *>(Controls().value(field.Name()));
        QVERIFY2(list, field.name);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << plain(list->itemText(i));
        QStringList meanings;
        for (const QString &meaning : field.meanings)
            meanings << plain(meaning);
        // The order is compared as well as the content, so code low+i must be the i-th entry of
        // the form's list.
        QCOMPARE(meanings, items);
    }
    // The number of list rules per family: 14 on 0x82, 10 on 0x78.
    QCOMPARE(lists, type == kDeviceType82 ? 14 : 10);
    // The same code means another entry on the other family.
    QCOMPARE(FindConfigField(type, "aspectRatio")->meanings.first(),
             QString(type == kDeviceType82 ? "16/9" : "4/3"));
    QCOMPARE(FindConfigField(type, "defaultCountry")->meanings.at(4),
             QString(type == kDeviceType82 ? "ESPANOL" : "POLSKI"));
}

void RulesTest::everyFrontEndTakesOrRefusesAlike_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message"); // the form's text; empty: taken

    // Expected texts are built with the same RangeMessage and LengthMessage the rules use, so only
    // the limits are fixed here, not the wording.
    const auto range = [](int low, int high) { return RangeMessage(low, high); };
    const auto length = [](int maximum) { return LengthMessage(maximum); };
    const QString differ = QStringLiteral("The PMT, video and audio PIDs must differ.");
    const QString frequency = range(47000, 862000);
    const QString pid = range(32, 8190);

    // Every row in this loop is added for both families, and its name starts with the family. A
    // value longer than 12 characters is named by its length, so QString(33, 'n') shows as "33
    // chars".
    for (const char *f : {"0x82", "0x78"}) {
        const QString family = QString::fromLatin1(f);
        auto row = [&](const char *field, const QString &value, const QString &message) {
            QTest::addRow(
                "%s %s %s", f, field,
                qPrintable(value.size() > 12 ? QString::number(value.size()) + " chars" : value))
                << family << QString::fromLatin1(field) << value << message;
        };
        row("frequencyKhz", "47000", "");
        row("frequencyKhz", "862000", "");
        row("frequencyKhz", "46999", frequency);
        row("frequencyKhz", "862001", frequency);
        // Through --set, "-1" is refused by the range. In memory WithValue stores -1 as all ones,
        // which the byte part then judges on its own terms.
        row("frequencyKhz", "-1", frequency);
        row("transportStreamId", "65535", "");
        row("transportStreamId", "65536", range(0, 65535));
        row("networkVersion", "31", "");
        row("networkVersion", "32", range(0, 31));
        row("attenuationDb", "29", "");
        row("attenuationDb", "30", range(0, 29));
        row("originalNetworkId", "-1", range(0, 65535));
        row("networkId", "65536", range(0, 65535));
        row("serviceId", "65535", "");
        row("logicalChannelNumber", "65536", range(0, 65535));
        row("pmtPid", "32", "");
        row("pmtPid", "31", pid);
        row("videoPid", "8190", "");
        row("videoPid", "10", pid);
        // The differ rows give one PID a value that the valid record already uses for another PID,
        // so the value is in range but refused for the clash.
        row("videoPid", "256", differ);
        row("videoBitrateKbps", "3000", "");
        row("videoBitrateKbps", "12000", "");
        row("videoBitrateKbps", "2999", range(3000, 12000));
        row("videoBitrateKbps", "12001", range(3000, 12000));
        row("audioPid", "8191", pid);
        row("audioPid", "257", differ);
        row("audioPid", "256", differ);
        row("networkName", QString(32, 'n'), "");
        row("networkName", QString(33, 'n'), length(32));
        row("serviceName", QString(33, 's'), length(32));
        row("reference", QString(53, 'r'), "");
        row("reference", QString(54, 'r'), length(53));
        row("bandwidth", "2", "");
        row("bandwidth", "3", range(0, 2));
        row("bandwidth", "7", range(0, 2));
        row("transmissionMode", "2", range(0, 1));
        row("constellation", "2", "");
        row("constellation", "3", range(0, 2));
        row("codeRate", "4", "");
        row("codeRate", "5", range(0, 4));
        row("guardInterval", "4", range(0, 3));
        row("audioBitrate", "4", "");
        row("audioBitrate", "5", range(0, 4));
        row("videoStandard", "2", range(0, 1));
        row("aspectRatio", "1", "");
        row("aspectRatio", "2", range(0, 1));
        row("defaultCountry", "5", "");
        row("defaultCountry", "6", range(0, 5));
        row("defaultCountry", "255", range(0, 5));
        // opaque19 has no control and no rule beyond its layout. Any byte value is taken by --set,
        // JSON and the byte readers alike.
        row("opaque19", "255", "");
        row("brightness", "0", "");
        row("saturation", "255", "");
    }
    auto row82 = [](const char *field, const QString &value, const QString &message) {
        QTest::addRow(
            "0x82 %s %s", field,
            qPrintable(value.size() > 12 ? QString::number(value.size()) + " chars" : value))
            << "0x82" << QString::fromLatin1(field) << value << message;
    };
    // As typed, 4294967295 is beyond the rule. WithValue stores it as -1 and 4294967296 as 0, and
    // both rows expect the frequency range message.
    row82("frequencyKhz", "4294967295", frequency);
    row82("frequencyKhz", "4294967296", frequency);
    row82("attenuationDb", "255", range(0, 29));
    row82("deliverySystem", "1", "");
    row82("deliverySystem", "2", "");
    row82("deliverySystem", "0", range(1, 2));
    row82("deliverySystem", "9", range(1, 2));
    row82("lcnFlavour", "2", "");
    row82("lcnFlavour", "3", range(0, 2));
    row82("cableConstellation", "4", "");
    row82("cableConstellation", "5", range(0, 4));
    row82("audioCoding", "2", range(0, 1));
    row82("videoCoding", "2", "");
    row82("videoCoding", "3", range(0, 2));
    row82("eventName", QString(40, 'e'), "");
    row82("eventName", QString(41, 'e'), length(40));
    row82("eventText", QString(101, 't'), length(100));
    row82("logoName", QString(300, 'l'), "");
    row82("opaque37", QString(255, 'o'), "");
    // 29541000 kHz passes through the 0x78 JSON form but lies outside the rule's range.
    QTest::newRow("0x78 frequencyKhz 29541 MHz") << "0x78"
                                                 << "frequencyKhz"
                                                 << "29541000" << frequency;
    QTest::newRow("0x78 lcnFlavour 1") << "0x78"
                                       << "lcnFlavour"
                                       << "1"
                                       << "";
    QTest::newRow("0x78 lcnFlavour 2") << "0x78"
                                       << "lcnFlavour"
                                       << "2" << range(0, 1);
    // headerByte, like opaque19, has no control and takes any byte.
    QTest::newRow("0x78 headerByte 255") << "0x78"
                                         << "headerByte"
                                         << "255"
                                         << "";
}

void RulesTest::everyFrontEndTakesOrRefusesAlike()
{
    QFETCH(QString, family);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    const quint8 type = TypeOf(family);
    const ConfigField *rule = FindConfigField(type, field);
    QVERIFY(rule);
    const DeviceConfig base = ValidRecord(type);
    // wanted is the base with the value as memory holds it. named is the expected refusal with its
    // field prefix, empty when taken. stored is the JSON of the wanted value, against which each
    // front end's result is compared.
    const DeviceConfig wanted = WithValue(*rule, value, base);
    const QString named = Named(field, message);
    const QJsonValue stored = FieldJson(*rule, wanted);

    // --set: the value as typed, then the whole record.
    {
        DeviceConfig record = base;
        // A reason from SetFieldFromText means the text itself was refused. Otherwise the whole
        // record goes through CheckRecord. Either way the first refusal must equal named.
        const QString why = SetFieldFromText(*rule, value, record);
        QCOMPARE(why.isEmpty() ? CheckRecord(type, record).Text() : why, named);
        // A refused value leaves the field as it was in base, and a taken one leaves exactly
        // stored.
        QCOMPARE(FieldJson(*rule, record), message.isEmpty() ? stored : FieldJson(*rule, base));
    }

    // --load of a JSON document: read within the layout, then the load check.
    {
        const QByteArray json =
            rule->IsText()
                ? QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                : value.toUtf8();
        DeviceConfig record = base;
        QString why = ConfigFromJson(DocumentWith(type, base, field, json), type, record);
        // Only a document the reader accepts reaches the field comparison and the load check. A
        // refusal while reading must itself equal named.
        if (why.isEmpty()) {
            QCOMPARE(FieldJson(*rule, record), stored);
            why = CheckRecord(type, record).Text();
        }
        QCOMPARE(why, named);
    }

    // The record's bytes, when the layout holds the value: --load of a binary
    // file, and the window's LOAD.
    bool cut = true;
    // For a text field, the value counts as held only when RecordBytesRaw leaves cut false.
    const QByteArray bytes = RecordBytesRaw(type, wanted, &cut);
    DeviceConfig parsed = base;
    QVERIFY(ParseRecordRaw(type, bytes, parsed));
    const qint64 number = value.toLongLong();
    // The range test uses the typed number, not the 32-bit value WithValue stored, so 4294967296
    // is judged as itself rather than as the 0 it became. The parsed bytes must also give back
    // stored.
    const bool held = rule->IsText() ? !cut
                                     : number >= rule->layoutLow && number <= rule->layoutHigh &&
                                           FieldJson(*rule, parsed) == stored;
    if (held) {
        const QString path = m_dir.filePath("row.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The bytes are written to a file and read as the binary --load reads them. They must load
        // with status Ok, since only the check then decides.
        const ConfigFileRead read = ReadConfigFile(path, type);
        QCOMPARE(read.status, ConfigFileRead::Status::Ok);
        DeviceConfig record = base;
        QVERIFY(ParseRecordRaw(type, read.record, record));
        QCOMPARE(CheckRecord(type, record).Text(), named);

        formtest::Recorders recorders;
        SettingsForm form(g_settings);
        Prepare(form, type, base);
        // Cleared after Prepare so that only what LoadConfigFile reports is compared.
        recorders.statusTexts.clear();
        recorders.warnings.clear();
        const bool taken = form.LoadConfigFile(RecordBufferFrom(bytes));
        QCOMPARE(taken, message.isEmpty());
        if (taken) {
            QCOMPARE(FieldJson(*rule, form.m_record), stored);
            QCOMPARE(recorders.warnings, QStringList());
        } else {
            // A refusal by LOAD goes to the status line with its prefix and the field's name,
            // never only to a warning box.
            QCOMPARE(recorders.statusTexts,
                     QStringList{QStringLiteral("Config. file refused: ") + named});
        }
    }

    // The form reading its controls, when one of them can hold the value; the
    // message alone. Taken, the record it builds holds the value.
    {
        formtest::Recorders recorders;
        SettingsForm form(g_settings);
        Prepare(form, type, base);
        // Rows whose value no control can hold skip this part.
        if (EnterInForm(form, *rule, value)) {
            recorders.warnings.clear();
            // ReadControls returns whether the controls were taken. On refusal the form shows the
            // bare message, without the field name, as its one warning.
            QCOMPARE(form.ReadControls(), message.isEmpty());
            QCOMPARE(recorders.warnings, message.isEmpty() ? QStringList() : QStringList{message});
            if (message.isEmpty()) {
                RecordBuffer out{};
                // The bytes the form builds must parse completely in the family's layout and give
                // back the value, without any further warning.
                form.BuildRecord(out);
                DeviceConfig built = base;
                QVERIFY(type == kDeviceType82
                            ? ParseFullLayout(out, built) == ParseStatus::Complete
                            : ParseCompactLayout(out, built) == ParseStatus::Complete);
                QCOMPARE(FieldJson(*rule, built), stored);
                QCOMPARE(recorders.warnings, QStringList());
            }
        }
    }
}

void RulesTest::recordChecksRunInTheFormsOrder_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("refusal");

    // Bandwidth, reference and frequency are all bad, but the frequency check runs first, so it
    // alone is reported.
    QTest::newRow("frequency before everything")
        << "0x82" << QStringList{"bandwidth=7", "reference=" + QString(54, 'r'), "frequencyKhz=1"}
        << "frequencyKhz: " + RangeMessage(47000, 862000);
    // The eventText length check comes before the deliverySystem list check, though both fail.
    QTest::newRow("the form's checks before the lists")
        << "0x82" << QStringList{"deliverySystem=9", "eventText=" + QString(101, 't')}
        << "eventText: " + LengthMessage(100);
    // Three list codes are off their lists. deliverySystem is reported, so it is checked before
    // bandwidth and aspectRatio.
    QTest::newRow("lists in the layout's order")
        << "0x82" << QStringList{"aspectRatio=2", "bandwidth=7", "deliverySystem=9"}
        << "deliverySystem: " + RangeMessage(1, 2);
    // The audio PID's range refusal wins over the video PID clashing with the valid record.
    QTest::newRow("audio PID range before equal PIDs")
        << "0x78" << QStringList{"videoPid=256", "audioPid=9000"}
        << "audioPid: " + RangeMessage(32, 8190);
    // When two PIDs are equal, the message names the later field, here audioPid rather than
    // pmtPid.
    QTest::newRow("equal PIDs name the later one")
        << "0x78" << QStringList{"pmtPid=300", "audioPid=300"}
        << "audioPid: The PMT, video and audio PIDs must differ.";
    QTest::newRow("equal PIDs before the names")
        << "0x82" << QStringList{"videoPid=256", "networkName=" + QString(33, 'n')}
        << "videoPid: The PMT, video and audio PIDs must differ.";
    // "@" sets a 0x82-only field in memory. The 0x78 check ignores it, so the record still passes.
    QTest::newRow("a 0x78 has no event texts")
        << "0x78" << QStringList{"@eventName=" + QString(41, 'e')} << "";
}

void RulesTest::recordChecksRunInTheFormsOrder()
{
    QFETCH(QString, family);
    QFETCH(QStringList, changes);
    QFETCH(QString, refusal);
    const quint8 type = TypeOf(family);
    DeviceConfig record = ValidRecord(type);
    // change is taken by value so the "@" can be removed from it. Changes are applied in the order
    // listed.
    for (QString change : changes) {
        // "@": a field the family does not carry, set in memory.
        const bool other = change.startsWith('@');
        if (other)
            change.remove(0, 1);
        const QString name = change.section('=', 0, 0);
        // An "@" field is looked up in the 0x82 table, since the family under test has no such
        // field.
        const ConfigField *field = FindConfigField(other ? kDeviceType82 : type, name);
        QVERIFY2(field, qPrintable(name));
        // Everything after the first '=' is the value. The values in these rows contain no '='.
        record = WithValue(*field, change.section('=', 1), record);
    }
    QCOMPARE(CheckRecord(type, record).Text(), refusal);
}

void RulesTest::jsonIsBoundedByTheLayout_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal"); // empty: read (the load check may refuse it)

    // opaque19 is one byte: 255 is read and 256 is refused with the byte's own 0 to 255.
    QTest::newRow("a byte holds 255") << "0x82"
                                      << "opaque19" << QByteArray("255") << "";
    QTest::newRow("a byte does not hold 256")
        << "0x82"
        << "opaque19" << QByteArray("256") << "opaque19: " + RangeMessage(0, 255);
    // 65535 is read even though the rule allows at most 12000. Reading is bounded by the layout
    // only, and the load check applies the rule afterwards.
    QTest::newRow("the form's limit is the load check's")
        << "0x82"
        << "videoBitrateKbps" << QByteArray("65535") << "";
    QTest::newRow("a list code off the list") << "0x82"
                                              << "bandwidth" << QByteArray("7") << "";
    // The 0x82 frequency is read up to 4294967295. A value below the layout, such as -1, is
    // refused with the rule's range, not the layout's.
    QTest::newRow("four bytes hold 4294967295") << "0x82"
                                                << "frequencyKhz" << QByteArray("4294967295") << "";
    QTest::newRow("beyond the layout: the rule's limits")
        << "0x82"
        << "frequencyKhz" << QByteArray("-1") << "frequencyKhz: " + RangeMessage(47000, 862000);
    // On 0x78 the reader takes 65535999 kHz and refuses 65536000 kHz, again naming the rule's
    // range.
    QTest::newRow("0x78 whole MHz up to 65535") << "0x78"
                                                << "frequencyKhz" << QByteArray("65535999") << "";
    QTest::newRow("0x78 beyond 65535 MHz") << "0x78"
                                           << "frequencyKhz" << QByteArray("65536000")
                                           << "frequencyKhz: " + RangeMessage(47000, 862000);
    QTest::newRow("0x78 five bits of network version")
        << "0x78"
        << "networkVersion" << QByteArray("32") << "networkVersion: " + RangeMessage(0, 31);
    QTest::newRow("0x78 a level off the table")
        << "0x78"
        << "attenuationDb" << QByteArray("30") << "attenuationDb: " + RangeMessage(0, 29);
    // An aspect ratio code of 255 is refused while reading, with the rule's range 0 to 1.
    QTest::newRow("0x78 picture format kept plus one")
        << "0x78"
        << "aspectRatio" << QByteArray("255") << "aspectRatio: " + RangeMessage(0, 1);
    // 4041 characters of reference are read. One more is refused, and the refusal names
    // networkName with a limit of 2 rather than naming reference.
    QTest::newRow("0x78 a texts-long reference") << "0x78"
                                                 << "reference"
                                                 << "\"" + QByteArray(4047 - 6, 'r') + "\""
                                                 << "";
    QTest::newRow("0x78 one character too many") << "0x78"
                                                 << "reference"
                                                 << "\"" + QByteArray(4047 - 5, 'r') + "\""
                                                 << "networkName: " + LengthMessage(2);
    // 4017 characters of logoName exceed its limit of 4016, as the row name says, longer than any
    // record.
    QTest::newRow("0x82 a text longer than any record") << "0x82"
                                                        << "logoName"
                                                        << "\"" + QByteArray(4017, 'l') + "\""
                                                        << "logoName: " + LengthMessage(4016);
    QTest::newRow("0x82 beyond the layout: the rule's length")
        << "0x82"
        << "eventText"
        << "\"" + QByteArray(5000, 't') + "\""
        << "eventText: " + LengthMessage(100);
    // 4000 characters of opaque37 leave 4016 - 3 - 3 - 3 - 4000 = 7 for logoName, and the refusal
    // names logoName with that 7.
    QTest::newRow("0x82 texts that do not fit together")
        << "0x82"
        << "opaque37"
        << "\"" + QByteArray(4000, 'o') + "\""
        << "logoName: " + LengthMessage(4016 - 3 - 3 - 3 - 4000);
    QTest::newRow("a character the device cannot store") << "0x82"
                                                         << "logoName" << QByteArray("\"\\u20ac\"")
                                                         << "logoName: the device cannot store the "
                                                            "character U+20ac.";
}

void RulesTest::jsonIsBoundedByTheLayout()
{
    QFETCH(QString, family);
    QFETCH(QString, field);
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    const quint8 type = TypeOf(family);
    const DeviceConfig base = ValidRecord(type);
    DeviceConfig record = base;
    QCOMPARE(ConfigFromJson(DocumentWith(type, base, field, json), type, record), refusal);
    // A refused document leaves the whole record as it was, not only the named field.
    if (!refusal.isEmpty())
        QCOMPARE(record, base);
}

void RulesTest::jsonRoundTripKeepsTheRecord_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("loadCheck"); // what --load then says

    // Builds 0x82 bytes from the valid record after one change. The change is a captureless lambda
    // passed as a plain function pointer.
    const auto full = [](void (*change)(DeviceConfig &)) {
        DeviceConfig r = ValidRecord(kDeviceType82);
        change(r);
        return RecordBytesRaw(kDeviceType82, r);
    };
    // A 54-character reference is beyond the rule's 53, yet it survives the round trip. Only the
    // final load check refuses it.
    QTest::newRow("0x82 a 54-character reference")
        << "0x82" << full([](DeviceConfig &r) { r.reference = QString(54, 'r'); })
        << "reference: " + LengthMessage(53);
    QTest::newRow("0x78 without its tail at 29541 MHz")
        << "0x78" << QByteArray::fromHex("50465a4a0000000023010c6268746e6573")
        << "frequencyKhz: " + RangeMessage(47000, 862000);
    // -1 puts all four frequency bytes at their highest value, which must also come back through
    // JSON unchanged.
    QTest::newRow("0x82 frequency FFFFFFFF")
        << "0x82" << full([](DeviceConfig &r) { r.frequencyKhz = -1; })
        << "frequencyKhz: " + RangeMessage(47000, 862000);
    QTest::newRow("0x82 codes off the lists") << "0x82" << full([](DeviceConfig &r) {
        r.bandwidth = 7;
        r.deliverySystem = 9;
    }) << "deliverySystem: " + RangeMessage(1, 2);
    QTest::newRow("0x82 texts that fill the record") << "0x82" << full([](DeviceConfig &r) {
        // logoName starts at 4016 - 3 - 3 - 3 - 4 - 12 = 3991 copies of U+00E9 and is cut to 3990
        // after opaque50 is given one character. Together the texts fill the record, and it must
        // still pass the load check.
        r.logoName = QString(4016 - 3 - 3 - 3 - 4 - 12, QChar(0xE9));
        r.opaque50 = QString(1, QChar(1));
        r.logoName.chop(1);
    }) << "";
    QTest::newRow("0x82 equal PIDs")
        << "0x82" << full([](DeviceConfig &r) { r.audioPid = r.pmtPid; })
        << "audioPid: The PMT, video and audio PIDs must differ.";
    // A record the family writes from ValidRecord, with nothing out of rule.
    QTest::newRow("0x78 the device's own record")
        << "0x78" << RecordBytesRaw(kDeviceType78, ValidRecord(kDeviceType78)) << "";
}

void RulesTest::jsonRoundTripKeepsTheRecord()
{
    QFETCH(QString, family);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, loadCheck);
    const quint8 type = TypeOf(family);

    // Read from the device, saved as JSON (--save x.json).
    DeviceConfig device = ValidRecord(type);
    // The bytes are parsed over the valid record, which plays the device's current record.
    QVERIFY(ParseRecordRaw(type, bytes, device));
    const QByteArray saved = Document(type, device);

    // --diff x.json: read over the device's record, no field differs.
    DeviceConfig file = device;
    QCOMPARE(ConfigFromJson(saved, type, file), QString());
    // Reading the saved JSON over the record it came from must change nothing.
    QCOMPARE(ChangedFields(type, device, file).size(), 0);

    // --load x.json on another device: the same bytes, and the load check's
    // verdict on them.
    DeviceConfig other;
    QCOMPARE(ConfigFromJson(saved, type, other), QString());
    bool cut = true;
    // Compared as spaced hex so that a failure shows which byte differs. The JSON must also give a
    // record that needs no cutting.
    QCOMPARE(RecordBytesRaw(type, other, &cut).toHex(' '), RecordBytesRaw(type, device).toHex(' '));
    QVERIFY(!cut);
    QCOMPARE(CheckRecord(type, other).Text(), loadCheck);
}

QTEST_MAIN(RulesTest)
#include "tst_rules.moc"
