// The file buttons: dialogs, names, what reaches the form and the device,
// and the messages and beeps the technician gets; LOAD's question before a
// configuration is written.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "config/ConfigCompare.h"
#include "config/ConfigFields.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "iq/IqCsv.h"
#include "link/DeviceLink.h"
#include "startup/SimulatorProcess.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRecords.h"
#include "ui/IqTableView.h"
#include "ui/ManufacturerTools.h"

#include <QtTest>
#include <optional>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

using Beeps = QList<QPair<int, int>>;
const Beeps kFileBeep{{440, 250}};

// Builds a compact-layout record of the given length: five fixed header bytes, then the length as
// two bytes with the low byte first, then filler bytes. Each filler byte is its own index
// truncated to a char. For example, 120 gives 7 header bytes plus fillers 7 to 119, 120 bytes in
// all. Lengths under 7 still yield 7 bytes, because the loop never runs.
QByteArray CompactRecord(int length)
{
    QByteArray r = Hex("50465A4A00");
    r.append(char(length & 0xFF)).append(char(length >> 8));
    for (int i = int(r.size()); i < length; ++i)
        r.append(char(i));
    return r;
}

// A record every rule takes, as the family's file holds it.
QByteArray ValidBytes(quint8 type, const DeviceConfig &record)
{
    // The layout follows the type: kDeviceType82 is written with the full layout and every other
    // type with the compact one. Only the first n bytes of the buffer are returned.
    RecordBuffer buffer{};
    const quint16 n = type == kDeviceType82 ? WriteFullLayout(record, buffer)
                                            : WriteCompactLayout(record, buffer);
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
}

// Writes the type's ValidRecord, so tests that only need an acceptable file of the right layout
// need not build a record.
QByteArray ValidBytes(quint8 type)
{
    return ValidBytes(type, ValidRecord(type));
}

} // namespace

class CalibFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogsOpenInTheConfigFolder_data();
    void dialogsOpenInTheConfigFolder();
    void cancelledDialogsChangeNothing_data();
    void cancelledDialogsChangeNothing();

    void iqSaveWritesTheTable_data();
    void iqSaveWritesTheTable();
    void iqSaveFailure();
    void iqLoadRefusals_data();
    void iqLoadRefusals();
    void iqLoadFillsTheListAndWritesTheDevice();
    void iqLoadWithoutDeviceAccess_data();
    void iqLoadWithoutDeviceAccess();

    void configSaveThenLoad_data();
    void configSaveThenLoad();
    void configSaveFailureBuildsNothing();
    void configLoadRefusals_data();
    void configLoadRefusals();
    void configLoadRejectedByTheLoader();
    void configLoadRefusedByTheRules();
    void configLoadAsksFirst_data();
    void configLoadAsksFirst();
    void configLoadWithdrawnWhenTheFormHides();

    void csvSaveThenLoad();
    void csvLoadRefusals_data();
    void csvLoadRefusals();

private:
    // Builds the controller on first use, so a test can first set m_device, m_record or m_held,
    // and each of these then shapes the hooks.
    ManufacturerTools *Controller();

    // A single temporary folder serves the whole run; init and cleanup create and remove its
    // config subfolder for each test.
    QTemporaryDir m_dir;
    // Recorders that init installs as the program's status sink, beeper, file dialogs and load
    // reviews, so each test reads back what the technician would have seen or heard.
    StatusRecorder m_status;
    BeepRecorder m_beeps;
    ScriptedDialogs m_dialogs;
    ScriptedReviews m_reviews;
    std::unique_ptr<DeviceSession> m_session;
    DeviceIdentity m_device;
    IqCalibrationTable m_table;
    std::unique_ptr<IqTableView> m_list;
    std::unique_ptr<ManufacturerTools> m_controller;
    QByteArray m_record;              // what the form builds
    QList<QByteArray> m_loaded;       // what the form was handed
    std::optional<HeldRecord> m_held; // what the form holds; none: no such hook
    // Counts calls of the form's armWriteAndDefault hook.
    int m_armed = 0;
    // Counts calls of the form's buildRecord hook; configSaveFailureBuildsNothing relies on it
    // staying at 0.
    int m_built = 0;
    // The working folder from before init, restored by cleanup.
    QString m_savedFolder;
};

