// LOAD shows what will change before anything is written: the fields that
// differ between the device (a simulated one) and the file, in the form's
// words; "Write" writes the ticked ones and keeps the device's values for
// the rest, "Cancel" and a stop request write nothing, an equal file says
// so. And the dialog itself, over the accessibility interfaces and the
// keyboard.
#include "common/ProgramSettings.h"
#include "common/StopRequest.h"
#include "config/ConfigChecks.h"
#include "config/ConfigCompare.h"
#include "config/ConfigFields.h"
#include "link/DeviceLink.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRecords.h"
#include "tests/support/VxsimHarness.h"
#include "ui/LoadReview.h"
#include "ui/ManufacturerTools.h"
#include "ui/SettingsForm.h"

#include <QAccessible>
#include <QtTest>
#include <QtWidgets>

namespace {

// Tests what LOAD does on a SettingsForm connected to a vxtest::Simulator, and the
// LoadChangesDialog by itself. init points the shared g_settings at a temporary working folder
// with a config subfolder, turns on manufacturer mode and installs recorders and scripted dialogs,
// so a test queues file paths in m_dialogs and sets the reply and unticked fields of m_reviews
// before pressing a button. Connect starts a simulator of the given type and builds the form over
// a session that has found it; Load then writes a record as a file and clicks LOAD. Writes and
// DeviceState read the simulator's transcript and stored configuration to tell what, if anything,
// reached the device.
ProgramSettings g_settings;

// Type 82 records use the full layout and every other type the compact one; n is the number of
// bytes the layout filled.
QByteArray Bytes(const DeviceConfig &record, quint8 type)
{
    RecordBuffer buffer{};
    const quint16 n = type == kDeviceType82 ? WriteFullLayout(record, buffer)
                                            : WriteCompactLayout(record, buffer);
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
}

// The configuration the simulated device keeps.
DeviceConfig DeviceState(const vxtest::Simulator &sim, quint8 type)
{
    DeviceConfig record;
    // Where the configuration is stored in the simulator's state depends on the type, in the same
    // way as the layout in Bytes.
    const QByteArray bytes =
        sim.StateFile(type == kDeviceType82 ? "fs/VX360HD/current11.cfg" : "files/590.bin");
    ParseRecordOfFamily(type, RecordBufferFrom(bytes), record);
    return record;
}

// Requests that write the configuration, in the simulator's transcript.
QStringList Writes(const vxtest::Simulator &sim)
{
    QStringList out;
    for (const QString &line : sim.Transcript()) {
        const QString request = line.section(QStringLiteral(" | "), 1);
        // Only outgoing lines, those starting with '>', count, and of these only requests that
        // begin with 0x50 or open a file for writing.
        if (line.startsWith(u'>') && (request.startsWith("0x50") || request.contains("open-write")))
            out << request;
    }
    return out;
}

// One summary per difference row, in the order the rows are held.
QStringList Summaries(const LoadReviewRequest &request)
{
    QStringList out;
    for (const ConfigDifference &row : request.rows)
        out << row.Summary();
    return out;
}

// Every interface below iface with the given role, depth first.
QList<QAccessibleInterface *> WithRole(QAccessibleInterface *iface, QAccessible::Role role)
{
    QList<QAccessibleInterface *> found;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (!child)
            continue;
        if (child->role() == role)
            found << child;
        found << WithRole(child, role);
    }
    return found;
}

// The first interface whose accessible name matches exactly, or nullptr when none does.
QAccessibleInterface *Named(const QList<QAccessibleInterface *> &list, const QString &name)
{
    for (QAccessibleInterface *iface : list)
        if (iface->text(QAccessible::Name) == name)
            return iface;
    return nullptr;
}

// The file differs from the device in three fields: frequency, constellation and aspect ratio.
LoadReviewRequest ThreeRows(bool deviceRead = true)
{
    const DeviceConfig device = ValidRecord(kDeviceType82);
    DeviceConfig file = device;
    file.frequencyKhz = 522000;
    file.constellation = 1;
    file.aspectRatio = 1;
    LoadReviewRequest request;
    request.fileName = "site.VX360SD";
    request.deviceRead = deviceRead;
    request.rows = CompareForLoad(kDeviceType82, deviceRead ? &device : nullptr, file);
    // With no device record every field comes back as a row, so the request is cut to three
    // consecutive rows from index 4 to keep the dialog small.
    if (!deviceRead)
        request.rows = request.rows.mid(4, 3);
    return request;
}

} // namespace

class LoadReviewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void differencesAreShownThenWritten_data();
    void differencesAreShownThenWritten();
    void equalFileChangesNothing_data();
    void equalFileChangesNothing();
    void cancelWritesNothing();
    void stopWhileOpenWritesNothing();
    void notReadDeviceTakesTheWholeFile();
    void answerWaitsForTheRequestOut();

    void dialogOverAccessibility();
    void dialogByKeyboard_data();
    void dialogByKeyboard();
    void dialogOfANotReadDevice();
    void realDialogDoesNotWait();

private:
    // Members are built in the order written and destroyed in reverse, so the form goes before the
    // session and the session before the simulator.
    struct Rig
    {
        vxtest::Simulator sim;
        DeviceSession session{g_settings};
        std::unique_ptr<SettingsForm> form;
    };
    bool Connect(Rig &rig, quint8 type, const QStringList &extra = {});
    void Load(SettingsForm &form, const DeviceConfig &file);

    // One temporary folder serves all tests of the object; cleanup empties its config subfolder
    // between them.
    QTemporaryDir m_dir;
    StatusRecorder m_status;
    BeepRecorder m_beeps;
    ScriptedDialogs m_dialogs;
    ScriptedReviews m_reviews;
    QString m_savedFolder;
};

void LoadReviewTest::init()
{
    // The working folder is saved so that cleanup can restore it.
    m_savedFolder = g_settings.workingFolder;
    g_settings.workingFolder = m_dir.path();
    QDir(m_dir.path()).mkpath("config");
    g_settings.manufacturerMode = 1;
    m_status = {};
    m_beeps = {};
    m_dialogs = {};
    m_reviews = {};
    SetStatusSink(&m_status);
    SetBeeper(&m_beeps);
    SetFileDialogs(&m_dialogs);
    SetLoadReviews(&m_reviews);
}

void LoadReviewTest::cleanup()
{
    // A stop requested by a test must not carry over to the next one.
    ClearStopRequest();
    SetStatusSink(nullptr);
    SetBeeper(nullptr);
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    g_settings.manufacturerMode = 0;
    g_settings.workingFolder = m_savedFolder;
    QDir(m_dir.filePath("config")).removeRecursively();
}

bool LoadReviewTest::Connect(Rig &rig, quint8 type, const QStringList &extra)
{
    // Any failure returns false, so a test's QVERIFY(Connect(...)) stops it there.
    if (!rig.sim.Start(QStringList{"--type", FamilyName(type)} + extra))
        return false;
    ForwardToInstalledSinks(rig.session);
    if (!sessiontest::Find(rig.session, {rig.sim.LinkPath()}).found)
        return false;
    rig.form = std::make_unique<SettingsForm>(g_settings, &rig.session);
    sessiontest::Prepare(*rig.form, rig.session);
    // Texts and beeps from connecting are discarded so the test sees only those of its own steps.
    m_status = {};
    m_beeps = {};
    return true;
}

void LoadReviewTest::Load(SettingsForm &form, const DeviceConfig &file)
{
    // The file's name is chosen by the connected device's type, and it is written in that type's
    // layout.
    const quint8 type = form.Device().type;
    const QString path =
        m_dir.filePath(type == kDeviceType82 ? "config/site.VX360SD" : "config/site.VXC");
    // QVERIFY in a void helper only returns from the helper; the caller carries on.
    QVERIFY(WriteFile(path, Bytes(file, type)));
    // The scripted open dialog will answer with this path when LOAD asks for a file.
    m_dialogs.answers << path;
    form.findChild<QPushButton *>("loadButton")->click();
}

void LoadReviewTest::differencesAreShownThenWritten_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("untick");
    QTest::newRow("0x78, all written") << 0x78 << QStringList{};
    QTest::newRow("0x82, all written") << 0x82 << QStringList{};
    QTest::newRow("0x78, frequency kept") << 0x78 << QStringList{"frequencyKhz"};
    QTest::newRow("0x82, frequency kept") << 0x82 << QStringList{"frequencyKhz"};
}

