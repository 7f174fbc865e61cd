// Once the program is asked to end, what would follow a message or a file
// dialog that the stop closed writes nothing: not to the device, not to a
// file.
#include "common/ProgramSettings.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "link/DeviceLink.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VxsimHarness.h"
#include "ui/FileDialogs.h"
#include "ui/ManufacturerTools.h"
#include "ui/SettingsForm.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// A message the stop arrives under: the signal comes while it is open.
class MessageClosedByStop final : public MessageSink
{
public:
    // Registers itself as the process-wide message sink for its lifetime and unregisters when
    // destroyed, so each test keeps it on its own stack.
    MessageClosedByStop() { SetMessageSink(this); }
    ~MessageClosedByStop() override { SetMessageSink(nullptr); }
    // Records the text and raises the stop before returning to the caller, as if the stop came
    // while the warning was on screen.
    void Warning(const QString &, const QString &text) override
    {
        texts << text;
        RequestStop();
    }
    QStringList texts;
};

// File dialogs answered by the test; onOpen runs while "open".
class AnsweredDialogs final : public FileDialogs
{
public:
    // SetFileDialogs makes this object the process-wide file dialogs until it is destroyed.
    AnsweredDialogs() { SetFileDialogs(this); }
    ~AnsweredDialogs() override { SetFileDialogs(nullptr); }
    QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return Answer();
    }
    QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return Answer();
    }
    // Counts each dialog opened, runs onOpen as if something happened while the dialog was up, and
    // returns the preset answer regardless. Discarding that answer after a stop is left to the
    // code under test.
    QString Answer()
    {
        ++opened;
        if (onOpen)
            onOpen();
        return answer;
    }
    QString answer;
    std::function<void()> onOpen;
    int opened = 0;
};

// Hidden entries are listed too, so any leftover file, hidden or not, shows up in the folder
// comparison.
QStringList FolderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestStopRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noDeviceWriteAfterCheckMessage_data();
    void noDeviceWriteAfterCheckMessage();
    void linkSendsNothingOnceStopping();
    void fileDialogsGiveNoName_data();
    void fileDialogsGiveNoName();
    void configSaveWritesNothing_data();
    void configSaveWritesNothing();
    void messagesAreNotShownOnceStopping();

private:
    // Keeps only the host-to-device lines of the simulator transcript (those starting with '>').
    // It drops everything before the first " | ", leaving only the request summaries for
    // comparison.
    QStringList Requests() const;

    // Recreated in each init, so every test talks to a fresh simulator.
    std::unique_ptr<vxtest::Simulator> m_sim;
    // One temporary folder for the whole test object. Its config subfolder is recreated in init
    // and removed in cleanup.
    QTemporaryDir m_dir;
};

void TestStopRequest::init()
{
    ClearStopRequest();
    // cleanup sets manufacturer mode back to 0 and clears the working folder.
    g_settings.manufacturerMode = 1;
    g_settings.workingFolder = m_dir.path();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("config")));
    m_sim = std::make_unique<vxtest::Simulator>();
}

void TestStopRequest::cleanup()
{
    ClearStopRequest();
    m_sim.reset();
    QDir(m_dir.path() + QStringLiteral("/config")).removeRecursively();
    g_settings.workingFolder.clear();
    g_settings.manufacturerMode = 0;
}

QStringList TestStopRequest::Requests() const
{
    QStringList out;
    for (const QString &line : m_sim->Transcript()) {
        if (line.startsWith(u'>'))
            out << line.section(QStringLiteral(" | "), 1);
    }
    return out;
}

void TestStopRequest::noDeviceWriteAfterCheckMessage_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("0x82") << "0x82";
    QTest::newRow("0x78") << "0x78";
}

void TestStopRequest::noDeviceWriteAfterCheckMessage()
{
    QFETCH(QString, type);
    formtest::Recorders recorders;
    QVERIFY(m_sim->Start({"--type", type}));
    DeviceSession session(g_settings);
    QVERIFY(sessiontest::Find(session, {m_sim->LinkPath()}).found);
    SettingsForm form(g_settings, &session);
    sessiontest::Prepare(form, session);
    // Each device family keeps its configuration in a different state file, so the no-write check
    // reads the file that belongs to this type.
    const QString configBefore = type == "0x82" ? "fs/VX360HD/current11.cfg" : "files/590.bin";
    const QByteArray stored = m_sim->StateFile(configBefore);
    QVERIFY(!stored.isEmpty());

    // A frequency the check refuses; its message is open when the stop comes.
    MessageClosedByStop messages;
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("1"));
    // Requests made while finding the device and preparing the form are left out of the count;
    // only those that come after the frequency is entered are compared.
    const qsizetype before = Requests().size();
    sessiontest::Ticks(form, 3);
    // The check refused the value exactly once. After it, no request went out and the stored
    // configuration stayed byte for byte the same.
    QCOMPARE(messages.texts.size(), 1);
    QVERIFY(messages.texts.first().startsWith(QStringLiteral("Enter an integer between")));
    QCOMPARE(Requests().mid(before), QStringList());
    QCOMPARE(m_sim->StateFile(configBefore), stored);
}