// Points the working folder at the temporary folder and turns manufacturer mode off. It resets
// every recorder and installs it, then makes a new session with these settings. It also restores
// the three-row IQ table that most tests check is left untouched.
void CalibFlowsTest::init()
{
    m_savedFolder = g_settings.workingFolder;
    g_settings.workingFolder = m_dir.path();
    // The dialogs are expected to open in this folder, with a trailing slash, and save tests list
    // its files. The folder must therefore exist, and it must start empty.
    QDir(m_dir.path()).mkpath("config");
    g_settings.manufacturerMode = 0;
    m_status = {};
    m_beeps = {};
    m_dialogs = {};
    m_reviews = {};
    SetStatusSink(&m_status);
    SetBeeper(&m_beeps);
    SetFileDialogs(&m_dialogs);
    SetLoadReviews(&m_reviews);
    m_session = std::make_unique<DeviceSession>(g_settings);
    // Every test starts with a 0x78 device unless it sets m_device.type itself.
    m_device = {QString(), kDeviceType78, 23, 0};
    m_table = {};
    m_table.rowCount = 3;
    m_table.rows[0] = {474, -35, 120};
    m_table.rows[1] = {594, 12, -8};
    m_table.rows[2] = {858, 0, 0};
    // A 120-byte compact record is what the form builds by default.
    m_record = CompactRecord(120);
    m_loaded.clear();
    m_held.reset();
    m_armed = 0;
    m_built = 0;
    m_list = std::make_unique<IqTableView>();
    // Dropped so that Controller() builds a fresh controller with this test's hooks.
    m_controller.reset();
}

void CalibFlowsTest::cleanup()
{
    // The controller was handed raw pointers to the list and the session, so it is destroyed
    // before them.
    m_controller.reset();
    m_list.reset();
    SetStatusSink(nullptr);
    SetBeeper(nullptr);
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    m_session.reset();
    g_settings.manufacturerMode = 0;
    g_settings.workingFolder = m_savedFolder;
    // Removes the config folder so the next test starts with it empty; the temporary folder itself
    // outlives all tests.
    QDir(m_dir.filePath("config")).removeRecursively();
}

ManufacturerTools *CalibFlowsTest::Controller()
{
    // m_held decides whether the heldRecord hook exists at all. With no hook, the load has no
    // device record to compare with, so every field is asked (see configSaveThenLoad).
    if (!m_controller) {
        FormHooks hooks;
        hooks.buildRecord = [this] {
            ++m_built;
            return m_record;
        };
        // Always accepts, so the controller alone decides what is loaded and armed.
        hooks.loadFromBytes = [this](const QByteArray &record) {
            m_loaded << record;
            return true;
        };
        hooks.armWriteAndDefault = [this] { ++m_armed; };
        hooks.device = [this] { return m_device; };
        if (m_held)
            hooks.heldRecord = [this] { return *m_held; };
        m_controller = std::make_unique<ManufacturerTools>(g_settings, m_session.get(), m_table,
                                                           m_list.get(), nullptr, hooks);
        // Filled at once, so the list matches m_table before any button is pressed.
        m_controller->FillIqList();
    }
    return m_controller.get();
}

// Only the configuration rows vary the type: the filter depends on it, *.vxc for 0x78 and
// *.vx360sd for 0x82. The IQ rows keep 0x78.
void CalibFlowsTest::dialogsOpenInTheConfigFolder_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filter");
    QTest::newRow("SAVE 0x78") << "config" << 0x78 << true << "Save Configuration"
                               << "Config. (*.vxc)";
    QTest::newRow("LOAD 0x78") << "config" << 0x78 << false << "Load Configuration"
                               << "Config. (*.vxc)";
    QTest::newRow("SAVE 0x82") << "config" << 0x82 << true << "Save Configuration"
                               << "Config. (*.vx360sd)";
    QTest::newRow("LOAD 0x82") << "config" << 0x82 << false << "Load Configuration"
                               << "Config. (*.vx360sd)";
    QTest::newRow("TO FILE") << "iq" << 0x78 << true << "Save IQ Calibration"
                             << "IQ-Table. (*.iqc)";
    QTest::newRow("FROM FILE") << "iq" << 0x78 << false << "Load IQ Calibration"
                               << "IQ-Table. (*.iqc)";
    QTest::newRow("TO CSV") << "csv" << 0x78 << true << "Save IQ Calibration as CSV"
                            << "IQ-Table CSV (*.csv)";
    QTest::newRow("FROM CSV") << "csv" << 0x78 << false << "Load IQ Calibration from CSV"
                              << "IQ-Table CSV (*.csv)";
}