void LoadReviewTest::differencesAreShownThenWritten()
{
    QFETCH(int, type);
    QFETCH(QStringList, untick);
    const quint8 family = quint8(type);
    Rig rig;
    QVERIFY(Connect(rig, family));
    SettingsForm &form = *rig.form;
    const DeviceConfig device = DeviceState(rig.sim, family);
    // The simulator starts every device at 474000 kHz, which the row texts below rely on.
    QCOMPARE(device.frequencyKhz, 474000);

    // Starts from the form's own record so that only the four fields changed below differ.
    DeviceConfig file = form.m_record;
    file.frequencyKhz = 522000;
    file.constellation = 1;
    file.serviceName = "NEWS";
    // Flips the ratio between 0 and 1, whichever it was: 1 - 0 = 1 and 1 - 1 = 0.
    file.aspectRatio = 1 - file.aspectRatio;
    const ConfigField *aspect = FindConfigField(family, "aspectRatio");
    // The row is built from the field's own meanings rather than fixed text, since the starting
    // ratio depends on the device type.
    const QString aspectRow = "Pict. Format: " + aspect->meanings[form.m_record.aspectRatio] +
                              " \u2192 " + aspect->meanings[file.aspectRatio];
    m_reviews.untick = untick;
    const int writesBefore = int(Writes(rig.sim).size());
    Load(form, file);

    QCOMPARE(m_reviews.asked.size(), 1);
    // The device's record was read, so each row has a device value to show.
    QVERIFY(m_reviews.asked[0].deviceRead);
    // The form's words and units, in the layout's order.
    QCOMPARE(Summaries(m_reviews.asked[0]),
             (QStringList{"Frequency: 474000 kHz \u2192 522000 kHz",
                          "Constellation (DVB-T): QAM64 \u2192 QAM16",
                          "Service name: \"ZEPHALINK\" \u2192 \"NEWS\"", aspectRow}));
    QCOMPARE(m_status.texts, QStringList{"Loaded"});
    // Nothing is written before the next tick; then the record and the default.
    QCOMPARE(int(Writes(rig.sim).size()), writesBefore);
    // After one tick the record and the default request go out.
    sessiontest::Ticks(form, 1);
    QVERIFY(int(Writes(rig.sim).size()) > writesBefore);

    const DeviceConfig taken = DeviceState(rig.sim, family);
    // When the frequency row was unticked, the device keeps its 474000; otherwise it takes the
    // file's 522000.
    QCOMPARE(taken.frequencyKhz, untick.isEmpty() ? 522000 : 474000);
    QCOMPARE(taken.constellation, 1);
    QCOMPARE(taken.serviceName, QString("NEWS"));
    QCOMPARE(taken.aspectRatio, file.aspectRatio);
    // A field that did not differ keeps the device's value.
    QCOMPARE(taken.networkName, device.networkName);
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(),
             QString::number(taken.frequencyKhz));
}

void LoadReviewTest::equalFileChangesNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("0x78") << 0x78;
    QTest::newRow("0x82") << 0x82;
}

void LoadReviewTest::equalFileChangesNothing()
{
    QFETCH(int, type);
    Rig rig;
    QVERIFY(Connect(rig, quint8(type)));
    SettingsForm &form = *rig.form;
    // SAVE, then LOAD what was saved.
    m_dialogs.answers << m_dir.filePath("config/same") << m_dir.filePath("config/same");
    form.findChild<QPushButton *>("saveButton")->click();
    const QStringList writes = Writes(rig.sim);
    form.findChild<QPushButton *>("loadButton")->click();
    QCOMPARE(m_status.texts, (QStringList{"Saved", "Nothing to change"}));
    QVERIFY(m_reviews.asked.isEmpty());
    // Nothing is armed: no write countdown and no default request.
    QCOMPARE(int(form.m_changeCountdown), 0);
    QCOMPARE(int(form.m_defaultRequest), 0);
    sessiontest::Ticks(form, 2);
    // Even after two ticks the transcript holds no writes beyond those from the save.
    QCOMPARE(Writes(rig.sim), writes);
}

