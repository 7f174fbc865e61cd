// The settings form without a device: the order and messages of its checks,
// lists without a selection, the replacements made before writing, the
// labels in every language, and reaching the controls by their labels.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "link/DeviceLink.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/TestRecords.h"
#include "ui/SettingsForm.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Valid text for every integer and text edit.
const QList<QPair<QString, QString>> kValidEntries{{"frequencyEdit", "474000"},
                                                   {"tsIdEdit", "1"},
                                                   {"networkVersionEdit", "3"},
                                                   {"originalNetworkIdEdit", "8442"},
                                                   {"networkIdEdit", "7"},
                                                   {"networkNameEdit", "NET"},
                                                   {"serviceIdEdit", "2"},
                                                   {"serviceNameEdit", "SVC"},
                                                   {"lcnEdit", "5"},
                                                   {"pmtPidEdit", "256"},
                                                   {"videoPidEdit", "257"},
                                                   {"videoBitrateEdit", "6000"},
                                                   {"audioPidEdit", "258"},
                                                   {"referenceEdit", "REF"},
                                                   {"eventNameEdit", "EV"},
                                                   {"eventTextEdit", "TXT"}};

// Sentinel placed in the form's values before ReadControls, chosen as a number no row types. A
// field that still holds -7 afterwards shows that reading stopped before that field was stored.
constexpr int kUnread = -7;

// Finds the line edit with this object name among the form's children, or null if there is none.
// SetEntries checks for null, but symbolRateReadAsUnsigned uses the result directly.
QLineEdit *Edit(SettingsForm &form, const QString &name)
{
    return form.findChild<QLineEdit *>(name);
}

// Each entry is "name=text". The name is what comes before the first '=' and the text is
// everything after it, so "frequencyEdit=" sets an empty text. A failed QVERIFY2 returns from this
// helper only: the calling test goes on running but is already marked failed.
void SetEntries(SettingsForm &form, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        QLineEdit *edit = Edit(form, name);
        QVERIFY2(edit, qPrintable(name));
        edit->setText(entry.section(QLatin1Char('='), 1));
    }
}

// Encodes the record in the kDeviceType82 layout, whatever device the form was set to.
// wrongMagicIsRejected depends on this to hand a 78-type form bytes without its compact magic.
RecordBuffer FullBytes(const DeviceConfig &record)
{
    return RecordBytes(record, kDeviceType82);
}

// Lists and record fields for the "nothing selected" rows.
struct ListField
{
    // Object name of the combo box, looked up with findChild.
    const char *list;
    // Pointer to the DeviceConfig field that the list stands for. It is used both to plant the
    // device value and to read back what BuildRecord wrote.
    int DeviceConfig::*field;
};
// Indexed by the "which" column of listWithoutSelectionReadsMinusOneAndWrites255_data, so row 0 is
// the transmission mode and row 4 the picture format. The two orders must stay in step.
const ListField kListFields[] = {
    {"modeList", &DeviceConfig::transmissionMode},
    {"bandwidthList", &DeviceConfig::bandwidth},
    {"guardList", &DeviceConfig::guardInterval},
    {"audioBitrateList", &DeviceConfig::audioBitrate},
    {"pictureFormatList", &DeviceConfig::aspectRatio},
};

