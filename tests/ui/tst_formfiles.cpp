// The settings form with its file buttons and I/Q list: a saved
// configuration loads back into the same form and arms the write and the
// default; a file the loader refuses changes nothing; a frequency in the
// list retunes the form.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "link/DeviceLink.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestRecords.h"
#include "tests/support/VxsimHarness.h"
#include "ui/IqTableView.h"
#include "ui/SettingsForm.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Starts from ValidRecord and replaces only the frequency and the service name, so two records
// built here differ in those two fields and nothing else, for example 578000 "FIRST" against
// 754000 "OTHER".
DeviceConfig Record(int frequencyKhz, const QString &service)
{
    DeviceConfig r = ValidRecord();
    r.frequencyKhz = frequencyKhz;
    r.serviceName = service;
    return r;
}

// Lays the record out as a device of the given type would hold it: kDeviceType82 gets the full
// layout and every other type the compact one. The buffer is value-initialised first, so bytes
// that a layout does not write stay zero.
RecordBuffer Bytes(const DeviceConfig &record, quint8 type)
{
    RecordBuffer buffer{};
    if (type == kDeviceType82)
        WriteFullLayout(record, buffer);
    else
        WriteCompactLayout(record, buffer);
    return buffer;
}

// Everything the form shows, by control name.
QStringList Snapshot(const SettingsForm &form)
{
    // Gives one "name=value" entry per named line edit, per combo box (index and text) and per
    // slider. Sorting makes two snapshots comparable whatever order findChildren returns.
    QStringList out;
    // Unnamed edits are skipped. Edits whose parent is a combo box are skipped too, because the
    // combo's own entry already carries its current text.
    for (const QLineEdit *e : form.findChildren<QLineEdit *>())
        if (!e->objectName().isEmpty() && !qobject_cast<QComboBox *>(e->parent()))
            out << e->objectName() + "=" + e->text();
    for (const QComboBox *c : form.findChildren<QComboBox *>())
        out << c->objectName() + "=" + QString::number(c->currentIndex()) + ":" + c->currentText();
    for (const QSlider *s : form.findChildren<QSlider *>())
        out << s->objectName() + "=" + QString::number(s->value());
    out.sort();
    return out;
}

// Request summaries in the simulator's transcript, write lengths kept.
QStringList Requests(const vxtest::Simulator &sim)
{
    // Keeps only the transcript lines that start with '>' and drops everything up to the first " |
    // ", so each entry reads like "0xC0 read 256".
    QStringList out;
    for (const QString &line : sim.Transcript())
        if (line.startsWith(u'>'))
            out << line.section(QStringLiteral(" | "), 1);
    return out;
}

QPushButton *Button(SettingsForm &form, const char *name)
{
    // Returns null when no push button has that object name. The tests click the result directly,
    // so they depend on the names that buttonsAndListAreReachable checks.
    return form.findChild<QPushButton *>(name);
}

} // namespace

// Each slot builds its own SettingsForm from g_settings. The status, beep, file-dialog and
// load-review hooks point at this object's recorders from init to cleanup.
class FormFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttonsAndListAreReachable();
    void saveThenLoadGivesTheSameForm_data();
    void saveThenLoadGivesTheSameForm();
    void refusedFileLeavesTheFormAlone();
    void frequencyInTheListRetunes();
    void connectingReadsTheTableFirst_data();
    void connectingReadsTheTableFirst();
    void loadedFileIsWrittenAndMadeDefault();
    void unreadTableIsNotSaved_data();
    void unreadTableIsNotSaved();
    void tableNotSentSaysSo_data();
    void tableNotSentSaysSo();

private:
    // Serves as the working folder for every test; init creates its config subfolder and cleanup
    // removes it.
    QTemporaryDir m_dir;
    StatusRecorder m_status;
    BeepRecorder m_beeps;
    // Answers queued in answers are taken by the file dialogs that the form opens.
    // unreadTableIsNotSaved checks that its shown list stays empty.
    ScriptedDialogs m_dialogs;
    ScriptedReviews m_reviews;
    // Holds the working folder from before init, so that cleanup can put it back.
    QString m_savedFolder;
};