void LoadReviewTest::cancelWritesNothing()
{
    Rig rig;
    QVERIFY(Connect(rig, kDeviceType78));
    SettingsForm &form = *rig.form;
    DeviceConfig file = form.m_record;
    file.frequencyKhz = 522000;
    // The review answers Cancel as soon as it is asked.
    m_reviews.reply = ScriptedReviews::Reply::Cancel;
    const QStringList writes = Writes(rig.sim);
    Load(form, file);
    QCOMPARE(m_reviews.asked.size(), 1);
    QCOMPARE(Summaries(m_reviews.asked[0]), QStringList{"Frequency: 474000 kHz \u2192 522000 kHz"});
    // A cancelled load shows no status, and the form still shows the device's value.
    QVERIFY(m_status.texts.isEmpty());
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QString("474000"));
    QCOMPARE(int(form.m_changeCountdown), 0);
    sessiontest::Ticks(form, 2);
    QCOMPARE(Writes(rig.sim), writes);
    QCOMPARE(DeviceState(rig.sim, kDeviceType78).frequencyKhz, 474000);
}

void LoadReviewTest::stopWhileOpenWritesNothing()
{
    Rig rig;
    QVERIFY(Connect(rig, kDeviceType82));
    SettingsForm &form = *rig.form;
    DeviceConfig file = form.m_record;
    file.serviceName = "NEWS";
    // Hold keeps the review open until Give answers it.
    m_reviews.reply = ScriptedReviews::Reply::Hold;
    const QStringList writes = Writes(rig.sim);
    Load(form, file);
    QCOMPARE(m_reviews.asked.size(), 1);
    // The stop comes while the review is still open, so the "Write" given next must be ignored.
    RequestStop();
    m_reviews.Give(true);
    QVERIFY(m_status.texts.isEmpty());
    QCOMPARE(form.findChild<QLineEdit *>("serviceNameEdit")->text(), QString("ZEPHALINK"));
    QCOMPARE(int(form.m_changeCountdown), 0);
    QCOMPARE(int(form.m_defaultRequest), 0);
    sessiontest::Ticks(form, 2);
    QCOMPARE(Writes(rig.sim), writes);
}

void LoadReviewTest::notReadDeviceTakesTheWholeFile()
{
    // The device's configuration cannot be read (its file refused): the form
    // holds nothing of it, and a file is how it is repaired.
    Rig rig;
    // The fault refuses one request, so the form's first read of the configuration fails; the test
    // does not depend on the meaning of its arguments.
    QVERIFY(Connect(rig, kDeviceType78, {"--hw", "2", "--fault", "refuse@cmd=0xC0/01,times=1"}));
    SettingsForm &form = *rig.form;
    DeviceConfig file = ValidRecord(kDeviceType78);
    file.serviceName = "REPAIRED";
    Load(form, file);
    QCOMPARE(m_reviews.asked.size(), 1);
    const LoadReviewRequest &asked = m_reviews.asked[0];
    QVERIFY(!asked.deviceRead);
    // With no device values to compare against, every field of the type becomes a row, each
    // showing "not read".
    QCOMPARE(asked.rows.size(), qsizetype(ConfigFieldsOf(kDeviceType78).size()));
    for (const ConfigDifference &row : asked.rows)
        QCOMPARE(row.deviceText, QString("not read"));
    QVERIFY(Summaries(asked).contains("Service name: not read \u2192 \"REPAIRED\""));
    QCOMPARE(m_status.texts, QStringList{"Loaded"});
    sessiontest::Ticks(form, 1);
    const DeviceConfig taken = DeviceState(rig.sim, kDeviceType78);
    QCOMPARE(taken.serviceName, QString("REPAIRED"));
    // Fields the file leaves at their valid values are written too, so the device takes the whole
    // file.
    QCOMPARE(taken.frequencyKhz, file.frequencyKhz);
    QCOMPARE(taken.pmtPid, file.pmtPid);
}