// Depth-first search through the accessibility tree that returns the first interface with the
// given accessible name. Static text is skipped, so a label's own entry is passed over and the
// control that the label names is found instead, as is a group box named by its title. Null
// children are stepped over, and null is returned when nothing matches.
QAccessibleInterface *FindByName(QAccessibleInterface *root, const QString &name)
{
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (!child)
            continue;
        // Without the StaticText test the search would stop at the QLabel itself, whose name is
        // its own text, and the object compared later would be the label rather than the control.
        if (child->text(QAccessible::Name) == name && child->role() != QAccessible::StaticText)
            return child;
        if (QAccessibleInterface *found = FindByName(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// Exercises SettingsForm with no device session: it fills controls, calls ReadControls,
// LoadFromBytes and BuildRecord directly, and inspects the form's public state (m_values,
// m_record, m_changeCountdown, m_defaultRequest) together with what formtest::Recorders captured.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checksStopAtFirstFailure_data();
    void checksStopAtFirstFailure();
    void textEditsRefuseTypingBeyondMaximum_data();
    void textEditsRefuseTypingBeyondMaximum();
    void listWithoutSelectionReadsMinusOneAndWrites255_data();
    void listWithoutSelectionReadsMinusOneAndWrites255();
    void buildRecordReplacesOutOfRangeValues_data();
    void buildRecordReplacesOutOfRangeValues();
    void symbolRateReadAsUnsigned_data();
    void symbolRateReadAsUnsigned();
    void levelAndPictureTexts_data();
    void levelAndPictureTexts();
    void loadNeverLeavesWritePending();
    void wrongMagicIsRejected();
    void labelsFollowLanguage_data();
    void labelsFollowLanguage();
    void labelsFitInEveryLanguage_data();
    void labelsFitInEveryLanguage();
    void controlsFoundByTheirLabels_data();
    void controlsFoundByTheirLabels();
    void tabOrderFollowsGroups();
    void lowerStripOnlyForManufacturer_data();
    void lowerStripOnlyForManufacturer();
    void buttonsSetRequests();
    void logoListIsSorted();
    void trackBarMouseReleaseArmsEdit_data();
    void trackBarMouseReleaseArmsEdit();

private:
    QTemporaryDir m_dir;
    // The device the forms are shown for.
    DeviceIdentity m_device;
};

// g_settings and the text language are shared by every test in the process, so each test starts
// from technician mode and language 0.
void TestForm::init()
{
    g_settings.manufacturerMode = 0;
    SetTextLanguage(0);
    // A type-82 device by default; wrongMagicIsRejected switches the type before building its
    // form.
    m_device = {QString(), kDeviceType82, 23, 1};
    // The temporary folder is the form's working folder, so logoListIsSorted can create its logos
    // folder there without touching real files.
    g_settings.workingFolder = m_dir.path();
}

// Puts the shared language and mode back, because several tests change them and later tests would
// otherwise inherit the change.
void TestForm::cleanup()
{
    SetTextLanguage(0);
    g_settings.manufacturerMode = 0;
    g_settings.workingFolder.clear();
}

// Each row lists edits to override on top of kValidEntries and the warnings expected from
// ReadControls. The last three columns say what frequencyKhz, audioPid and reference hold
// afterwards, which shows how far reading got before the first failure.
void TestForm::checksStopAtFirstFailure_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("audioPid");
    QTest::addColumn<QString>("reference");

    const QString range = QStringLiteral("Enter an integer between %1 and %2.");
    const QString length = QStringLiteral("Enter no more than %1 characters.");
    const QString integer = QStringLiteral("Enter an integer.");

    QTest::newRow("all valid") << QStringList{} << QStringList{} << 474000 << 258 << "REF";
    // A non-integer is not stored, so both integers keep the sentinel and reference keeps "old":
    // reading stopped at the frequency.
    QTest::newRow("letters in the frequency")
        << QStringList{"frequencyEdit=abc"} << QStringList{integer} << kUnread << kUnread << "old";
    QTest::newRow("empty frequency")
        << QStringList{"frequencyEdit="} << QStringList{integer} << kUnread << kUnread << "old";
    // Leading blanks are skipped and trailing letters ignored, so 522000 is read, lies in range,
    // and everything up to the reference is stored.
    QTest::newRow("blanks before, letters after")
        << QStringList{"frequencyEdit=  522000abc"} << QStringList{} << 522000 << 258 << "REF";
    // "12abc" is read as 12 and stored, then fails the 47000..862000 range. The audio PID is still
    // read (258), but reference stays "old".
    QTest::newRow("12abc reads as 12")
        << QStringList{"frequencyEdit=12abc"} << QStringList{range.arg(47000).arg(862000)} << 12
        << 258 << "old";
    QTest::newRow("frequency one below")
        << QStringList{"frequencyEdit=46999"} << QStringList{range.arg(47000).arg(862000)} << 46999
        << 258 << "old";
    QTest::newRow("negative frequency")
        << QStringList{"frequencyEdit=-5"} << QStringList{range.arg(47000).arg(862000)} << -5 << 258
        << "old";
    // The frequency of 1 fails its range first, yet only "Enter an integer." is reported for the
    // later "x". A non-integer anywhere replaces an earlier range message, and the audio PID stays
    // unread.
    QTest::newRow("no integer later wins over an earlier range failure")
        << QStringList{"frequencyEdit=1", "audioPidEdit=x"} << QStringList{integer} << 1 << kUnread
        << "old";
    // 65536 is one above the 0..65535 bound.
    QTest::newRow("TS id above 65535")
        << QStringList{"tsIdEdit=65536"} << QStringList{range.arg(0).arg(65535)} << 474000 << 258
        << "old";
    // The network version allows only 0..31.
    QTest::newRow("network version 32")
        << QStringList{"networkVersionEdit=32"} << QStringList{range.arg(0).arg(31)} << 474000
        << 258 << "old";
    // Two bad values, but only the TS id's message appears: a single warning per call.
    QTest::newRow("first failure reported only")
        << QStringList{"tsIdEdit=70000", "pmtPidEdit=10"} << QStringList{range.arg(0).arg(65535)}
        << 474000 << 258 << "old";
    // 31 is one below the PID lower bound of 32.
    QTest::newRow("PMT PID 31") << QStringList{"pmtPidEdit=31"}
                                << QStringList{range.arg(32).arg(8190)} << 474000 << 258 << "old";
    // The video PID has the range of the other two: below 32 the record
    // built would replace all three PIDs.
    QTest::newRow("video PID 10") << QStringList{"videoPidEdit=10"}
                                  << QStringList{range.arg(32).arg(8190)} << 474000 << 258 << "old";
    // 8191 is one above the PID upper bound of 8190.
    QTest::newRow("video PID 8191")
        << QStringList{"videoPidEdit=8191"} << QStringList{range.arg(32).arg(8190)} << 474000 << 258
        << "old";
    // 256 is in range but equals the PMT PID from kValidEntries, which triggers the distinctness
    // message.
    QTest::newRow("video PID equals the PMT PID")
        << QStringList{"videoPidEdit=256"}
        << QStringList{QStringLiteral("The PMT, video and audio PIDs must differ.")} << 474000
        << 258 << "old";
    // The audio PID's range is checked before equality is tested, so only the range message
    // appears, and 8191 is still stored as the audio PID.
    QTest::newRow("audio PID range before equal PIDs")
        << QStringList{"videoPidEdit=256", "audioPidEdit=8191"}
        << QStringList{range.arg(32).arg(8190)} << 474000 << 8191 << "old";
    // The PID equality message wins over the network name's length failure.
    QTest::newRow("equal PIDs before the name lengths")
        << QStringList{"audioPidEdit=257", "networkNameEdit=" + QString(33, 'n')}
        << QStringList{QStringLiteral("The PMT, video and audio PIDs must differ.")} << 474000
        << 257 << "old";
    // The video bit rate range is 3000..12000; 12001 is one above it.
    QTest::newRow("video bit rate 12001")
        << QStringList{"videoBitrateEdit=12001"} << QStringList{range.arg(3000).arg(12000)}
        << 474000 << 258 << "old";
    QTest::newRow("audio PID 8191")
        << QStringList{"audioPidEdit=8191"} << QStringList{range.arg(32).arg(8190)} << 474000
        << 8191 << "old";
    QTest::newRow("network name of 33") << QStringList{"networkNameEdit=" + QString(33, 'n')}
                                        << QStringList{length.arg(32)} << 474000 << 258 << "old";
    QTest::newRow("service name of 33") << QStringList{"serviceNameEdit=" + QString(33, 's')}
                                        << QStringList{length.arg(32)} << 474000 << 258 << "old";
    // The LCN range failure is reported although the network name appears first in the entries:
    // the order of checks is fixed by the form, not by the order in which edits were made.
    QTest::newRow("range before length")
        << QStringList{"networkNameEdit=" + QString(33, 'n'), "lcnEdit=65536"}
        << QStringList{range.arg(0).arg(65535)} << 474000 << 258 << "old";
    // The reference is stored before its length is checked, so all 54 characters end up in
    // m_values.reference even though the limit is 53.
    QTest::newRow("reference of 54")
        << QStringList{"referenceEdit=" + QString(54, 'r')} << QStringList{length.arg(53)} << 474000
        << 258 << QString(54, 'r');
    // The reference was stored ("REF") before the event name's 40-character limit failed.
    QTest::newRow("event name of 41") << QStringList{"eventNameEdit=" + QString(41, 'e')}
                                      << QStringList{length.arg(40)} << 474000 << 258 << "REF";
    // The event text's limit is 100, and it is the last check in the chain.
    QTest::newRow("event text of 101") << QStringList{"eventTextEdit=" + QString(101, 't')}
                                       << QStringList{length.arg(100)} << 474000 << 258 << "REF";
}

// Fills every edit with valid text, applies the row's overrides, then seeds three values with
// markers. Whatever ReadControls overwrites shows which fields it reached.
void TestForm::checksStopAtFirstFailure()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, messages);
    QFETCH(int, frequency);
    QFETCH(int, audioPid);
    QFETCH(QString, reference);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    QStringList valid;
    for (const auto &[name, text] : kValidEntries)
        valid << name + '=' + text;
    SetEntries(form, valid);
    SetEntries(form, entries);
    form.m_values.frequencyKhz = kUnread;
    form.m_values.audioPid = kUnread;
    form.m_values.reference = QStringLiteral("old");

    // ReadControls returns true exactly when no warning was raised, which is what the next two
    // comparisons assert.
    const bool complete = form.ReadControls();
    QCOMPARE(recorders.warnings, messages);
    QCOMPARE(complete, messages.isEmpty());
    QCOMPARE(form.m_values.frequencyKhz, frequency);
    QCOMPARE(form.m_values.audioPid, audioPid);
    QCOMPARE(form.m_values.reference, reference);
}