void CalibFlowsTest::dialogsOpenInTheConfigFolder()
{
    QFETCH(QString, button);
    QFETCH(int, type);
    QFETCH(bool, save);
    QFETCH(QString, title);
    QFETCH(QString, filter);
    m_device.type = quint8(type);
    if (button == "config")
        Controller()->TransferConfigFile(save);
    else if (button == "csv")
        Controller()->TransferIqFile(save, ManufacturerTools::IqFormat::Csv);
    else
        Controller()->TransferIqFile(save);
    // Exactly one dialog per button press, whatever the outcome.
    QCOMPARE(m_dialogs.shown.size(), 1);
    QCOMPARE(m_dialogs.shown[0].save, save);
    QCOMPARE(m_dialogs.shown[0].title, title);
    QCOMPARE(m_dialogs.shown[0].filter, filter);
    QCOMPARE(m_dialogs.shown[0].folder, m_dir.path() + "/config/");
}

void CalibFlowsTest::cancelledDialogsChangeNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("save");
    QTest::newRow("SAVE") << "config" << true;
    QTest::newRow("LOAD") << "config" << false;
    QTest::newRow("TO FILE") << "iq" << true;
    QTest::newRow("FROM FILE") << "iq" << false;
    QTest::newRow("TO CSV") << "csv" << true;
    QTest::newRow("FROM CSV") << "csv" << false;
}

// No answer is queued in m_dialogs, so every dialog ends unanswered. The checks then require
// silence, no hook calls, an untouched table, no file and no review.
void CalibFlowsTest::cancelledDialogsChangeNothing()
{
    QFETCH(QString, button);
    QFETCH(bool, save);
    if (button == "config")
        Controller()->TransferConfigFile(save);
    else if (button == "csv")
        Controller()->TransferIqFile(save, ManufacturerTools::IqFormat::Csv);
    else
        Controller()->TransferIqFile(save);
    QVERIFY(m_status.texts.isEmpty());
    QVERIFY(m_beeps.beeps.isEmpty());
    QCOMPARE(m_built + m_armed + int(m_loaded.size()), 0);
    QCOMPARE(m_table.rowCount, 3);
    QVERIFY(QDir(m_dir.filePath("config")).isEmpty());
    QVERIFY(m_reviews.asked.isEmpty());
}

// The expected length is one count byte plus six bytes per row: 3 rows give 19, 0 rows give 1, 100
// rows give 601.
void CalibFlowsTest::iqSaveWritesTheTable_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("created");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("length");
    // The extension is appended when missing and kept when it matches regardless of case. Any
    // other extension gets .iqc added after it.
    QTest::newRow("cal") << "cal"
                         << "cal.iqc" << 3 << 19;
    QTest::newRow("cal.IQC") << "cal.IQC"
                             << "cal.IQC" << 3 << 19;
    QTest::newRow("cal.txt") << "cal.txt"
                             << "cal.txt.iqc" << 3 << 19;
    QTest::newRow("empty table") << "none"
                                 << "none.iqc" << 0 << 1;
    QTest::newRow("full table") << "full"
                                << "full.iqc" << 100 << 601;
}

void CalibFlowsTest::iqSaveWritesTheTable()
{
    QFETCH(QString, typed);
    QFETCH(QString, created);
    QFETCH(int, rows);
    QFETCH(int, length);
    m_table.rowCount = rows;
    m_dialogs.answers << m_dir.filePath("config/" + typed);
    Controller()->TransferIqFile(true);
    // Exactly one file is created, under the expected name.
    QCOMPARE(QDir(m_dir.filePath("config")).entryList(QDir::Files), QStringList{created});
    const QByteArray bytes = ReadFile(m_dir.filePath("config/" + created));
    QCOMPARE(int(bytes.size()), length);
    QCOMPARE(bytes, EncodeIqFile(m_table));
    // The check on the first row's six bytes applies only to the three-row table from init.
    if (rows == 3)
        QCOMPARE(bytes.mid(1, 6), Hex("DA01ED268827"));
    QCOMPARE(m_status.texts, QStringList{"Saved from module"});
    // The message lasts 2000 and nothing waits on it.
    QCOMPARE(m_status.durations, QList<int>{2000});
    QVERIFY(!m_status.waited);
    QVERIFY(m_beeps.beeps.isEmpty());
}

void CalibFlowsTest::iqSaveFailure()
{
    // The parent folder does not exist, so the file cannot be created.
    m_dialogs.answers << m_dir.filePath("no-such-folder/cal");
    Controller()->TransferIqFile(true);
    QCOMPARE(m_status.texts, QStringList{"IQ Calibration write Error"});
    QCOMPARE(m_beeps.beeps, kFileBeep);
}