void LoadReviewTest::answerWaitsForTheRequestOut()
{
    // "Write" given while a read of the form's is out: the read's outcome
    // would show the device over the file's values and clear the countdown.
    // The file goes in once the read is back.
    Rig rig;
    QVERIFY(Connect(rig, kDeviceType78));
    SettingsForm &form = *rig.form;
    DeviceConfig file = form.m_record;
    file.frequencyKhz = 522000;
    m_reviews.reply = ScriptedReviews::Reply::Hold;
    Load(form, file);
    // Starts a read of the device while the review is still held open.
    form.LoadFromDevice();
    QVERIFY(form.Busy());
    m_reviews.Give(true);
    // The answer is deferred: nothing is armed and nothing is reported until the read is back.
    QCOMPARE(int(form.m_changeCountdown), 0);
    QVERIFY(m_status.texts.isEmpty());
    QVERIFY(sessiontest::Settle(form));
    QCOMPARE(m_status.texts, QStringList{"Loaded"});
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QString("522000"));
    // Once the read has settled the file's values are applied over it, and the countdown and
    // default request are both armed at 1.
    QCOMPARE(int(form.m_changeCountdown), 1);
    QCOMPARE(int(form.m_defaultRequest), 1);
    sessiontest::Ticks(form, 1);
    QCOMPARE(DeviceState(rig.sim, kDeviceType78).frequencyKhz, 522000);
}

void LoadReviewTest::dialogOverAccessibility()
{
    const LoadReviewRequest request = ThreeRows();
    LoadChangesDialog dialog(request);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&dialog);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Dialog);

    // Every row readable: its box named by the whole row, its values as text.
    const QList<QAccessibleInterface *> boxes = WithRole(iface, QAccessible::CheckBox);
    QStringList names;
    for (QAccessibleInterface *box : boxes) {
        names << box->text(QAccessible::Name);
        // Every row starts ticked and can be changed.
        QVERIFY(box->state().checked);
        QVERIFY(!box->state().disabled);
    }
    QCOMPARE(names, (QStringList{"Frequency: 474000 kHz \u2192 522000 kHz",
                                 "Constellation (DVB-T): QAM64 \u2192 QAM16",
                                 "Pict. Format: 16/9 \u2192 4/3"}));
    QVERIFY(!boxes[0]->text(QAccessible::Description).isEmpty());
    const QList<QAccessibleInterface *> texts = WithRole(iface, QAccessible::StaticText);
    QAccessibleInterface *fileValue = Named(texts, "522000 kHz");
    QVERIFY(fileValue);
    QCOMPARE(fileValue->text(QAccessible::Description), QString("Frequency, file"));
    QVERIFY(Named(texts, "QAM64"));

    // A box set by name, then "Write" pressed the same way.
    QAccessibleInterface *constellation = Named(boxes, "Constellation (DVB-T): QAM64 \u2192 QAM16");
    QVERIFY(constellation && constellation->actionInterface());
    // Unticks the constellation row through its accessible toggle action, as assistive software
    // would.
    constellation->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!constellation->state().checked);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QAccessibleInterface *write = Named(WithRole(iface, QAccessible::Button), "Write");
    QVERIFY(write && write->actionInterface());
    write->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
    QVERIFY(dialog.Answer().write);
    // The answer lists the ticked fields in row order, here the first and the third.
    QCOMPARE(dialog.Answer().fields, (QStringList{"frequencyKhz", "aspectRatio"}));
}

void LoadReviewTest::dialogByKeyboard_data()
{
    // Each letter stands for one key press, sent to whichever widget has focus at that moment.
    QTest::addColumn<QString>("keys"); // s: Space, t: Tab, e: Enter, x: Escape
    QTest::addColumn<bool>("write");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("Enter writes all")
        << "e" << true << QStringList{"frequencyKhz", "constellation", "aspectRatio"};
    QTest::newRow("Space unticks the first")
        << "se" << true << QStringList{"constellation", "aspectRatio"};
    QTest::newRow("Tab then Space unticks the second")
        << "tse" << true << QStringList{"frequencyKhz", "aspectRatio"};
    QTest::newRow("Escape cancels") << "sx" << false << QStringList{};
    // Nothing ticked: Write is off and Enter does nothing; Escape still works.
    QTest::newRow("all unticked") << "ststsex" << false << QStringList{};
}