// Maximum character counts per text edit. They match the limits named in the length messages of
// checksStopAtFirstFailure_data.
void TestForm::textEditsRefuseTypingBeyondMaximum_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("maximum");

    QTest::newRow("network name") << "networkNameEdit" << 32;
    QTest::newRow("service name") << "serviceNameEdit" << 32;
    QTest::newRow("reference") << "referenceEdit" << 53;
    QTest::newRow("event name") << "eventNameEdit" << 40;
    QTest::newRow("event text") << "eventTextEdit" << 100;
}

// Typing one character more than the maximum leaves exactly the maximum. Text set directly is kept
// in full.
void TestForm::textEditsRefuseTypingBeyondMaximum()
{
    QFETCH(QString, edit);
    QFETCH(int, maximum);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.ShowValues();
    QLineEdit *field = Edit(form, edit);
    QVERIFY(field);
    // The last keystroke beyond the maximum is refused, not put in place of an earlier character.
    QTest::keyClicks(field, QString(maximum + 1, 'x'));
    QCOMPARE(field->text(), QString(maximum, 'x'));

    // What the device sends is shown whole, and reported when read.
    field->setText(QString(maximum + 2, 'y'));
    QCOMPARE(field->text().size(), maximum + 2);
}

// "which" indexes kListFields. The device value is one for which the list ends up with no
// selection after loading, as the test asserts.
void TestForm::listWithoutSelectionReadsMinusOneAndWrites255_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("deviceValue");

    QTest::newRow("transmission mode 5") << 0 << 5;
    QTest::newRow("bandwidth 3") << 1 << 3;
    QTest::newRow("guard interval 200") << 2 << 200;
    QTest::newRow("audio bit rate 5") << 3 << 5;
    QTest::newRow("picture format 2") << 4 << 2;
}