void CalibFlowsTest::iqLoadRefusals_data()
{
    // The "<missing>" marker means no file is written, so the dialog names a file that does not
    // exist.
    QTest::addColumn<QByteArray>("content"); // "<missing>": no such file
    const QByteArray row = Hex("DA01ED268827");
    QTest::newRow("missing") << QByteArray("<missing>");
    QTest::newRow("empty") << QByteArray();
    // This file does hold 101 complete rows; only the count above 100 refuses it.
    QTest::newRow("count above 100") << QByteArray(1, char(101)) + row.repeated(101);
    // The count says 2, but only one six-byte row follows.
    QTest::newRow("shorter than its count") << Hex("02") + row;
}

void CalibFlowsTest::iqLoadRefusals()
{
    QFETCH(QByteArray, content);
    if (content != "<missing>")
        QVERIFY(WriteFile(m_dir.filePath("config/bad.iqc"), content));
    // The answer has no extension, so the loader must add .iqc to reach bad.iqc.
    m_dialogs.answers << m_dir.filePath("config/bad");
    Controller()->TransferIqFile(false);
    QCOMPARE(m_status.texts, QStringList{"IQ Calibration read error"});
    QCOMPARE(m_beeps.beeps, kFileBeep);
    // After a refusal, the table rows and the list are still those from init.
    QCOMPARE(m_table.rowCount, 3);
    QCOMPARE(m_table.rows[0], (IqCalibrationRow{474, -35, 120}));
    QCOMPARE(m_list->topLevelItemCount(), 3);
}

void CalibFlowsTest::iqLoadFillsTheListAndWritesTheDevice()
{
    SimulatorProcess sim;
    QTemporaryDir folder;
    QString why;
    // Runs the 0x78 simulator with hardware 3 and a transcript of the requests it receives; why
    // carries the reason if start-up fails.
    QVERIFY2(sim.Start(QStringLiteral(VXSIM_PATH), "0x78", &why,
                       {"--hw", "3", "--transcript", folder.filePath("t.txt")}),
             qPrintable(why));
    g_settings.manufacturerMode = true;
    // The session is remade because the one from init was built while manufacturer mode was off.
    m_session = std::make_unique<DeviceSession>(g_settings); // made with the mode
    // Finds the device on the simulator's link, and its identity replaces m_device so the hook
    // reports the real device.
    QVERIFY(sessiontest::Find(*m_session, {sim.LinkPath()}).found);
    m_device = m_session->Identity();

    // One count byte and two six-byte rows, 13 bytes in all.
    QVERIFY(WriteFile(m_dir.filePath("config/two.iqc"), Hex("02"
                                                            "DA01ED268827"
                                                            "E8031027F426")));
    m_dialogs.answers << m_dir.filePath("config/two.iqc");
    Controller()->TransferIqFile(false);
    // Waits until the session has finished the write before the device's file is read.
    QVERIFY(sessiontest::Settle(*m_session));
    QCOMPARE(m_table.rowCount, 2);
    QCOMPARE(m_table.rows[1], (IqCalibrationRow{1000, 0, -28}));
    QCOMPARE(m_list->topLevelItemCount(), 2);
    QCOMPARE(m_list->topLevelItem(1)->text(3), QString("-28"));
    QCOMPARE(m_status.texts, QStringList{"Loaded to module"});
    QVERIFY(m_beeps.beeps.isEmpty());

    // The device's file holds four header bytes, then the same count and rows: 4 + 1 + 12 = 17
    // bytes, the size of the single write request below.
    QCOMPARE(ReadFile(sim.StateFolder() + "/files/600.bin"), Hex("50465A4A02"
                                                                 "DA01ED268827"
                                                                 "E8031027F426"));
    QFile transcript(folder.filePath("t.txt"));
    QVERIFY(transcript.open(QIODevice::ReadOnly));
    QStringList requests;
    // Keeps only the lines whose second space-separated field is ">", taking the text after the
    // first " | " as the request.
    for (const QString &line : QString::fromLatin1(transcript.readAll()).split('\n'))
        if (line.section(' ', 1, 1) == ">")
            requests << line.section(" | ", 1);
    QCOMPARE(requests, (QStringList{"0x10 identify", "0xC0 open-write 600", "0xC0 write 17",
                                    "0xC0 close", "0xB0 apply"}));
}