void FormFilesTest::init()
{
    // Remember the working folder before redirecting it, so that cleanup restores the value the
    // program had.
    m_savedFolder = g_settings.workingFolder;
    g_settings.workingFolder = m_dir.path();
    // The form saves into config under the working folder (the save test expects config/kept.VXC),
    // so the folder must exist before any button is clicked.
    QDir(m_dir.path()).mkpath("config");
    // Manufacturer mode is on by default; connectingReadsTheTableFirst overrides it per row, and
    // cleanup sets it back to 0.
    g_settings.manufacturerMode = 1;
    // Recorders are emptied before they are installed, so no text or beep from an earlier test is
    // counted.
    m_status = {};
    m_beeps = {};
    m_dialogs = {};
    m_reviews = {};
    SetStatusSink(&m_status);
    SetBeeper(&m_beeps);
    SetFileDialogs(&m_dialogs);
    SetLoadReviews(&m_reviews);
}

void FormFilesTest::cleanup()
{
    // Uninstall every hook so that none still points at this test's recorders once the test is
    // over.
    SetStatusSink(nullptr);
    SetBeeper(nullptr);
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    g_settings.manufacturerMode = 0;
    g_settings.workingFolder = m_savedFolder;
    // Removing config means that a file saved by one test can never be loaded by the next.
    QDir(m_dir.filePath("config")).removeRecursively();
}

void FormFilesTest::buttonsAndListAreReachable()
{
    SettingsForm form(g_settings);
    // Each of the six file buttons must exist and carry a non-empty label. QVERIFY2 names the one
    // that fails.
    for (const char *name : {"loadButton", "saveButton", "iqFromFileButton", "iqToFileButton",
                             "iqFromCsvButton", "iqToCsvButton"})
        QVERIFY2(Button(form, name) && !Button(form, name)->text().isEmpty(), name);
    QVERIFY(form.findChild<QWidget *>("iqPlot"));
    auto *list = form.findChild<IqTableView *>("iqList");
    QVERIFY(list);
    QCOMPARE(list->accessibleName(), QString("I/Q calibration"));
    // The list's header must be in place on a form that has neither a device nor a session.
    QCOMPARE(list->headerItem()->text(IqTableView::AmpColumn), QString("dAmp"));
}

void FormFilesTest::saveThenLoadGivesTheSameForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");
    QTest::newRow("0x78") << 0x78 << "kept.VXC";
    QTest::newRow("0x82") << 0x82 << "kept.VX360SD";
}

void FormFilesTest::saveThenLoadGivesTheSameForm()
{
    QFETCH(int, type);
    QFETCH(QString, file);
    SettingsForm form(g_settings);
    // The lists of the family (no session: nothing is read); a list without
    // a selection would be saved as code 255, which LOAD refuses.
    form.PrepareForDevice({QString(), quint8(type), 23, 0});
    // The timer is stopped so that the countdown and default request checked at the end are not
    // advanced by ticks the test does not control.
    form.StopFormTimer();
    // Clear whatever preparing the form reported, so the status list holds only the save and the
    // load.
    m_status = {};
    m_beeps = {};
    form.LoadFromBytes(Bytes(Record(578000, "FIRST"), quint8(type)));
    // This snapshot is what the reload at the end must reproduce exactly.
    const QStringList shown = Snapshot(form);
    QVERIFY(shown.contains("frequencyEdit=578000"));

    // Two answers are queued, one for the save dialog and one for the load dialog. Both name the
    // path without an extension; the saved file gets the type's extension, .VXC for 0x78 and
    // .VX360SD for 0x82.
    m_dialogs.answers << m_dir.filePath("config/kept") << m_dir.filePath("config/kept");
    Button(form, "saveButton")->click();
    QCOMPARE(m_status.texts, QStringList{"Saved"});
    QFile saved(m_dir.filePath("config/" + file));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    RecordBuffer built{};
    // The file holds exactly what BuildRecord makes from the form: the same length and the same
    // bytes.
    QCOMPARE(int(bytes.size()), int(form.BuildRecord(built)));
    QCOMPARE(bytes, QByteArray(reinterpret_cast<const char *>(built.data()), bytes.size()));

    // A different record is loaded so that the reload has something to undo. Loading from bytes
    // leaves the countdown at 0, unlike the load button.
    form.LoadFromBytes(Bytes(Record(754000, "OTHER"), quint8(type)));
    QVERIFY(Snapshot(form) != shown);
    QCOMPARE(int(form.m_changeCountdown), 0);

    // Uses the second queued answer.
    Button(form, "loadButton")->click();
    QCOMPARE(Snapshot(form), shown);
    QCOMPARE(m_status.texts, (QStringList{"Saved", "Loaded"}));
    // The next tick writes the configuration and makes it the default.
    QCOMPARE(int(form.m_changeCountdown), 1);
    QCOMPARE(int(form.m_defaultRequest), 1);
}