// Loads a record whose listed field has a value the list shows no entry for. The list then has
// index -1, ReadControls still passes with no warning, and BuildRecord writes 255 into that field.
void TestForm::listWithoutSelectionReadsMinusOneAndWrites255()
{
    QFETCH(int, which);
    QFETCH(int, deviceValue);
    const ListField &lf = kListFields[which];

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.PrepareForDevice(m_device); // no session: nothing is read, nothing changes
    form.StopFormTimer();
    DeviceConfig record = ValidRecord();
    record.*lf.field = deviceValue;
    form.LoadFromBytes(FullBytes(record));

    auto *list = form.findChild<QComboBox *>(QLatin1String(lf.list));
    QVERIFY(list);
    QCOMPARE(list->currentIndex(), -1);
    QVERIFY(form.ReadControls());

    RecordBuffer out{};
    // The returned length is at least kShortestFullRecord, so the buffer holds the full layout and
    // ParseFullLayout can read it.
    const quint16 n = form.BuildRecord(out);
    QVERIFY(n >= kShortestFullRecord);
    DeviceConfig written;
    ParseFullLayout(out, written);
    QCOMPARE(written.*lf.field, 255);
    QVERIFY(recorders.warnings.isEmpty());
}

// The frequency is expected to be 474000 whenever the typed one lies outside 47000..862000. If any
// PID is out of range, or two PIDs are equal, all three become 32, 48 and 49 together. A bit rate
// outside 3000..12000 becomes 3000 on either side: 12001 gives 3000, not 12000.
void TestForm::buildRecordReplacesOutOfRangeValues_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QList<int>>("pids");
    QTest::addColumn<int>("bitrate");

    const QList<int> given{256, 257, 258};
    const QList<int> fallback{32, 48, 49};
    QTest::newRow("all kept") << QStringList{} << 474000 << given << 6000;
    QTest::newRow("frequency one below")
        << QStringList{"frequencyEdit=46999"} << 474000 << given << 6000;
    QTest::newRow("frequency one above")
        << QStringList{"frequencyEdit=862001"} << 474000 << given << 6000;
    QTest::newRow("negative frequency")
        << QStringList{"frequencyEdit=-5"} << 474000 << given << 6000;
    // 862000 is the upper limit itself and is written unchanged.
    QTest::newRow("frequency at the limits kept")
        << QStringList{"frequencyEdit=862000"} << 862000 << given << 6000;
    // 100 is a valid PID, but video and audio are equal, so the whole triple falls back even
    // though no value is out of range.
    QTest::newRow("video equals audio PID")
        << QStringList{"videoPidEdit=100", "audioPidEdit=100"} << 474000 << fallback << 6000;
    QTest::newRow("PMT PID 8191") << QStringList{"pmtPidEdit=8191"} << 474000 << fallback << 6000;
    QTest::newRow("video PID 10") << QStringList{"videoPidEdit=10"} << 474000 << fallback << 6000;
    QTest::newRow("PMT equals video PID")
        << QStringList{"pmtPidEdit=300", "videoPidEdit=300"} << 474000 << fallback << 6000;
    QTest::newRow("bit rate one above")
        << QStringList{"videoBitrateEdit=12001"} << 474000 << given << 3000;
    QTest::newRow("bit rate one below")
        << QStringList{"videoBitrateEdit=2999"} << 474000 << given << 3000;
}

// Loads a valid record, then changes edits without calling ReadControls, so the replacements seen
// come from BuildRecord alone.
void TestForm::buildRecordReplacesOutOfRangeValues()
{
    QFETCH(QStringList, entries);
    QFETCH(int, frequency);
    QFETCH(QList<int>, pids);
    QFETCH(int, bitrate);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.LoadFromBytes(FullBytes(ValidRecord()));
    SetEntries(form, entries);

    RecordBuffer out{};
    form.BuildRecord(out);
    DeviceConfig written;
    ParseFullLayout(out, written);
    QCOMPARE(written.frequencyKhz, frequency);
    QCOMPARE((QList<int>{written.pmtPid, written.videoPid, written.audioPid}), pids);
    QCOMPARE(written.videoBitrateKbps, bitrate);
    // The held record and the form values carry the replacements too.
    QCOMPARE(form.m_record.frequencyKhz, frequency);
    QCOMPARE(form.m_values.pmtPid, pids.at(0));
}

// Empty or non-numeric text keeps the loaded 5000. Numbers are cut to 16 bits: "-1" becomes 65535,
// and "70000" becomes 70000 - 65536 = 4464.
void TestForm::symbolRateReadAsUnsigned_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("written");

    QTest::newRow("6900") << "6900" << 6900;
    QTest::newRow("empty keeps the value") << "" << 5000;
    QTest::newRow("letters keep the value") << "abc" << 5000;
    QTest::newRow("minus one wraps") << "-1" << 65535;
    QTest::newRow("above 65535 cut") << "70000" << 70000 - 65536;
}