// Only a 0x78 device with hardware 3 in manufacturer mode takes the table, as the previous test
// shows. Each row here breaks exactly one of these three conditions.
void CalibFlowsTest::iqLoadWithoutDeviceAccess_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("hardware");
    QTest::addColumn<int>("manufacturer");
    QTest::newRow("hardware 2") << 0x78 << 2 << 1;
    QTest::newRow("hardware 0") << 0x78 << 0 << 1;
    QTest::newRow("no manufacturer mode") << 0x78 << 3 << 0;
    QTest::newRow("0x82 device") << 0x82 << 3 << 1;
}

void CalibFlowsTest::iqLoadWithoutDeviceAccess()
{
    // The file is taken into the table and the list, but the device keeps no
    // table of its own here: the message must not claim it took the file.
    QFETCH(int, type);
    QFETCH(int, hardware);
    QFETCH(int, manufacturer);
    m_device.type = quint8(type);
    m_device.hardware = quint8(hardware);
    g_settings.manufacturerMode = manufacturer;

    // One count byte and one six-byte row.
    QVERIFY(WriteFile(m_dir.filePath("config/one.iqc"), Hex("01E8031027F426")));
    m_dialogs.answers << m_dir.filePath("config/one");
    Controller()->TransferIqFile(false);
    QCOMPARE(m_table.rowCount, 1);
    QCOMPARE(m_table.rows[0], (IqCalibrationRow{1000, 0, -28}));
    QCOMPARE(m_list->topLevelItemCount(), 1);
    QCOMPARE(m_status.texts, QStringList{"Loaded, not sent to module"});
    QCOMPARE(m_status.durations, QList<int>{2000});
    QVERIFY(m_beeps.beeps.isEmpty());
    // No request reached a link, so the session reports no link error.
    QVERIFY(!m_session->TakeLinkError());
}

void CalibFlowsTest::configSaveThenLoad_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("created");
    QTest::addColumn<QByteArray>("record");
    // Under 0x82 the event text is 100 characters long, to check that long texts survive the save.
    DeviceConfig longTexts = ValidRecord(kDeviceType82);
    longTexts.eventText = QString(100, 'e');
    // Appended extensions are upper case, .VXC or .VX360SD. A typed extension of the right kind is
    // kept with its own case, and any other is followed by the appended one.
    QTest::newRow("0x78 abc") << 0x78 << "abc"
                              << "abc.VXC" << ValidBytes(kDeviceType78);
    QTest::newRow("0x78 abc.vxc") << 0x78 << "abc.vxc"
                                  << "abc.vxc" << ValidBytes(kDeviceType78);
    QTest::newRow("0x78 abc.txt") << 0x78 << "abc.txt"
                                  << "abc.txt.VXC" << ValidBytes(kDeviceType78);
    QTest::newRow("0x82 abc") << 0x82 << "abc"
                              << "abc.VX360SD" << ValidBytes(kDeviceType82, longTexts);
    QTest::newRow("0x82 ABC.VX360SD") << 0x82 << "ABC.VX360SD"
                                      << "ABC.VX360SD" << ValidBytes(kDeviceType82);
}

void CalibFlowsTest::configSaveThenLoad()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, created);
    QFETCH(QByteArray, record);
    m_device.type = quint8(type);
    m_record = record;
    const QString path = m_dir.filePath("config/" + created);
    // A 3000-byte file already has the name; reading back exactly the record proves the save
    // truncates it rather than overwriting only the start.
    QVERIFY(WriteFile(path, QByteArray(3000, 'o'))); // an older, longer file is replaced
    // Two answers are queued: the first is used by the save dialog, the second by the load dialog.
    m_dialogs.answers << m_dir.filePath("config/" + typed) << m_dir.filePath("config/" + typed);

    Controller()->TransferConfigFile(true);
    QCOMPARE(m_built, 1);
    QCOMPARE(ReadFile(path), record);
    QCOMPARE(QDir(m_dir.filePath("config")).entryList(QDir::Files), QStringList{created});
    QCOMPARE(m_status.texts, QStringList{"Saved"});

    // No record of the device's to compare with: every field is asked, and
    // all are written.
    Controller()->TransferConfigFile(false);
    QCOMPARE(m_reviews.asked.size(), 1);
    QVERIFY(!m_reviews.asked[0].deviceRead);
    QCOMPARE(m_reviews.asked[0].fileName, created);
    // One review row for each configuration field of the device's type.
    QCOMPARE(m_reviews.asked[0].rows.size(), qsizetype(ConfigFieldsOf(quint8(type)).size()));
    QCOMPARE(m_loaded.size(), 1);
    // The form is handed a buffer of kConfigRecordCapacity bytes: the file's bytes first, then
    // zeros for the rest.
    QCOMPARE(int(m_loaded[0].size()), kConfigRecordCapacity);
    QCOMPARE(m_loaded[0].left(record.size()), record);
    QCOMPARE(m_loaded[0].mid(record.size()), QByteArray(kConfigRecordCapacity - record.size(), 0));
    QCOMPARE(m_armed, 1);
    QCOMPARE(m_status.texts, (QStringList{"Saved", "Loaded"}));
    QCOMPARE(m_status.durations, (QList<int>{2000, 2000}));
    QVERIFY(m_beeps.beeps.isEmpty());
}