void LoadReviewTest::dialogByKeyboard()
{
    QFETCH(QString, keys);
    QFETCH(bool, write);
    QFETCH(QStringList, fields);
    LoadChangesDialog dialog(ThreeRows());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Focus starts on the first box, so a Space at once acts on the frequency row.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.Boxes().first()));
    QSignalSpy finished(&dialog, &QDialog::finished);
    for (const QChar key : keys) {
        // Focus is read again before each key so that the widget a Tab moved to receives the next
        // one.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        const Qt::Key k = key == 's'   ? Qt::Key_Space
                          : key == 't' ? Qt::Key_Tab
                          : key == 'e' ? Qt::Key_Return
                                       : Qt::Key_Escape;
        QTest::keyClick(focus, k);
        // Enter while Write is disabled must not close the dialog.
        if (key == 'e' && !dialog.WriteButton()->isEnabled())
            QCOMPARE(finished.size(), 0);
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dialog.Answer().write, write);
    QCOMPARE(dialog.Answer().fields, fields);
}

void LoadReviewTest::dialogOfANotReadDevice()
{
    // Nothing of the device's to keep: every row on, and it stays on.
    LoadChangesDialog dialog(ThreeRows(false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&dialog);
    const QList<QAccessibleInterface *> boxes = WithRole(iface, QAccessible::CheckBox);
    QCOMPARE(boxes.size(), 3);
    for (QAccessibleInterface *box : boxes) {
        QVERIFY(box->text(QAccessible::Name).contains(": not read \u2192 "));
        QVERIFY(box->state().checked);
        // The boxes are ticked and disabled, so no row can be left out.
        QVERIFY(box->state().disabled);
    }
    QVERIFY(dialog.WriteButton()->isEnabled());
    dialog.WriteButton()->click();
    QCOMPARE(dialog.Answer().fields.size(), 3);
}

void LoadReviewTest::realDialogDoesNotWait()
{
    // The program's own question: shown over the form and answered later,
    // with nothing waiting for it in between.
    SetLoadReviews(nullptr);
    QWidget form;
    form.resize(300, 200);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<QByteArray> loaded;
    int armed = 0;
    IqCalibrationTable table;
    FormHooks hooks;
    hooks.loadFromBytes = [&loaded](const QByteArray &record) {
        loaded << record;
        return true;
    };
    hooks.armWriteAndDefault = [&armed] { ++armed; };
    hooks.device = [] { return DeviceIdentity{QString(), kDeviceType82, 23, 1}; };
    hooks.heldRecord = [] { return HeldRecord{ValidRecord(kDeviceType82), true}; };
    // No session and no list are given; the hooks supply the device, the held record and where the
    // loaded bytes go.
    ManufacturerTools tools(g_settings, nullptr, table, nullptr, &form, hooks);
    DeviceConfig file = ValidRecord(kDeviceType82);
    file.serviceName = "NEWS";
    QVERIFY(WriteFile(m_dir.filePath("config/site.VX360SD"), Bytes(file, kDeviceType82)));
    m_dialogs.answers << m_dir.filePath("config/site.VX360SD");

    // Returns while the dialog is still open rather than running a loop of its own to wait for it.
    tools.TransferConfigFile(false);
    // Back here with the question open: no loop of its own ran it.
    QPointer<LoadChangesDialog> dialog = form.findChild<LoadChangesDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(tools.LoadPending());
    QVERIFY(loaded.isEmpty());
    QCOMPARE(dialog->Boxes().size(), 1);
    // Only the service name differs between the held record and the file, so the dialog has one
    // box.
    QCOMPARE(dialog->Boxes()[0]->accessibleName(),
             QString("Service name: \"SVC\" \u2192 \"NEWS\""));

    // Clicking Write passes the record to loadFromBytes once and arms the write and default once.
    QTest::mouseClick(dialog->WriteButton(), Qt::LeftButton);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(armed, 1);
    QVERIFY(!tools.LoadPending());
    QCOMPARE(m_status.texts, QStringList{"Loaded"});
    // The dialog deletes itself after it closes, which the guarded pointer sees as null once the
    // deletion has run.
    QTRY_VERIFY(!dialog);
}

QTEST_MAIN(LoadReviewTest)
#include "tst_loadreview.moc"