// 5000 is loaded first so that text which cannot be read shows a known kept value instead of a
// default.
void TestForm::symbolRateReadAsUnsigned()
{
    QFETCH(QString, text);
    QFETCH(int, written);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    DeviceConfig record = ValidRecord();
    record.symbolRate = 5000;
    form.LoadFromBytes(FullBytes(record));
    Edit(form, "symbolRateEdit")->setText(text);

    RecordBuffer out{};
    form.BuildRecord(out);
    DeviceConfig parsed;
    ParseFullLayout(out, parsed);
    QCOMPARE(parsed.symbolRate, written);
}

// The slider position is 29 minus the attenuation: 5 dB gives position 24 and the text "-5dB". 0
// dB is shown as "0dB", without a minus sign.
void TestForm::levelAndPictureTexts_data()
{
    QTest::addColumn<int>("attenuation");
    QTest::addColumn<QString>("levelText");
    QTest::addColumn<int>("position");

    QTest::newRow("0 dB") << 0 << "0dB" << 29;
    QTest::newRow("5 dB") << 5 << "-5dB" << 24;
    QTest::newRow("29 dB") << 29 << "-29dB" << 0;
}

// Before any load, the level text reads "dB" and the brightness value "128". After loading, each
// picture value label shows its number, including both ends, 0 and 255, and the attenuation comes
// back unchanged from BuildRecord.
void TestForm::levelAndPictureTexts()
{
    QFETCH(int, attenuation);
    QFETCH(QString, levelText);
    QFETCH(int, position);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    QCOMPARE(form.findChild<QLabel *>("levelText")->text(), QStringLiteral("dB"));
    QCOMPARE(form.findChild<QLabel *>("brightnessValue")->text(), QStringLiteral("128"));

    DeviceConfig record = ValidRecord();
    record.attenuationDb = attenuation;
    record.brightness = 17;
    record.contrast = 0;
    record.saturation = 255;
    form.LoadFromBytes(FullBytes(record));
    QCOMPARE(form.findChild<QSlider *>("levelSlider")->value(), position);
    QCOMPARE(form.findChild<QLabel *>("levelText")->text(), levelText);
    QCOMPARE(form.findChild<QLabel *>("brightnessValue")->text(), QStringLiteral("17"));
    QCOMPARE(form.findChild<QLabel *>("contrastValue")->text(), QStringLiteral("0"));
    QCOMPARE(form.findChild<QLabel *>("saturationValue")->text(), QStringLiteral("255"));

    RecordBuffer out{};
    form.BuildRecord(out);
    DeviceConfig written;
    ParseFullLayout(out, written);
    QCOMPARE(written.attenuationDb, attenuation);
}

// A pending edit countdown of 3 must be cleared by loading, so values just read are not written
// straight back. The default request is left alone. A bit rate of 2000 is shown as it is and
// reported once.
void TestForm::loadNeverLeavesWritePending()
{
    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.m_changeCountdown = 3;
    form.m_defaultRequest = 1;
    DeviceConfig record = ValidRecord();
    record.videoBitrateKbps = 2000; // outside the checks: reported while loading
    form.LoadFromBytes(FullBytes(record));
    QCOMPARE(form.m_changeCountdown, quint8(0));
    QCOMPARE(form.m_defaultRequest, quint8(1)); // not the loader's to clear
    QCOMPARE(recorders.warnings,
             QStringList{QStringLiteral("Enter an integer between 3000 and 12000.")});
    QCOMPARE(Edit(form, "videoBitrateEdit")->text(), QStringLiteral("2000"));
}

// A type-78 form given full-layout bytes rejects them. It gives one beep and a "Configuration
// Error" status for 10000, leaves m_record as it was, and still clears the countdown.
void TestForm::wrongMagicIsRejected()
{
    m_device.type = kDeviceType78;
    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    DeviceConfig before = form.m_record;
    RecordBuffer bytes = FullBytes(ValidRecord()); // no compact magic
    form.m_changeCountdown = 3;
    form.LoadFromBytes(bytes);
    QCOMPARE(recorders.beeps, (QList<QPair<int, int>>{{880, 1000}}));
    QCOMPARE(recorders.statusTexts, QStringList{QStringLiteral("Configuration Error")});
    QCOMPARE(recorders.statusDurations, QList<int>{10000});
    QCOMPARE(form.m_record, before);
    QCOMPARE(form.m_changeCountdown, quint8(0));
}

// One row per language, from 0 to kLanguages - 1; labelsFitInEveryLanguage reuses these rows.
void TestForm::labelsFollowLanguage_data()
{
    QTest::addColumn<int>("language");
    for (int language = 0; language < kLanguages; ++language)
        QTest::addRow("language %d", language) << language;
}