void CalibFlowsTest::configSaveFailureBuildsNothing()
{
    m_dialogs.answers << m_dir.filePath("no-such-folder/abc");
    Controller()->TransferConfigFile(true);
    // The file is opened before the record is built, so a failed open never calls the form's
    // buildRecord hook.
    QCOMPARE(m_built, 0);
    QCOMPARE(m_status.texts, QStringList{"Config. write Error"});
    QCOMPARE(m_beeps.beeps, kFileBeep);
}

void CalibFlowsTest::configLoadRefusals_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("content"); // "<missing>": no such file
    QTest::newRow("missing") << 0x78 << QByteArray("<missing>");
    // A 4097-byte record, one byte over the 4096 limit.
    QTest::newRow("longer than 4096") << 0x78 << CompactRecord(4097);
    // A record in the compact layout is refused for a 0x82 device.
    QTest::newRow("compact record under 0x82") << 0x82 << CompactRecord(120);
}

void CalibFlowsTest::configLoadRefusals()
{
    QFETCH(int, type);
    QFETCH(QByteArray, content);
    m_device.type = quint8(type);
    // The answer names no extension, so the file is written under the name the device type's
    // extension gives.
    const QString name = type == 0x78 ? "bad.VXC" : "bad.VX360SD";
    if (content != "<missing>")
        QVERIFY(WriteFile(m_dir.filePath("config/" + name), content));
    m_dialogs.answers << m_dir.filePath("config/bad");
    Controller()->TransferConfigFile(false);
    QCOMPARE(m_status.texts, QStringList{"Config. read error"});
    QCOMPARE(m_beeps.beeps, kFileBeep);
    QVERIFY(m_loaded.isEmpty());
    QCOMPARE(m_armed, 0);
}

void CalibFlowsTest::configLoadRejectedByTheLoader()
{
    // A 0x82 record offered to a 0x78 device: the loader refuses it with its
    // own message; it is not reported as loaded, nor written, nor made default.
    QVERIFY(WriteFile(m_dir.filePath("config/old.VXC"), QByteArray(1000, 'r')));
    m_dialogs.answers << m_dir.filePath("config/old.VXC");
    Controller()->TransferConfigFile(false);
    QCOMPARE(m_loaded.size(), 1);
    QCOMPARE(m_armed, 0);
    QVERIFY(m_status.texts.isEmpty());
    QVERIFY(m_beeps.beeps.isEmpty());
}

void CalibFlowsTest::configLoadRefusedByTheRules()
{
    // A file the rules refuse is said with the field before any question.
    DeviceConfig bad = ValidRecord(kDeviceType78);
    // 30000 is below the allowed range of 47000 to 862000 that the message names.
    bad.frequencyKhz = 30000;
    QVERIFY(WriteFile(m_dir.filePath("config/bad.VXC"), ValidBytes(kDeviceType78, bad)));
    // A device record is held, yet the refusal comes before any review is asked.
    m_held = HeldRecord{ValidRecord(kDeviceType78), true};
    m_dialogs.answers << m_dir.filePath("config/bad.VXC");
    Controller()->TransferConfigFile(false);
    QVERIFY(m_reviews.asked.isEmpty());
    QCOMPARE(m_status.texts,
             QStringList{"Config. file refused: frequencyKhz: Enter an integer between 47000 and "
                         "862000."});
    QCOMPARE(m_beeps.beeps, kFileBeep);
    QVERIFY(m_loaded.isEmpty());
    QCOMPARE(m_armed, 0);
}