void TestStopRequest::linkSendsNothingOnceStopping()
{
    QVERIFY(m_sim->Start({"--type", "0x82"}));
    DeviceLink link;
    link.SetPortPaths({m_sim->LinkPath()});
    QVERIFY(link.FindDevice() != 0);
    const qsizetype before = Requests().size();

    // From here on, every link call has to come back empty without sending anything.
    RequestStop();
    QCOMPARE(link.PollIdentity(), quint8(0));
    QVERIFY(!link.RunCommandLine(QStringLiteral("sync")));
    link.ClosePort();
    // Even after ClosePort, a new FindDevice also returns 0 under the stop.
    QCOMPARE(link.FindDevice(), quint8(0));
    QTest::qWait(200); // anything sent would be in the transcript by now
    QCOMPARE(Requests().mid(before), QStringList());
    // Not a link failure: nothing was tried.
    QCOMPARE(int(link.m_linkError), 0);
}

void TestStopRequest::fileDialogsGiveNoName_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("when"); // "never", "before", "while open"
    QTest::addColumn<int>("opened");
    QTest::addColumn<bool>("named");
    for (const bool save : {true, false}) {
        const char *which = save ? "save" : "open";
        // Without a stop, the dialog opens once and gives the answer. A stop before the call keeps
        // it from opening. A stop while it is open still counts one opening but yields no name.
        QTest::addRow("%s, no stop", which) << save << "never" << 1 << true;
        QTest::addRow("%s, stop before", which) << save << "before" << 0 << false;
        QTest::addRow("%s, stop while open", which) << save << "while open" << 1 << false;
    }
}

void TestStopRequest::fileDialogsGiveNoName()
{
    QFETCH(bool, save);
    QFETCH(QString, when);
    QFETCH(int, opened);
    QFETCH(bool, named);
    AnsweredDialogs dialogs;
    dialogs.answer = m_dir.filePath(QStringLiteral("config/chosen.vx360sd"));
    if (when == "while open")
        dialogs.onOpen = [] { RequestStop(); };
    if (when == "before")
        RequestStop();
    const QString chosen = save ? Dialogs().SaveFileName(nullptr, "Save", m_dir.path(), "*")
                                : Dialogs().OpenFileName(nullptr, "Load", m_dir.path(), "*");
    QCOMPARE(dialogs.opened, opened);
    QCOMPARE(chosen, named ? dialogs.answer : QString());
}

void TestStopRequest::configSaveWritesNothing_data()
{
    QTest::addColumn<bool>("stopInDialog"); // else in a check message of the form
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("dialog open, new file") << true << false;
    QTest::newRow("check message open, new file") << false << false;
    QTest::newRow("check message open, file replaced") << false << true;
}

void TestStopRequest::configSaveWritesNothing()
{
    QFETCH(bool, stopInDialog);
    QFETCH(bool, fileExists);
    formtest::Recorders recorders;
    const QString folder = m_dir.filePath(QStringLiteral("config"));
    const QString target = folder + QStringLiteral("/site.vx360sd");
    // The target is created beforehand, so the replace row can check that the old bytes survive.
    if (fileExists) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    AnsweredDialogs dialogs;
    dialogs.answer = target;
    if (stopInDialog)
        dialogs.onOpen = [] { RequestStop(); };

    IqCalibrationTable table;
    FormHooks hooks;
    // A fixed identity is reported, so the transfer can go ahead without a connected device.
    hooks.device = [] { return DeviceIdentity{QString(), kDeviceType82, 23, 1}; };
    // In every row, buildRecord shows a warning, raises the stop and returns a 600-byte record. A
    // save that went on regardless would write those bytes.
    hooks.buildRecord = [] {
        // The form's check message, closed by the stop.
        ShowWarning(QStringLiteral("ZEPHALINK"), QStringLiteral("Enter an integer."));
        RequestStop();
        return QByteArray(600, 'x');
    };
    ManufacturerTools controller(g_settings, nullptr, table, nullptr, nullptr, hooks);
    controller.TransferConfigFile(true);

    // The folder holds exactly the old file, or nothing, so no new or temporary file was left
    // behind.
    QCOMPARE(FolderEntries(folder),
             fileExists ? QStringList{QStringLiteral("site.vx360sd")} : QStringList());
    if (fileExists) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old contents"));
    }
    // No "Saved" status either, so the save did not report success.
    QVERIFY(!recorders.statusTexts.contains(QStringLiteral("Saved")));
}

void TestStopRequest::messagesAreNotShownOnceStopping()
{
    formtest::Recorders recorders;
    ShowWarning(QStringLiteral("ZEPHALINK"), QStringLiteral("before"));
    RequestStop();
    ShowWarning(QStringLiteral("ZEPHALINK"), QStringLiteral("after"));
    ShowNotice(QStringLiteral("ZEPHALINK"), QStringLiteral("MD5 Error"));
    // Only the warning shown before RequestStop reached the recorders; the later warning and
    // notice added none.
    QCOMPARE(recorders.warnings, QStringList{QStringLiteral("before")});
}

QTEST_MAIN(TestStopRequest)
#include "tst_stoprequest.moc"