// TextTable holds kLanguages strings per row, in row order, so a label's text is entry row *
// kLanguages + language. Some rows are shared: networkIdLabel and serviceIdLabel both use row 24,
// the two name labels row 25, and both constellation labels row 17.
void TestForm::labelsFollowLanguage()
{
    QFETCH(int, language);
    SetTextLanguage(language);
    const QList<QPair<QString, int>> labels{{"standardLabel", 9},
                                            {"pictureFormatLabel", 10},
                                            {"brightnessLabel", 11},
                                            {"contrastLabel", 12},
                                            {"saturationLabel", 13},
                                            {"frequencyLabel", 14},
                                            {"tsIdLabel", 15},
                                            {"modeLabel", 16},
                                            {"constellationLabel", 17},
                                            {"bandwidthLabel", 18},
                                            {"codeRateLabel", 19},
                                            {"guardLabel", 20},
                                            {"levelLabel", 21},
                                            {"networkGroupTitle", 22},
                                            {"originalNetworkIdLabel", 23},
                                            {"networkIdLabel", 24},
                                            {"networkNameLabel", 25},
                                            {"serviceGroupTitle", 26},
                                            {"serviceIdLabel", 24},
                                            {"serviceNameLabel", 25},
                                            {"lcnLabel", 27},
                                            {"pmtPidLabel", 28},
                                            {"videoPidLabel", 29},
                                            {"audioPidLabel", 30},
                                            {"cableConstellationLabel", 17}};
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    for (const auto &[name, row] : labels) {
        auto *label = form.findChild<QLabel *>(name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->text(), QString::fromUtf8(TextTable[row * kLanguages + language]));
    }
    // Fixed captions stay English.
    QCOMPARE(form.findChild<QLabel *>("symbolRateLabel")->text(), QStringLiteral("Symbol rate :"));
    QCOMPARE(form.findChild<QLabel *>("networkVersionLabel")->text(), QStringLiteral("Vers. :"));
    QCOMPARE(form.findChild<QLabel *>("eventNameLabel")->text(), QStringLiteral("Name : "));
    QCOMPARE(form.findChild<QPushButton *>("setDefaultButton")->text(),
             QStringLiteral("Set as Def. Param"));
}

void TestForm::labelsFitInEveryLanguage_data()
{
    labelsFollowLanguage_data();
}

// In manufacturer mode every named, visible widget must lie within the form's size hint. Labels
// must be no narrower than their size hint, combo boxes no narrower than their minimum size hint,
// and children of "*Group" widgets must stay above the upper frame's height.
void TestForm::labelsFitInEveryLanguage()
{
    QFETCH(int, language);
    SetTextLanguage(language);
    g_settings.manufacturerMode = 1;
    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.LoadFromBytes(FullBytes(ValidRecord()));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const int upperHeight = form.findChild<QWidget *>("upperFrame")->height();
    // The bounds are the size hint placed at (0, 0), not the current geometry, so a form that only
    // fits because it was stretched still fails.
    const QRect formRect(QPoint(0, 0), form.sizeHint());
    int labels = 0;
    for (QWidget *w : form.findChildren<QWidget *>()) {
        if (!w->isVisible() || w->objectName().isEmpty())
            continue;
        // Counts the labels seen, so that the final check can catch a loop that found no visible
        // widgets and passed without checking anything.
        labels += qobject_cast<QLabel *>(w) != nullptr;
        const QRect inForm(w->mapTo(&form, QPoint(0, 0)), w->size());
        QVERIFY2(formRect.contains(inForm),
                 qPrintable(w->objectName() + QStringLiteral(" leaves the form")));
        if (auto *label = qobject_cast<QLabel *>(w)) {
            QVERIFY2(
                label->width() >= label->sizeHint().width(),
                qPrintable(label->objectName() + QStringLiteral(" is clipped: ") + label->text()));
        }
        if (auto *list = qobject_cast<QComboBox *>(w)) {
            QVERIFY2(list->width() >= list->minimumSizeHint().width(),
                     qPrintable(list->objectName() + QStringLiteral(" is clipped")));
        }
        // The technician's part stays above the upper frame's edge.
        if (w->parentWidget() && w->parentWidget()->objectName().endsWith("Group"))
            QVERIFY2(inForm.bottom() < upperHeight,
                     qPrintable(w->objectName() + QStringLiteral(" below the upper frame")));
    }
    // At least 40 labels must have been checked, otherwise the layout checks above could pass
    // trivially.
    QVERIFY(labels >= 40);
}