void CalibFlowsTest::configLoadAsksFirst_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("reply"); // write, cancel
    // Fields listed here are unticked in the review, so the device's value is kept for them.
    QTest::addColumn<QStringList>("untick");
    QTest::addColumn<QStringList>("fileFields"); // the fields that change
    QTest::addColumn<QString>("status");

    const QStringList both{"frequencyKhz", "serviceName"};
    QTest::newRow("0x78 write") << 0x78 << "write" << QStringList{} << both << "Loaded";
    QTest::newRow("0x82 write") << 0x82 << "write" << QStringList{} << both << "Loaded";
    QTest::newRow("0x82 frequency kept")
        << 0x82 << "write" << QStringList{"frequencyKhz"} << QStringList{"serviceName"} << "Loaded";
    QTest::newRow("0x78 cancel") << 0x78 << "cancel" << QStringList{} << QStringList{} << "";
    // With both changed fields unticked, nothing would change, so nothing is written.
    QTest::newRow("nothing ticked")
        << 0x82 << "write" << both << QStringList{} << "Nothing to change";
    // Two PIDs alike, one from the device and one from the file: each
    // passed alone, the record they make does not.
    QTest::newRow("pids clash")
        << 0x82 << "write" << QStringList{"videoPid"} << QStringList{}
        << "Config. not written: audioPid: The PMT, video and audio PIDs must differ.";
}

void CalibFlowsTest::configLoadAsksFirst()
{
    QFETCH(int, type);
    QFETCH(QString, reply);
    QFETCH(QStringList, untick);
    QFETCH(QStringList, fileFields);
    QFETCH(QString, status);
    m_device.type = quint8(type);
    const DeviceConfig device = ValidRecord(quint8(type));
    DeviceConfig file = device;
    file.frequencyKhz = 522000;
    file.serviceName = "NEWS";
    // Only this row swaps the PIDs, and it unticks the frequency and the name so that only PID
    // rows remain. With videoPid unticked, the device's video PID stays while the file's audio PID
    // equals that same value: the two match, and the combined record is refused.
    if (QTest::currentDataTag() == QByteArray("pids clash")) {
        // The file swaps the video and audio PIDs.
        file.videoPid = device.audioPid;
        file.audioPid = device.videoPid;
        untick << "frequencyKhz"
               << "serviceName";
    }
    // Both extensions are written, so the extensionless answer finds the file whichever one the
    // type picks.
    QVERIFY(WriteFile(m_dir.filePath("config/site.VXC"), ValidBytes(quint8(type), file)));
    QVERIFY(WriteFile(m_dir.filePath("config/site.VX360SD"), ValidBytes(quint8(type), file)));
    m_held = HeldRecord{device, true};
    m_reviews.reply =
        reply == "cancel" ? ScriptedReviews::Reply::Cancel : ScriptedReviews::Reply::Write;
    m_reviews.untick = untick;
    m_dialogs.answers << m_dir.filePath("config/site");
    Controller()->TransferConfigFile(false);

    QCOMPARE(m_reviews.asked.size(), 1);
    QVERIFY(m_reviews.asked[0].deviceRead);
    QStringList asked;
    for (const ConfigDifference &row : m_reviews.asked[0].rows)
        asked << row.Name();
    // The asked rows are checked for every row but the PID one, whose review also lists the
    // swapped PIDs.
    if (QTest::currentDataTag() != QByteArray("pids clash"))
        QCOMPARE(asked, (QStringList{"frequencyKhz", "serviceName"}));
    QCOMPARE(m_status.texts, status.isEmpty() ? QStringList{} : QStringList{status});
    // With no field taken from the file, nothing is handed, nothing armed and no question is left
    // pending.
    if (fileFields.isEmpty()) {
        QVERIFY(m_loaded.isEmpty());
        QCOMPARE(m_armed, 0);
        QVERIFY(!Controller()->LoadPending());
        return;
    }
    QCOMPARE(m_loaded.size(), 1);
    QCOMPARE(m_armed, 1);
    DeviceConfig loaded = device;
    // Parsed over a copy of the device record, then compared with the device record after
    // TakeFields has applied just the listed fields from the file.
    QVERIFY(ParseRecordRaw(quint8(type), m_loaded[0], loaded));
    QCOMPARE(loaded, TakeFields(quint8(type), device, file, fileFields));
}