// The form already shows a 0x78 record. A file with the compact extension but full-layout content
// is offered, and the load must be rejected with every part of the form unchanged.
void FormFilesTest::refusedFileLeavesTheFormAlone()
{
    SettingsForm form(g_settings);
    form.SetDevice({QString(), kDeviceType78, 23, 0});
    form.LoadFromBytes(Bytes(Record(578000, "FIRST"), kDeviceType78));
    const QStringList shown = Snapshot(form);
    // A 0x82 record has no compact magic: the loader refuses it.
    const RecordBuffer full = Bytes(Record(754000, "OTHER"), kDeviceType82);
    QFile f(m_dir.filePath("config/old.VXC"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Only the first 800 bytes of the full-layout buffer are written to the file.
    f.write(reinterpret_cast<const char *>(full.data()), 800);
    f.close();
    m_dialogs.answers << f.fileName();
    Button(form, "loadButton")->click();
    QCOMPARE(Snapshot(form), shown);
    // A refused file arms neither the write nor the default request that a good load arms.
    QCOMPARE(int(form.m_changeCountdown), 0);
    QCOMPARE(int(form.m_defaultRequest), 0);
    QCOMPARE(m_status.texts, QStringList{"Configuration Error"});
    // Exactly one beep pair and one "Configuration Error" status are recorded.
    QCOMPARE(m_beeps.beeps, (QList<QPair<int, int>>{{880, 1000}}));
}

void FormFilesTest::frequencyInTheListRetunes()
{
    SettingsForm form(g_settings);
    form.SetDevice({QString(), kDeviceType78, 23, 0});
    form.LoadFromBytes(Bytes(Record(578000, "FIRST"), kDeviceType78));
    // The form is shown so that the list has geometry; CellRect and the double-click depend on it.
    form.show();
    auto *list = form.findChild<IqTableView *>("iqList");
    QVERIFY(list && list->isVisible());

    QFile f(m_dir.filePath("config/cal.iqc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The calibration file's bytes are given as hex and are read by the list's own file loader.
    f.write(QByteArray::fromHex("02"
                                "DA01ED268827"
                                "52021C270827"));
    f.close();
    m_dialogs.answers << f.fileName();
    Button(form, "iqFromFileButton")->click();
    // No device with a table here (hardware 0): the list takes the file alone.
    QCOMPARE(m_status.texts, QStringList{"Loaded, not sent to module"});
    // The list widget and the form's m_iqTable both hold the file's two rows.
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(form.m_iqTable.rowCount, 2);

    const QStringList before = Snapshot(form);
    // A left double-click on the second row's frequency cell retunes the form.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       IqTableView::CellRect(list, 1, IqTableView::FrequencyColumn).center());
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QString("594000"));
    QCOMPARE(form.m_values.frequencyKhz, 594000);
    // A retune from the list arms a write with countdown 3 and no default request. A loaded file
    // instead gives countdown 1 and a default request.
    QCOMPARE(int(form.m_changeCountdown), 3);
    QCOMPARE(int(form.m_defaultRequest), 0);
    // Nothing else in the form moved.
    QStringList after = Snapshot(form);
    // Drop the one entry expected to differ from each side; everything else in the two snapshots
    // must then match.
    after.removeAll("frequencyEdit=594000");
    QStringList expected = before;
    expected.removeAll("frequencyEdit=578000");
    QCOMPARE(after, expected);
}

void FormFilesTest::connectingReadsTheTableFirst_data()
{
    QTest::addColumn<int>("hardware");
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("rows");

    // config is the request sequence for reading the configuration file and table is the one for
    // reading the I/Q table; the expected request list is built from them per row.
    const QStringList config{"0xC0 open-read 590", "0xC0 read 256", "0xC0 close"};
    const QStringList table{"0xC0 open-read 600", "0xC0 read 5", "0xC0 read 18", "0xC0 close"};
    // Only hardware 3 with manufacturer mode on reads the table, before the configuration, and
    // fills 3 rows. Hardware 2, or manufacturer mode off, reads the configuration alone and leaves
    // the list empty.
    QTest::newRow("hardware 3") << 3 << 1 << table + config << 3;
    QTest::newRow("hardware 2") << 2 << 1 << config << 0;
    QTest::newRow("no manufacturer mode") << 3 << 0 << config << 0;
}

void FormFilesTest::connectingReadsTheTableFirst()
{
    QFETCH(int, hardware);
    QFETCH(int, manufacturer);
    QFETCH(QStringList, requests);
    QFETCH(int, rows);

    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x78", "--hw", QString::number(hardware)}));
    // The mode is set before the session and form are made, so both are built with this row's
    // value.
    g_settings.manufacturerMode = manufacturer;
    DeviceSession session(g_settings);
    ForwardToInstalledSinks(session);
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    SettingsForm form(g_settings, &session);
    sessiontest::Prepare(form, session);
    // mid(1) leaves out the first request, which the rows do not fix. QTRY_COMPARE polls until the
    // transcript matches.
    QTRY_COMPARE(Requests(sim).mid(1), requests);
    auto *list = form.findChild<IqTableView *>("iqList");
    QCOMPARE(list->topLevelItemCount(), rows);
    // The list is enabled from hardware 3 upward, whatever the manufacturer mode; the "no
    // manufacturer mode" row expects an enabled but empty list.
    QCOMPARE(list->isEnabled(), hardware >= 3);
    if (rows)
        QCOMPARE(list->topLevelItem(0)->text(IqTableView::PhiColumn), QString("120"));
}

void FormFilesTest::loadedFileIsWrittenAndMadeDefault()
{
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x78", "--hw", "3"}));
    DeviceSession session(g_settings);
    ForwardToInstalledSinks(session);
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    SettingsForm form(g_settings, &session);
    sessiontest::Prepare(form, session);
    form.LoadFromBytes(Bytes(Record(578000, "FROMFILE"), kDeviceType78));
    // The save dialog gets the path without an extension, and the saved file is then loaded as
    // kept.VXC.
    m_dialogs.answers << m_dir.filePath("config/kept");
    Button(form, "saveButton")->click();
    // The form is moved to another record so that the load has to change it back.
    form.LoadFromBytes(Bytes(Record(754000, "OTHER"), kDeviceType78));

    // Count the requests made so far, so that only those caused by the load and the tick are
    // checked.
    const int before = int(Requests(sim).size());
    m_dialogs.answers << m_dir.filePath("config/kept.VXC");
    Button(form, "loadButton")->click();
    QCOMPARE(m_status.texts, (QStringList{"Saved", "Loaded"}));
    // One tick runs the write that the load armed.
    sessiontest::Ticks(form, 1);
    const QStringList sent = Requests(sim).mid(before);
    // Both the 590 and 595 files are opened for writing; on failure the message lists every
    // request sent.
    QVERIFY2(sent.contains("0xC0 open-write 590") && sent.contains("0xC0 open-write 595"),
             qPrintable(sent.join('\n')));
    // Both files on the simulator end up containing the service name from the loaded file.
    QVERIFY(sim.StateFile("files/595.bin").contains("FROMFILE"));
    QVERIFY(sim.StateFile("files/590.bin").contains("FROMFILE"));
    QCOMPARE(m_beeps.beeps, (QList<QPair<int, int>>{{880, 200}}));
    // After the tick the default request is cleared again.
    QCOMPARE(int(form.m_defaultRequest), 0);
}

void FormFilesTest::unreadTableIsNotSaved_data()
{
    QTest::addColumn<QString>("fault");
    // Each fault is injected once in the simulator, making a different step of the table read
    // fail.
    QTest::newRow("open refused") << "refuse@cmd=0xC0/01,times=1";
    QTest::newRow("head unanswered") << "silent@frame=3,times=1";
    QTest::newRow("rows refused") << "refuse@frame=4,times=1";
}

void FormFilesTest::unreadTableIsNotSaved()
{
    QFETCH(QString, fault);

    // A good backup of the table lies in the config folder.
    const QString backup = m_dir.filePath("config/good.iqc");
    // The bytes of the backup, in the list's file format, compared again at the end.
    const QByteArray good = QByteArray::fromHex("02DA01ED268827520218273827");
    {
        QFile f(backup);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(good);
    }
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x78", "--hw", "3", "--fault", fault}));
    DeviceSession session(g_settings);
    ForwardToInstalledSinks(session);
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    SettingsForm form(g_settings, &session);
    sessiontest::Prepare(form, session);
    auto *list = form.findChild<IqTableView *>("iqList");
    // Not read is not a table of no rows.
    QVERIFY(list->NotRead());
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(list->accessibleDescription(), IqTableView::NotReadText());
    // The failed read is reported as a status during the connection.
    QVERIFY(m_status.texts.contains("IQ Calibration read error"));

    // "-> TO FILE" refuses before any dialog: the backup stays as it was.
    m_status = {};
    // An answer pointing at the backup is queued anyway: had a dialog been opened, it would have
    // overwritten that file, and shown.size() proves none was.
    m_dialogs.answers << backup;
    Button(form, "iqToFileButton")->click();
    QCOMPARE(m_dialogs.shown.size(), 0);
    QCOMPARE(m_status.texts, QStringList{"IQ Calibration read error"});
    // The refusal beeps once with a different pair from the configuration error.
    QCOMPARE(m_beeps.beeps, (QList<QPair<int, int>>{{440, 250}}));
    QFile f(backup);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The backup still holds exactly its original bytes.
    QCOMPARE(f.readAll(), good);
}

void FormFilesTest::tableNotSentSaysSo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("status");

    // Each row gives the injected fault, the first requests expected after the load, and the
    // failure status that comes first.
    QTest::newRow("write refused")
        << "refuse@cmd=0xC0/04,times=1"
        << QStringList{"0xC0 open-write 600", "0xC0 write 17", "0xC0 close"}
        << "IQ Calibration not sent to module: the write of file 600 was refused";
    QTest::newRow("open refused") << "refuse@cmd=0xC0/00,times=1"
                                  << QStringList{"0xC0 open-write 600"}
                                  << "IQ Calibration not sent to module: the opening of file "
                                     "600 was refused";
    // Here the file is written and closed before the apply is refused, so the apply is the step
    // that is reported.
    QTest::newRow("apply refused")
        << "refuse@cmd=0xB0,times=1"
        << QStringList{"0xC0 open-write 600", "0xC0 write 17", "0xC0 close", "0xB0 apply"}
        << "IQ Calibration not sent to module: the apply of file 600 was refused";
}

void FormFilesTest::tableNotSentSaysSo()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, requests);
    QFETCH(QString, status);

    const QString path = m_dir.filePath("config/two.iqc");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("02DA01ED268827520218273827"));
    }
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x78", "--hw", "3"}));
    DeviceSession session(g_settings);
    ForwardToInstalledSinks(session);
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    SettingsForm form(g_settings, &session);
    sessiontest::Prepare(form, session);
    // The fault is injected only after the form is prepared, so the reads made during the
    // connection are not hit. The wait gives the simulator time before the load.
    sim.Control(fault.toLatin1());
    QTest::qWait(200);

    // Count the requests so far, so the check starts at those caused by the load.
    const int before = int(Requests(sim).size());
    m_status = {};
    m_dialogs.answers << path;
    // The failure is said, and the table written whole a second later.
    Button(form, "iqFromFileButton")->click();
    // Settle must return true for the retried write and apply to finish.
    QVERIFY(sessiontest::Settle(form));
    // Only the first requests.size() requests after the load are compared; the retry that follows
    // is checked by the lines below.
    QCOMPARE(Requests(sim).mid(before, requests.size()), requests);
    QCOMPARE(m_status.texts,
             (QStringList{status, "IQ Calibration sent to module", "Loaded to module"}));
    // After the retry the form holds no pending write.
    QVERIFY(!form.HoldsWrite());
    QCOMPARE(sim.StateFile("files/600.bin"),
             QByteArray::fromHex("50465A4A02DA01ED268827520218273827"));
    // The retry ends with an apply request.
    QVERIFY(Requests(sim).mid(before).endsWith("0xB0 apply"));
}

QTEST_MAIN(FormFilesTest)
#include "tst_formfiles.moc"