// Each row names a group by its accessible name, a label's text inside it, and the object name of
// the control that label should lead to.
void TestForm::controlsFoundByTheirLabels_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("control");

    QTest::newRow("standard") << 0 << "VIDEO"
                              << "Standard :"
                              << "standardList";
    QTest::newRow("video coding") << 0 << "VIDEO"
                                  << "Video coding"
                                  << "videoCodingList";
    QTest::newRow("video bit rate") << 0 << "VIDEO"
                                    << "Video bit rate (Kb/s)"
                                    << "videoBitrateEdit";
    QTest::newRow("light") << 0 << "VIDEO"
                           << "Light :"
                           << "brightnessSlider";
    QTest::newRow("audio bit rate") << 0 << "AUDIO"
                                    << "Audio bit rate"
                                    << "audioBitrateList";
    QTest::newRow("delivery") << 0 << "Modulation :"
                              << "Delivery system"
                              << "deliveryList";
    QTest::newRow("frequency") << 0 << "Modulation :"
                               << "Freq. (kHz) :"
                               << "frequencyEdit";
    QTest::newRow("level") << 0 << "Modulation :"
                           << "Level Att. :"
                           << "levelSlider";
    QTest::newRow("symbol rate") << 0 << "Modulation :"
                                 << "Symbol rate :"
                                 << "symbolRateEdit";
    QTest::newRow("network id") << 0 << "Network"
                                << "Id. :"
                                << "networkIdEdit";
    QTest::newRow("service id") << 0 << "Service"
                                << "Id. :"
                                << "serviceIdEdit";
    QTest::newRow("service name") << 0 << "Service"
                                  << "Name :"
                                  << "serviceNameEdit";
    QTest::newRow("LCN flavour") << 0 << "Service"
                                 << "LCN flavour"
                                 << "lcnFlavourList";
    QTest::newRow("event text") << 0 << "E.I.T."
                                << "Text :"
                                << "eventTextEdit";
    QTest::newRow("reference") << 0 << "Manufacturer tools"
                               << "Reference :"
                               << "referenceEdit";
    QTest::newRow("logos") << 0 << "Manufacturer tools"
                           << "Logos :"
                           << "logoList";
    QTest::newRow("country") << 0 << "Manufacturer tools"
                             << "Def. Country :"
                             << "countryList";
    QTest::newRow("reload") << 0 << "Manufacturer tools"
                            << "Firm. Reload"
                            << "firmwareReloadButton";
    QTest::newRow("I/Q list") << 0 << "Manufacturer tools"
                              << "I/Q calibration"
                              << "iqList";
    // The same lookup with translated texts, for languages 4 and 3.
    QTest::newRow("frequency in Polish") << 4 << "Modulation :"
                                         << "Czest. (khz):"
                                         << "frequencyEdit";
    QTest::newRow("network name in Polish") << 4 << QString::fromUtf8("Sieć") << "Nazwa :"
                                            << "networkNameEdit";
    QTest::newRow("service in German") << 3 << "Service"
                                       << "L.C.N. :"
                                       << "lcnEdit";
}

// Looks up the group first and then searches only inside it. This way "Id. :", which appears in
// both the Network and Service groups, leads to networkIdEdit or to serviceIdEdit.
void TestForm::controlsFoundByTheirLabels()
{
    QFETCH(int, language);
    QFETCH(QString, group);
    QFETCH(QString, label);
    QFETCH(QString, control);

    SetTextLanguage(language);
    g_settings.manufacturerMode = 1;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(root);
    QAccessibleInterface *groupInterface = FindByName(root, group);
    QVERIFY2(groupInterface, qPrintable(group));
    QAccessibleInterface *found = FindByName(groupInterface, label);
    QVERIFY2(found, qPrintable(label));
    // Not every accessible interface is backed by a QObject; the object must exist before its name
    // can be compared.
    QVERIFY(found->object());
    QCOMPARE(found->object()->objectName(), control);
}

// Walks the focus chain from standardList and collects, once each, the widgets that take Tab focus
// and appear in the expected list. The result must equal the list exactly, so both missing
// controls and a wrong order fail.
void TestForm::tabOrderFollowsGroups()
{
    g_settings.manufacturerMode = 1;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    const QStringList expected{"standardList",
                               "pictureFormatList",
                               "videoCodingList",
                               "videoBitrateEdit",
                               "brightnessSlider",
                               "contrastSlider",
                               "saturationSlider",
                               "audioCodingList",
                               "audioBitrateList",
                               "deliveryList",
                               "frequencyEdit",
                               "tsIdEdit",
                               "modeList",
                               "constellationList",
                               "bandwidthList",
                               "codeRateList",
                               "guardList",
                               "symbolRateEdit",
                               "cableConstellationList",
                               "levelSlider",
                               "networkVersionEdit",
                               "originalNetworkIdEdit",
                               "networkIdEdit",
                               "networkNameEdit",
                               "serviceIdEdit",
                               "serviceNameEdit",
                               "lcnEdit",
                               "lcnFlavourList",
                               "pmtPidEdit",
                               "videoPidEdit",
                               "audioPidEdit",
                               "eventNameEdit",
                               "eventTextEdit",
                               "referenceEdit",
                               "logoList",
                               "countryList",
                               "firmwareReloadButton",
                               "setDefaultButton",
                               "loadButton",
                               "saveButton",
                               "iqList",
                               "iqPlot",
                               "iqFromFileButton",
                               "iqToFileButton",
                               "iqFromCsvButton",
                               "iqToCsvButton"};
    QStringList chain;
    QWidget *w = form.findChild<QWidget *>(expected.first());
    QVERIFY(w);
    // The 500-step limit ends the walk even if the chain never comes back to its start.
    for (int guard = 0; guard < 500 && w; ++guard) {
        if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w->objectName()) &&
            !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
        // Coming back to the first widget means the chain has been walked once round, so the walk
        // ends there.
        if (w == form.findChild<QWidget *>(expected.first()))
            break;
    }
    QCOMPARE(chain, expected);
}

void TestForm::lowerStripOnlyForManufacturer_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::newRow("technician") << 0;
    QTest::newRow("manufacturer") << 1;
}