void CalibFlowsTest::configLoadWithdrawnWhenTheFormHides()
{
    // The question outlives nothing: the form hidden (the link lost), an
    // answer that comes after writes nothing.
    QWidget form;
    form.show();
    FormHooks hooks;
    hooks.loadFromBytes = [this](const QByteArray &record) {
        m_loaded << record;
        return true;
    };
    hooks.armWriteAndDefault = [this] { ++m_armed; };
    hooks.device = [this] { return m_device; };
    hooks.heldRecord = [] { return HeldRecord{ValidRecord(kDeviceType78), true}; };
    ManufacturerTools tools(g_settings, m_session.get(), m_table, m_list.get(), &form, hooks);
    DeviceConfig file = ValidRecord(kDeviceType78);
    file.serviceName = "NEWS";
    QVERIFY(WriteFile(m_dir.filePath("config/site.VXC"), ValidBytes(kDeviceType78, file)));
    // Hold leaves the question unanswered, so the load stays pending until Give answers it.
    m_reviews.reply = ScriptedReviews::Reply::Hold;
    m_dialogs.answers << m_dir.filePath("config/site.VXC");
    tools.TransferConfigFile(false);
    QVERIFY(tools.LoadPending());
    // Hiding the form withdraws the pending load.
    form.hide();
    QVERIFY(!tools.LoadPending());
    // An answer to write, coming after the withdrawal, must change nothing.
    m_reviews.Give(true);
    QVERIFY(m_loaded.isEmpty());
    QCOMPARE(m_armed, 0);
    QVERIFY(m_status.texts.isEmpty());
}

void CalibFlowsTest::csvSaveThenLoad()
{
    // The save gets "cal" and adds .csv; the load then gets the full name.
    m_dialogs.answers << m_dir.filePath("config/cal") << m_dir.filePath("config/cal.csv");
    Controller()->TransferIqFile(true, ManufacturerTools::IqFormat::Csv);
    QCOMPARE(ReadFile(m_dir.filePath("config/cal.csv")),
             QByteArray("frequency,dAmp,dPhi\n474,-35,120\n594,12,-8\n858,0,0\n"));
    QCOMPARE(m_status.texts, QStringList{"Saved from module"});

    const IqCalibrationTable saved = m_table;
    // The table is replaced by a single row and the list refilled, so only the load can bring back
    // the three rows.
    m_table.rowCount = 1;
    m_table.rows[0] = {100, 1, 1};
    Controller()->FillIqList();
    Controller()->TransferIqFile(false, ManufacturerTools::IqFormat::Csv);
    QCOMPARE(m_table.rowCount, 3);
    QVERIFY(m_table.rows == saved.rows);
    QCOMPARE(m_list->topLevelItemCount(), 3);
    QCOMPARE(m_list->topLevelItem(0)->text(IqTableView::AmpColumn), QString("-35"));
    // No device with a table here: the list takes the file alone.
    QCOMPARE(m_status.texts, (QStringList{"Saved from module", "Loaded, not sent to module"}));
    QVERIFY(m_beeps.beeps.isEmpty());
}

void CalibFlowsTest::csvLoadRefusals_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no such file
    QTest::addColumn<QString>("status");
    const QByteArray head = "frequency,dAmp,dPhi\n";
    QTest::newRow("missing") << QByteArray("<missing>") << "IQ Calibration read error";
    QTest::newRow("third line malformed")
        << head + "474,1,2\n594;3;4\n"
        << "IQ Calibration read error: line 3: 1 values, 3 expected";
    QTest::newRow("out of range")
        << head + "474,1,2\n594,3,10001\n"
        << "IQ Calibration read error: line 3: dPhi 10001 is out of range (-10000 to 10000)";
    // A binary IQ file is refused already at its first line, which is not the CSV header.
    QTest::newRow("an .iqc file") << Hex("02DA01ED268827520218273827")
                                  << "IQ Calibration read error: line 1: the first line must be "
                                     "\"frequency,dAmp,dPhi\"";
}

void CalibFlowsTest::csvLoadRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    if (content != "<missing>")
        QVERIFY(WriteFile(m_dir.filePath("config/bad.csv"), content));
    // The answer has no extension, so the loader adds .csv to reach bad.csv.
    m_dialogs.answers << m_dir.filePath("config/bad");
    Controller()->TransferIqFile(false, ManufacturerTools::IqFormat::Csv);
    QCOMPARE(m_status.texts, QStringList{status});
    QCOMPARE(m_beeps.beeps, kFileBeep);
    // Nothing changes: not the table, not the list.
    QCOMPARE(m_table.rowCount, 3);
    QCOMPARE(m_table.rows[1], (IqCalibrationRow{594, 12, -8}));
    QCOMPARE(m_list->topLevelItemCount(), 3);
    QCOMPARE(m_list->topLevelItem(1)->text(IqTableView::AmpColumn), QString("12"));
}

QTEST_MAIN(CalibFlowsTest)
#include "tst_calibflows.moc"