// The manufacturer-only controls are visible only when manufacturerMode is 1. frequencyEdit stays
// visible in both modes, which shows the form itself was shown.
void TestForm::lowerStripOnlyForManufacturer()
{
    QFETCH(int, manufacturer);
    g_settings.manufacturerMode = manufacturer;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.show();
    // isVisible depends on the form having been shown, so these checks only hold after show().
    for (const char *name :
         {"referenceEdit", "countryList", "firmwareReloadButton", "iqList", "iqPlot", "loadButton",
          "saveButton", "iqFromFileButton", "iqToFileButton", "iqFromCsvButton", "iqToCsvButton"}) {
        QWidget *w = form.findChild<QWidget *>(name);
        QVERIFY2(w, name);
        QCOMPARE(w->isVisible(), manufacturer == 1);
    }
    QVERIFY(form.findChild<QWidget *>("frequencyEdit")->isVisible());
}

// Set as Def. Param sets the countdown to 1 and the default request to 1. Firm. Reload emits
// firmwareReloadRequested exactly once.
void TestForm::buttonsSetRequests()
{
    g_settings.manufacturerMode = 1;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    form.findChild<QPushButton *>("setDefaultButton")->click();
    QCOMPARE(form.m_changeCountdown, quint8(1));
    QCOMPARE(form.m_defaultRequest, quint8(1));

    QSignalSpy reload(&form, &SettingsForm::firmwareReloadRequested);
    form.findChild<QPushButton *>("firmwareReloadButton")->click();
    QCOMPARE(reload.size(), 1);
}

// Of the files in the logos folder, only the .dg1 ones are listed, sorted by name: MORVEN,
// TESTCARD, ZEPHA. notes.txt is left out.
void TestForm::logoListIsSorted()
{
    QDir(m_dir.path()).mkpath("logos");
    for (const char *name : {"ZEPHA.dg1", "MORVEN.dg1", "TESTCARD.dg1", "notes.txt"}) {
        QFile f(m_dir.filePath(QStringLiteral("logos/") + name));
        // Opening for writing creates an empty file. The QFile closes it when it goes out of scope
        // at the end of each pass.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    auto *list = form.findChild<QComboBox *>("logoList");
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    QCOMPARE(names, (QStringList{"MORVEN.dg1", "TESTCARD.dg1", "ZEPHA.dg1"}));
    QVERIFY(list->isEditable());

    // A typed name is taken as it is, and Enter does not add it to the list.
    list->lineEdit()->clear();
    // The typed name becomes the current text, but Enter leaves the item count at 3.
    QTest::keyClicks(list->lineEdit(), QStringLiteral("NEW.dg1"));
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("NEW.dg1"));
}

// Two rows per slider: a press on the groove away from the handle, and a drag of the handle
// itself.
void TestForm::trackBarMouseReleaseArmsEdit_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<bool>("onHandle");

    for (const char *name :
         {"levelSlider", "brightnessSlider", "contrastSlider", "saturationSlider"}) {
        QTest::addRow("%s, click on the groove", name) << name << false;
        QTest::addRow("%s, handle dragged", name) << name << true;
    }
}

// Every slider starts at 0, since attenuation 29 puts the level at position 29 - 29 = 0. While the
// mouse is down the countdown is 10, and releasing sets it to 3 in both ways of moving the slider.
void TestForm::trackBarMouseReleaseArmsEdit()
{
    QFETCH(QString, slider);
    QFETCH(bool, onHandle);

    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice(m_device);
    DeviceConfig record = ValidRecord();
    record.attenuationDb = 29; // every handle at the left end
    record.brightness = 0;
    record.contrast = 0;
    record.saturation = 0;
    form.LoadFromBytes(FullBytes(record));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *bar = form.findChild<QSlider *>(slider);
    QVERIFY(bar);
    // Preconditions: loading put the slider at 0 and left no write pending, so the countdown
    // values seen later can only come from the mouse.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(form.m_changeCountdown, quint8(0));

    // Whatever the mouse did on the bar, letting go of it arms the write
    // like any other edit.
    if (onHandle) {
        // While the slider is held down, moving it to the middle sets the countdown to 10. Letting
        // it go below lowers the countdown to 3.
        bar->setSliderDown(true);
        bar->setSliderPosition(bar->maximum() / 2);
        QCOMPARE(form.m_changeCountdown, quint8(10));
        bar->setSliderDown(false);
    } else {
        // Fills a style option from the slider's own state, so subControlRect gives the groove
        // where this style actually draws it.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.tickPosition = bar->tickPosition();
        option.tickInterval = bar->tickInterval();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        const QRect rect =
            bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, bar);
        // Two pixels inside the groove's right end, on its vertical centre: far from the handle,
        // which sits at the left end, so the press lands on the groove.
        const QPoint groove(rect.right() - 2, rect.center().y());
        QTest::mousePress(bar, Qt::LeftButton, {}, groove);
        // A press on the groove moves the value away from 0 while the button is still down, and
        // the countdown shows 10 as during a drag.
        QVERIFY(bar->value() > 0);
        QCOMPARE(form.m_changeCountdown, quint8(10));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, groove);
    }
    // Releasing the mouse leaves the countdown at 3, whichever way the slider was moved.
    QCOMPARE(form.m_changeCountdown, quint8(3));
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
