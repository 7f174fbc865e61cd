// The settings form against the simulated device on a pseudo-terminal: what
// goes on the line for an edit, a track bar drag, making the configuration
// the default, the idle poll, and what the form shows afterwards. Ticks of
// the form timer are driven by hand so that the sequences are exact.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VxsimHarness.h"
#include "ui/SettingsForm.h"

#include <QAccessible>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

const QStringList kWrite82{"0x50 write-config N", "0x70 read-config"};
const QStringList kReadBack78{"0xC0 open-read 590", "0xC0 read 256", "0xC0 close"};

// Making a 0x82 device's default with the form's logo of 1000 bytes.
const QStringList kMakeDefault82{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\"",
                                 "0x80 \"mount /dev/mmcblk0p1 /mnt\"",
                                 "0xA0 create /mnt/logo.dg1",
                                 "0xA0 append 400",
                                 "0xA0 append 400",
                                 "0xA0 append 200",
                                 "0xA0 close",
                                 "0x80 \"umount /mnt\"",
                                 "0x80 \"sync\"",
                                 "0x20 restart"};

QStringList Write78(int file)
{
    return QStringList{QStringLiteral("0xC0 open-write %1").arg(file), "0xC0 write N", "0xC0 close",
                       "0xB0 apply"} +
           kReadBack78;
}

} // namespace

class TestFormDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneWriteThreeTicksAfterLastEdit_data();
    void oneWriteThreeTicksAfterLastEdit();
    void trackBarDragHoldsCountdown();
    void makeDefault82_data();
    void makeDefault82();
    void makeDefault78();
    void statusTwoReloadsOnlyWhileIdle_data();
    void statusTwoReloadsOnlyWhileIdle();
    void deliverySystem_data();
    void deliverySystem();
    void failedReadBackKeepsForm_data();
    void failedReadBackKeepsForm();
    void nothingWrittenBeforeFirstRead();
    void noDefaultWithoutWrite_data();
    void noDefaultWithoutWrite();
    void checkMessageDuringLoadWritesNothing();
    void editIsJournalled_data();
    void editIsJournalled();

    // A failed exchange stops the sequence; what the user asked for is held
    // and written whole again.
    void stopsAtFirstFailure_data();
    void stopsAtFirstFailure();
    void heldRecordRestoredAfterLinkLoss();
    void lateReplyIsNoRecord();
    void damagedFileIsRefused_data();
    void damagedFileIsRefused();
    void unreadableConfigurationShowsNoValues();
    void logoListOffersWhatTheDeviceCanStore();

    // No nested event loops: what the user does while a request is out.
    void defaultWithACheckMessageWritesOnce();
    void typingDuringAWriteIsKept();
    void accessibilityDuringAWrite();
    void editLostWithTheLinkIsSaid();
    void writeTakenDespiteALostReplyIsConfirmed();

private:
    bool Connect(const QStringList &options);
    // Requests the device received since the last Mark(), record lengths
    // replaced by N.
    QStringList Requests();
    void Mark() { m_mark = AllRequests().size(); }
    QStringList AllRequests() const;
    static void Ticks(SettingsForm &form, int n) { sessiontest::Ticks(form, n); }
    // Connects the form as the supervisor would, with its timer left to the
    // test.
    void Prepare(SettingsForm &form) { sessiontest::Prepare(form, *m_session); }
    // A new search, as the supervisor makes after a lost link.
    bool Find() { return sessiontest::Find(*m_session, {m_sim->LinkPath()}).found; }

    std::unique_ptr<vxtest::Simulator> m_sim;
    std::unique_ptr<DeviceSession> m_session;
    QTemporaryDir m_dir;
    qsizetype m_mark = 0;
};

void TestFormDevice::init()
{
    g_settings.manufacturerMode = 1;
    SetTextLanguage(0);
    g_settings.workingFolder = m_dir.path();
    m_sim = std::make_unique<vxtest::Simulator>();
}

void TestFormDevice::cleanup()
{
    SetJournalPath(QString());
    m_session.reset();
    m_sim.reset();
    g_settings.workingFolder.clear();
    g_settings.manufacturerMode = 0;
}

bool TestFormDevice::Connect(const QStringList &options)
{
    if (!m_sim->Start(options))
        return false;
    m_session = std::make_unique<DeviceSession>(g_settings);
    ForwardToInstalledSinks(*m_session);
    if (!Find())
        return false;
    Mark();
    return true;
}

QStringList TestFormDevice::AllRequests() const
{
    QStringList out;
    static const QRegularExpression length(QStringLiteral("^(0x50 write-config|0xC0 write) \\d+$"));
    for (const QString &line : m_sim->Transcript()) {
        if (!line.startsWith(u'>'))
            continue;
        QString summary = line.section(QStringLiteral(" | "), 1);
        summary.replace(length, QStringLiteral("\\1 N"));
        out << summary;
    }
    return out;
}

QStringList TestFormDevice::Requests()
{
    return AllRequests().mid(m_mark);
}

void TestFormDevice::oneWriteThreeTicksAfterLastEdit_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("write");

    QTest::newRow("0x82") << "0x82" << kWrite82;
    QTest::newRow("0x78") << "0x78" << Write78(590);
}

void TestFormDevice::oneWriteThreeTicksAfterLastEdit()
{
    QFETCH(QString, type);
    QFETCH(QStringList, write);

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    QCOMPARE(form.m_changeCountdown, quint8(0));
    QCOMPARE(form.findChild<QLineEdit *>("serviceNameEdit")->text(), QStringLiteral("ZEPHALINK"));

    Mark();
    // Typed key by key, a tick between keys: each key re-arms the countdown.
    QLineEdit *frequency = form.findChild<QLineEdit *>("frequencyEdit");
    frequency->clear();
    for (QChar key : QStringLiteral("522000")) {
        QTest::keyClick(frequency, key.toLatin1());
        QCOMPARE(form.m_changeCountdown, quint8(3));
        Ticks(form, 1);
    }
    QTest::keyClicks(form.findChild<QLineEdit *>("serviceNameEdit"), QStringLiteral("2"));
    Ticks(form, 2);
    QCOMPARE(Requests(), QStringList{}); // pending: no write, no poll
    Ticks(form, 1);
    QCOMPARE(Requests(), write);
    QCOMPARE(form.m_changeCountdown, quint8(0));
    // The form shows what the device took.
    QCOMPARE(form.m_record.frequencyKhz, 522000);
    QCOMPARE(form.m_record.serviceName, QStringLiteral("ZEPHALINK2"));
    QCOMPARE(frequency->text(), QStringLiteral("522000"));

    // Idle again: the next tick only polls.
    Mark();
    Ticks(form, 1);
    QCOMPARE(Requests(), QStringList{"0x10 identify"});
    QVERIFY(recorders.warnings.isEmpty());
    QVERIFY(!m_session->TakeLinkError());
}

void TestFormDevice::editIsJournalled_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("0x82") << "0x82";
    QTest::newRow("0x78") << "0x78";
}

void TestFormDevice::editIsJournalled()
{
    QFETCH(QString, type);
    const QString journalPath = m_dir.filePath(QStringLiteral("journal.jsonl"));
    QFile::remove(journalPath);
    SetJournalFrontEnd(QStringLiteral("window"));
    SetJournalPath(journalPath);

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    QLineEdit *frequency = form.findChild<QLineEdit *>("frequencyEdit");
    frequency->clear();
    QTest::keyClicks(frequency, QStringLiteral("522000"));
    Ticks(form, 3);
    QCOMPARE(form.m_record.frequencyKhz, 522000);

    // One line: the write and the one field it changed; reading back what was
    // written adds nothing, and neither do the polls.
    Ticks(form, 2);
    QFile journal(journalPath);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = journal.readAll().split('\n');
    QCOMPARE(lines.size(), 2); // the line and the empty rest after its end
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(entry.value("frontEnd").toString(), "window");
    QCOMPARE(entry.value("action").toString(), "configuration write");
    QCOMPARE(entry.value("outcome").toString(), "taken");
    QCOMPARE(entry.value("family").toString(), type);
    QCOMPARE(entry.value("port").toString(), m_sim->LinkPath());
    const QJsonObject fields = entry.value("fields").toObject();
    QCOMPARE(fields.keys(), QStringList{"frequencyKhz"});
    QCOMPARE(fields.value("frequencyKhz").toArray(), (QJsonArray{474000, 522000}));
}

void TestFormDevice::trackBarDragHoldsCountdown()
{
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    auto *level = form.findChild<QSlider *>("levelSlider");
    QCOMPARE(level->value(), 29); // the simulator's record: full level

    Mark();
    level->setSliderDown(true);
    for (int position : {28, 27, 26, 25, 24}) {
        level->setSliderPosition(position);
        QCOMPARE(form.m_changeCountdown, quint8(10));
        Ticks(form, 2);
    }
    QCOMPARE(form.findChild<QLabel *>("levelText")->text(), QStringLiteral("-5dB"));
    QCOMPARE(Requests(), QStringList{});
    level->setSliderDown(false);
    QCOMPARE(form.m_changeCountdown, quint8(3));
    Ticks(form, 2);
    QCOMPARE(Requests(), QStringList{});
    Ticks(form, 1);
    QCOMPARE(Requests(), kWrite82);
    QCOMPARE(form.m_record.attenuationDb, 5);

    // A key on the track bar moves it too: two seconds of ticks.
    Mark();
    QTest::keyClick(level, Qt::Key_Left);
    QCOMPARE(form.m_changeCountdown, quint8(10));
    Ticks(form, 9);
    QCOMPARE(Requests(), QStringList{});
    Ticks(form, 1);
    QCOMPARE(Requests(), kWrite82);
    QCOMPARE(form.m_record.attenuationDb, 6);
}

void TestFormDevice::makeDefault82_data()
{
    QTest::addColumn<QString>("logoName");
    QTest::addColumn<int>("logoSize");   // -1: no such file in logos
    QTest::addColumn<QString>("linkTo"); // the logo is a link to this file outside logos
    QTest::addColumn<QStringList>("upload");
    QTest::addColumn<QString>("notice"); // why no logo was sent

    const QStringList blocks{"0xA0 create /mnt/logo.dg1", "0xA0 append 400", "0xA0 append 400",
                             "0xA0 append 200", "0xA0 close"};
    QTest::newRow("logo of 1000 bytes") << "MORVEN.dg1" << 1000 << "" << blocks << "";
    QTest::newRow("logo of 400 bytes")
        << "ZEPHA.dg1" << 400 << ""
        << QStringList{"0xA0 create /mnt/logo.dg1", "0xA0 append 400", "0xA0 close"} << "";
    // Without a logo to send, the device's own is left alone: creating the
    // device's file would empty it.
    QTest::newRow("missing logo") << "NONE.dg1" << -1 << "" << QStringList{}
                                  << "Logo NONE.dg1 not sent: no such file in logos";
    QTest::newRow("empty logo") << "EMPTY.dg1" << 0 << "" << QStringList{}
                                << "Logo EMPTY.dg1 not sent: the file is empty";
    QTest::newRow("name outside the logos folder")
        << "../secret.dg1" << 1000 << "" << QStringList{}
        << "Logo ../secret.dg1 not sent: no such file in logos";
    QTest::newRow("link to a file outside logos")
        << "LINKED.dg1" << -1 << "secret.txt" << QStringList{}
        << "Logo LINKED.dg1 not sent: no such file in logos";
    QTest::newRow("name the device cannot store")
        << QStringLiteral("\u0141\u00f3d\u017a.dg1") << 1000 << "" << QStringList{}
        << QStringLiteral(
               "Logo \u0141\u00f3d\u017a.dg1 not sent: the device cannot store its name");
    QTest::newRow("no logo chosen")
        << "" << -1 << "" << QStringList{} << "No logo chosen: the device keeps its logo";
}

void TestFormDevice::makeDefault82()
{
    QFETCH(QString, logoName);
    QFETCH(int, logoSize);
    QFETCH(QString, linkTo);
    QFETCH(QStringList, upload);
    QFETCH(QString, notice);

    QDir(m_dir.path()).mkpath("logos");
    QByteArray logo;
    for (int i = 0; i < qMax(0, logoSize); ++i)
        logo.append(char(i * 7));
    const QString logoPath = QDir(m_dir.filePath("logos")).filePath(logoName);
    if (logoSize >= 0) {
        QFile f(logoPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(logo);
    }
    if (!linkTo.isEmpty()) {
        QFile outside(m_dir.filePath(linkTo));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("root:x:0:0");
        outside.close();
        QVERIFY(QFile::link(m_dir.filePath(linkTo), logoPath));
    }
    // The device already holds a logo of its own.
    const QByteArray deviceLogo("DEVICE LOGO");
    QVERIFY(QDir().mkpath(m_sim->StateDir() + "/fs/mnt"));
    {
        QFile f(m_sim->StateDir() + "/fs/mnt/logo.dg1");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(deviceLogo);
    }

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    // The logo is the one named in the list, whatever was picked or typed.
    form.findChild<QComboBox *>("logoList")->setEditText(logoName);

    Mark();
    form.findChild<QPushButton *>("setDefaultButton")->click();
    Ticks(form, 1);
    const QStringList expected =
        kWrite82 +
        QStringList{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\"",
                    "0x80 \"mount /dev/mmcblk0p1 /mnt\""} +
        upload + QStringList{"0x80 \"umount /mnt\"", "0x80 \"sync\"", "0x20 restart"};
    QCOMPARE(Requests(), expected);
    QCOMPARE(recorders.beeps, (QList<QPair<int, int>>{{880, 200}}));
    QCOMPARE(form.m_defaultRequest, quint8(0));
    QVERIFY(m_session->RebootPending());
    QVERIFY(!form.HoldsWrite());
    QCOMPARE(m_sim->StateFile("fs/mnt/logo.dg1"), upload.isEmpty() ? deviceLogo : logo);
    if (notice.isEmpty())
        QCOMPARE(recorders.statusTexts, QStringList{});
    else
        QVERIFY2(recorders.statusTexts.contains(notice),
                 qPrintable(recorders.statusTexts.join('|')));
    QCOMPARE(m_sim->StateFile("fs/VX360HD/default11.cfg"),
             m_sim->StateFile("fs/VX360HD/current11.cfg"));
}

void TestFormDevice::makeDefault78()
{
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x78"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    form.findChild<QLineEdit *>("serviceNameEdit")->setText(QStringLiteral("DEFAULT"));

    Mark();
    form.findChild<QPushButton *>("setDefaultButton")->click();
    Ticks(form, 1);
    QCOMPARE(Requests(), Write78(590) + Write78(595));
    QCOMPARE(recorders.beeps, (QList<QPair<int, int>>{{880, 200}}));
    QVERIFY(!m_session->RebootPending());
    QCOMPARE(m_sim->StateFile("files/595.bin"), m_sim->StateFile("files/590.bin"));
    QVERIFY(m_sim->StateFile("files/595.bin").contains("DEFAULT"));
}

void TestFormDevice::statusTwoReloadsOnlyWhileIdle_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QStringList>("requests");

    const QStringList status2{"--type", "0x78", "--status", "2"};
    QTest::newRow("0x78 status 2, idle")
        << status2 << false << (QStringList{"0x10 identify"} + kReadBack78);
    QTest::newRow("0x78 status 2, edit pending") << status2 << true << QStringList{};
    QTest::newRow("0x78 status 0, idle")
        << QStringList{"--type", "0x78"} << false << QStringList{"0x10 identify"};
    // Byte 2 of a 0x82 reply is its hardware version, not a status.
    QTest::newRow("0x82 hardware 2, idle")
        << QStringList{"--type", "0x82", "--hw", "2"} << false << QStringList{"0x10 identify"};
}

void TestFormDevice::statusTwoReloadsOnlyWhileIdle()
{
    QFETCH(QStringList, options);
    QFETCH(bool, pending);
    QFETCH(QStringList, requests);

    formtest::Recorders recorders;
    QVERIFY(Connect(options));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    auto *tsId = form.findChild<QLineEdit *>("tsIdEdit");
    // Changed here but not on the device: a reload shows the device's value.
    const QString deviceValue = tsId->text();
    tsId->setText(QStringLiteral("999"));
    if (!pending)
        form.m_changeCountdown = 0;

    Mark();
    Ticks(form, 1);
    QCOMPARE(Requests(), requests);
    const bool reloaded = requests.size() > 1;
    QCOMPARE(tsId->text(), reloaded ? deviceValue : QStringLiteral("999"));
    QCOMPARE(form.m_changeCountdown, quint8(pending ? 2 : 0));
}

void TestFormDevice::deliverySystem_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<bool>("listEnabled");
    QTest::addColumn<bool>("cable");

    QTest::newRow("0x82 hardware 1") << "0x82"
                                     << "1" << true << true;
    QTest::newRow("0x82 hardware 3") << "0x82"
                                     << "3" << true << true;
    QTest::newRow("0x82 hardware 0") << "0x82"
                                     << "0" << false << false;
    QTest::newRow("0x78 hardware 3") << "0x78"
                                     << "3" << false << false;
}

void TestFormDevice::deliverySystem()
{
    QFETCH(QString, type);
    QFETCH(QString, hardware);
    QFETCH(bool, listEnabled);
    QFETCH(bool, cable);

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type, "--hw", hardware}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    auto *delivery = form.findChild<QComboBox *>("deliveryList");
    auto *symbolRate = form.findChild<QLineEdit *>("symbolRateEdit");
    auto *mode = form.findChild<QComboBox *>("modeList");
    QCOMPARE(delivery->isEnabled(), listEnabled);
    QCOMPARE(delivery->currentIndex(), 0);
    QVERIFY(!symbolRate->isEnabled());
    QVERIFY(mode->isEnabled());

    // The user picks DVB-C (a disabled list does not let him); the controls
    // follow only once the device has taken it.
    if (listEnabled) {
        delivery->setFocus();
        QTest::keyClick(delivery, Qt::Key_Down);
        QCOMPARE(delivery->currentIndex(), 1);
        QCOMPARE(form.m_changeCountdown, quint8(3));
        QVERIFY(!symbolRate->isEnabled());
        Ticks(form, 3);
        QCOMPARE(form.m_record.deliverySystem, 2);
    } else {
        delivery->setCurrentIndex(1);
        form.UpdateDeliveryControls();
    }
    QCOMPARE(symbolRate->isEnabled(), cable);
    QCOMPARE(form.findChild<QComboBox *>("cableConstellationList")->isEnabled(), cable);
    QCOMPARE(mode->isEnabled(), !cable);
    QCOMPARE(form.findChild<QComboBox *>("guardList")->isEnabled(), !cable);
}

void TestFormDevice::failedReadBackKeepsForm_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("linkError");

    QTest::newRow("0x82 refused") << "0x82"
                                  << "refuse@cmd=0x70,times=1" << 0;
    QTest::newRow("0x82 silent") << "0x82"
                                 << "silent@cmd=0x70,times=1" << 1;
    QTest::newRow("0x78 refused") << "0x78"
                                  << "refuse@cmd=0xC0/03,times=1" << 0;
}

void TestFormDevice::failedReadBackKeepsForm()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(int, linkError);

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    const DeviceConfig loaded = form.m_record;
    m_sim->Control(fault.toLatin1());
    QTest::qWait(200); // the simulator reads its controls between frames

    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("522000"));
    Ticks(form, 3);
    QCOMPARE(int(m_session->TakeLinkError()), linkError);
    QVERIFY(recorders.statusTexts.contains(QStringLiteral("Config. read error")));
    // The form and the record hold what was written, not zeros.
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QStringLiteral("522000"));
    QCOMPARE(form.m_record.frequencyKhz, 522000);
    QCOMPARE(form.m_record.serviceName, loaded.serviceName);
    QCOMPARE(form.m_record.pmtPid, loaded.pmtPid);
    QCOMPARE(form.findChild<QLineEdit *>("serviceNameEdit")->text(), loaded.serviceName);
    QCOMPARE(form.m_changeCountdown, quint8(0));
}

void TestFormDevice::nothingWrittenBeforeFirstRead()
{
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82", "--fault", "refuse@cmd=0x70,times=1"}));
    const QByteArray stored = m_sim->StateFile("fs/VX360HD/current11.cfg");
    SettingsForm form(g_settings, m_session.get());
    Prepare(form); // the first read is refused
    QVERIFY(recorders.statusTexts.contains(QStringLiteral("Config. read error")));

    Mark();
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("522000"));
    Ticks(form, 3);
    // Instead of the unknown record, the device's own is read again.
    QCOMPARE(Requests(), QStringList{"0x70 read-config"});
    QCOMPARE(m_sim->StateFile("fs/VX360HD/current11.cfg"), stored);
    QCOMPARE(form.m_record.frequencyKhz, 474000);

    // From then on edits are written.
    Mark();
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("522000"));
    Ticks(form, 3);
    QCOMPARE(Requests(), kWrite82);
    QCOMPARE(form.m_record.frequencyKhz, 522000);
}

void TestFormDevice::noDefaultWithoutWrite_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("reads");

    QTest::newRow("0x82, the read fails again")
        << "0x82"
        << "refuse@cmd=0x70,times=2" << QStringList{"0x70 read-config"};
    QTest::newRow("0x82, the read succeeds now")
        << "0x82"
        << "refuse@cmd=0x70,times=1" << QStringList{"0x70 read-config"};
    QTest::newRow("0x78, the read succeeds now") << "0x78"
                                                 << "refuse@cmd=0xC0/03,times=1" << kReadBack78;
}

void TestFormDevice::noDefaultWithoutWrite()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(QStringList, reads);

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type, "--fault", fault}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form); // the first read is refused

    // "Set as Def. Param" while the form does not hold the device's record:
    // nothing was written, so nothing is made the default and no beep says
    // it was.
    Mark();
    form.findChild<QPushButton *>("setDefaultButton")->click();
    Ticks(form, 1);
    QCOMPARE(Requests(), reads);
    QCOMPARE(recorders.beeps, (QList<QPair<int, int>>{}));
    QCOMPARE(form.m_defaultRequest, quint8(0));
    QVERIFY(!m_session->RebootPending());
}

namespace {

// A warning the user takes his time to acknowledge: its event loop runs
// while it is open, the form timer's ticks included.
class SlowMessages final : public MessageSink
{
public:
    SlowMessages() { SetMessageSink(this); }
    ~SlowMessages() override { SetMessageSink(nullptr); }
    void Warning(const QString &, const QString &text) override
    {
        texts << text;
        QTest::qWait(1500);
    }
    QStringList texts;
};

} // namespace

void TestFormDevice::checkMessageDuringLoadWritesNothing()
{
    // The device holds a video bit rate the form's check refuses.
    DeviceConfig record;
    record.reference = "SLOW";
    record.deliverySystem = 1;
    record.frequencyKhz = 474000;
    record.networkName = "NET";
    record.serviceName = "SVC";
    record.pmtPid = 256;
    record.videoPid = 257;
    record.audioPid = 258;
    record.videoBitrateKbps = 2000;
    RecordBuffer bytes{};
    const quint16 n = WriteFullLayout(record, bytes);
    const QString config = m_sim->StateDir() + QStringLiteral("/fs/VX360HD/current11.cfg");
    QVERIFY(QDir().mkpath(QFileInfo(config).path()));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), n);
    file.close();

    formtest::Recorders recorders;
    SlowMessages messages;
    QVERIFY(Connect({"--type", "0x82"}));
    SettingsForm form(g_settings, m_session.get());
    QSignalSpy prepared(&form, &SettingsForm::prepared);
    form.PrepareForDevice(m_session->Identity()); // the form timer starts once it is shown
    QVERIFY(prepared.wait(10000));
    QCOMPARE(messages.texts,
             QStringList{QStringLiteral("Enter an integer between 3000 and 12000.")});
    // While the message is open nothing goes out; once it was answered the
    // device is polled, and nothing is written.
    QTest::qWait(600);
    form.StopFormTimer();
    QVERIFY(sessiontest::Settle(form));
    QStringList requests = Requests();
    QCOMPARE(requests.takeFirst(), QStringLiteral("0x70 read-config"));
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests, QStringList(requests.size(), QStringLiteral("0x10 identify")));
    QCOMPARE(form.m_changeCountdown, quint8(0));
    QCOMPARE(m_sim->StateFile("fs/VX360HD/current11.cfg"),
             QByteArray(reinterpret_cast<const char *>(bytes.data()), n));
}

void TestFormDevice::stopsAtFirstFailure_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("makeDefault");
    QTest::addColumn<QStringList>("requests"); // until the failure and its aftermath
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("retry"); // a second later

    // 0x78: the open has emptied 590; without the write nothing is applied,
    // and the same record is written whole a second later.
    QTest::newRow("0x78 edit, write refused")
        << "0x78"
        << "refuse@cmd=0xC0/04,times=1" << false
        << QStringList{"0xC0 open-write 590", "0xC0 write N", "0xC0 close"}
        << "Configuration not on the device: the write of file 590 was refused" << Write78(590);
    QTest::newRow("0x78 edit, apply refused")
        << "0x78"
        << "refuse@cmd=0xB0,times=1" << false
        << QStringList{"0xC0 open-write 590", "0xC0 write N", "0xC0 close", "0xB0 apply"}
        << "Configuration not on the device: the apply of file 590 was refused" << Write78(590);
    QTest::newRow("0x82 edit, write refused")
        << "0x82"
        << "refuse@cmd=0x50,times=1" << false << QStringList{"0x50 write-config N"}
        << "Configuration not on the device: the configuration write was refused" << kWrite82;
    // Make-default: no default from a failed write, no beep.
    QTest::newRow("0x78 default, write of 595 refused")
        << "0x78"
        << "refuse@frame=9,times=1" << true
        << Write78(590) + QStringList{"0xC0 open-write 595", "0xC0 write N", "0xC0 close"}
        << "Not made the default: the write of file 595 was refused" << Write78(595);
    QTest::newRow("0x82 default, cp refused")
        << "0x82"
        << "refuse@cmd=0x80,times=1" << true
        << kWrite82 + QStringList{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\""}
        << "Not made the default: \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\" was "
           "refused"
        << QStringList{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\"",
                       "0x80 \"mount /dev/mmcblk0p1 /mnt\"",
                       "0xA0 create /mnt/logo.dg1",
                       "0xA0 append 400",
                       "0xA0 append 400",
                       "0xA0 append 200",
                       "0xA0 close",
                       "0x80 \"umount /mnt\"",
                       "0x80 \"sync\"",
                       "0x20 restart"};
    // Once "cp" was taken the default is made: a refused step after it says
    // so, and a card that was mounted is let go (nothing else follows the
    // failed step: no sync, no restart).
    QTest::newRow("0x82 default, second logo block refused")
        << "0x82"
        << "refuse@frame=7,times=1" << true
        << kWrite82 + QStringList{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\"",
                                  "0x80 \"mount /dev/mmcblk0p1 /mnt\"",
                                  "0xA0 create /mnt/logo.dg1",
                                  "0xA0 append 400",
                                  "0xA0 append 400",
                                  "0x80 \"umount /mnt\""}
        << "Made the default, but the logo was not sent and the device was not restarted: the "
           "upload of /mnt/logo.dg1 was refused"
        << kMakeDefault82;
    QTest::newRow("0x82 default, mount refused")
        << "0x82"
        << "refuse@frame=4,times=1" << true
        << kWrite82 + QStringList{"0x80 \"cp /VX360HD/current11.cfg /VX360HD/default11.cfg\"",
                                  "0x80 \"mount /dev/mmcblk0p1 /mnt\""}
        << "Made the default, but the logo was not sent and the device was not restarted: "
           "\"mount /dev/mmcblk0p1 /mnt\" was refused"
        << kMakeDefault82;
    QTest::newRow("0x82 default, restart refused")
        << "0x82"
        << "refuse@cmd=0x20,times=1" << true << kWrite82 + kMakeDefault82
        << "Made the default, but the device was not restarted: the restart was refused"
        << kMakeDefault82;
}

void TestFormDevice::stopsAtFirstFailure()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(bool, makeDefault);
    QFETCH(QStringList, requests);
    QFETCH(QString, status);
    QFETCH(QStringList, retry);

    QDir(m_dir.path()).mkpath("logos");
    QFile logo(m_dir.filePath("logos/logo.dg1"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    logo.write(QByteArray(1000, 'L'));
    logo.close();

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", type, "--restart-ms", "0"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    // Frame numbers of the fault count from the start of the simulator.
    const int before = int(AllRequests().size());
    QString rule = fault;
    static const QRegularExpression frame(QStringLiteral("frame=(\\d+)"));
    const QRegularExpressionMatch m = frame.match(rule);
    if (m.hasMatch())
        rule.replace(m.capturedStart(1), m.capturedLength(1),
                     QString::number(before + m.captured(1).toInt()));
    m_sim->Control(rule.toLatin1());
    QTest::qWait(200); // the simulator reads its controls between frames

    // The failure is said while the write is held, and the same bytes go out
    // again a second later, within the same request.
    QStringList said;
    connect(m_session.get(), &DeviceSession::status, this, [&said, &form](const QString &text) {
        if (text.startsWith(QStringLiteral("Configuration not")) ||
            text.startsWith(QStringLiteral("Not made")) ||
            text.startsWith(QStringLiteral("Made the default, but")))
            said << QString::number(form.Busy());
    });
    Mark();
    if (makeDefault) {
        form.findChild<QPushButton *>("setDefaultButton")->click();
        Ticks(form, 1);
    } else {
        form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("522000"));
        Ticks(form, 3);
    }
    QCOMPARE(Requests(), requests + retry);
    QCOMPARE(said, QStringList{"1"});
    QVERIFY2(recorders.statusTexts.contains(status),
             qPrintable(recorders.statusTexts.join(QStringLiteral(" | "))));
    QVERIFY(!m_session->TakeLinkError()); // refused: the link is up
    QVERIFY(!form.HoldsWrite());
    // The failure said before is not left standing.
    QCOMPARE(recorders.statusTexts.last(),
             makeDefault ? QStringLiteral("Configuration written and made the default")
                         : QStringLiteral("Configuration written to the device"));
    QCOMPARE(recorders.beeps,
             makeDefault ? (QList<QPair<int, int>>{{880, 200}}) : (QList<QPair<int, int>>{}));
    if (type == "0x78") {
        QCOMPARE(m_sim->StateFile(makeDefault ? "files/595.bin" : "files/590.bin"),
                 m_sim->StateFile("files/590.bin"));
        QVERIFY(!m_sim->StateFile("files/590.bin").isEmpty());
    } else if (makeDefault) {
        QCOMPARE(m_sim->StateFile("fs/mnt/logo.dg1"), QByteArray(1000, 'L'));
    }
    if (!makeDefault)
        QCOMPARE(form.m_record.frequencyKhz, 522000);
}

void TestFormDevice::heldRecordRestoredAfterLinkLoss()
{
    // The device goes away in the middle of the write, after the open has
    // emptied its configuration.
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x78"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    m_sim->Control("vanish:300@cmd=0xC0/04,times=1");
    QTest::qWait(200);

    Mark();
    form.findChild<QLineEdit *>("serviceNameEdit")->setText(QStringLiteral("KEPT"));
    Ticks(form, 3);
    QCOMPARE(Requests(), (QStringList{"0xC0 open-write 590", "0xC0 write N"}));
    QVERIFY(m_session->TakeLinkError());
    QCOMPARE(m_sim->StateFile("files/590.bin"), QByteArray()); // emptied by the open
    QVERIFY(recorders.statusTexts.contains(
        QStringLiteral("Configuration not on the device: the write of file 590 got no answer")));

    // The connection supervisor finds the same device again: its
    // configuration cannot be read, so the held record goes back first.
    form.StopFormTimer();
    m_session->ClosePort();
    QVERIFY(sessiontest::Settle(*m_session));
    QTRY_VERIFY_WITH_TIMEOUT(Find(), 10000);
    Mark();
    recorders.statusTexts.clear();
    Prepare(form);
    QCOMPARE(Requests(), (QStringList{"0xC0 open-read 590", "0xC0 read 256"} + Write78(590)));
    QVERIFY(recorders.statusTexts.contains(
        QStringLiteral("Configuration written again after the link was lost")));
    QVERIFY(!form.HoldsWrite());
    QCOMPARE(form.m_record.serviceName, QStringLiteral("KEPT"));
    DeviceConfig onDevice;
    QCOMPARE(ParseCompactLayout(RecordBufferFrom(m_sim->StateFile("files/590.bin")), onDevice),
             ParseStatus::Complete);
    QCOMPARE(onDevice.serviceName, QStringLiteral("KEPT"));
    QCOMPARE(onDevice.frequencyKhz, form.m_record.frequencyKhz);
    QVERIFY(form.findChild<QWidget *>("upperPart")->isEnabled());
}

void TestFormDevice::lateReplyIsNoRecord()
{
    // The write's acknowledgement comes after its time-out: the read-back is
    // not sent, and the late reply is never taken for a record.
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82", "--fault", "delay:700@cmd=0x50,times=1"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    const DeviceConfig loaded = form.m_record;

    Mark();
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("522000"));
    Ticks(form, 3);
    QCOMPARE(Requests(), QStringList{"0x50 write-config N"});
    QVERIFY(m_session->TakeLinkError());
    QVERIFY(recorders.warnings.isEmpty());
    QCOMPARE(form.m_record.serviceName, loaded.serviceName);
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QStringLiteral("522000"));

    // A reply too short for a record (what a late answer looks like) is a
    // failed read, never a record of zeros.
    QTest::qWait(800);
    m_session->TakeLinkError();
    QFile shortRecord(m_sim->StateDir() + "/fs/VX360HD/current11.cfg");
    QVERIFY(shortRecord.open(QIODevice::WriteOnly));
    shortRecord.write(QByteArray(10, '\0'));
    shortRecord.close();
    recorders.statusTexts.clear();
    Mark();
    form.LoadFromDevice();
    QVERIFY(sessiontest::Settle(form));
    QCOMPARE(Requests(), QStringList{"0x70 read-config"});
    QVERIFY(recorders.statusTexts.contains(QStringLiteral("Config. read error")));
    QVERIFY(recorders.warnings.isEmpty());
    QCOMPARE(form.m_record.serviceName, loaded.serviceName);
    QCOMPARE(form.m_record.pmtPid, loaded.pmtPid);
}

void TestFormDevice::damagedFileIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("status");

    QByteArray noise;
    quint32 x = 12345;
    for (int i = 0; i < 200; ++i) {
        x = x * 1103515245u + 12345u;
        noise.append(char(x >> 16));
    }
    QTest::newRow("0x82, 200 random bytes")
        << "0x82" << noise
        << "Config. file refused: frequencyKhz: Enter an integer between 47000 and 862000.";
    DeviceConfig r;
    r.frequencyKhz = 474000;
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 2000; // refused by the form's check
    RecordBuffer compact{};
    const quint16 n = WriteCompactLayout(r, compact);
    QTest::newRow("0x78, video bit rate 2000")
        << "0x78" << QByteArray(reinterpret_cast<const char *>(compact.data()), n)
        << "Config. file refused: videoBitrateKbps: Enter an integer between 3000 and 12000.";
}

void TestFormDevice::damagedFileIsRefused()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);

    QDir(m_dir.path()).mkpath("config");
    const QString path = m_dir.filePath(type == "0x82" ? "config/bad.VX360SD" : "config/bad.VXC");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    formtest::Recorders recorders;
    ScriptedDialogs dialogs;
    dialogs.answers << path;
    SetFileDialogs(&dialogs);
    ScriptedReviews reviews;
    SetLoadReviews(&reviews);
    QVERIFY(Connect({"--type", type}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    const DeviceConfig device = form.m_record;
    const QString frequency = form.findChild<QLineEdit *>("frequencyEdit")->text();

    Mark();
    form.findChild<QPushButton *>("loadButton")->click();
    Ticks(form, 3);
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    // No message box after another, no question, nothing written, nothing
    // made default.
    QVERIFY(reviews.asked.isEmpty());
    QCOMPARE(recorders.warnings, QStringList{});
    QCOMPARE(Requests(), QStringList(3, QStringLiteral("0x10 identify")));
    QVERIFY2(recorders.statusTexts.contains(status),
             qPrintable(recorders.statusTexts.join(QStringLiteral(" | "))));
    QVERIFY(!recorders.statusTexts.contains(QStringLiteral("Loaded")));
    QCOMPARE(form.m_record, device);
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), frequency);
    QCOMPARE(form.m_defaultRequest, quint8(0));
}

void TestFormDevice::unreadableConfigurationShowsNoValues()
{
    // The device's configuration file lacks the compact magic.
    QVERIFY(QDir().mkpath(m_sim->StateDir() + "/files"));
    QFile broken(m_sim->StateDir() + "/files/590.bin");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(80, 'x'));
    broken.close();

    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x78"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    // Said on the status line; no check message about values the device
    // never sent; the upper part holds no values of the device's.
    QVERIFY(recorders.statusTexts.contains(QStringLiteral("Configuration Error")));
    QCOMPARE(recorders.warnings, QStringList{});
    QVERIFY(!form.findChild<QWidget *>("upperPart")->isEnabled());
    QVERIFY(form.findChild<QPushButton *>("loadButton")->isEnabled());

    // The device is still polled.
    Mark();
    Ticks(form, 2);
    QCOMPARE(Requests(), QStringList(2, QStringLiteral("0x10 identify")));

    // A configuration file repairs it.
    DeviceConfig r;
    r.reference = "REPAIR";
    r.frequencyKhz = 474000;
    r.networkName = "NET";
    r.serviceName = "FIXED";
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 6000;
    RecordBuffer compact{};
    const quint16 n = WriteCompactLayout(r, compact);
    QDir(m_dir.path()).mkpath("config");
    QFile file(m_dir.filePath("config/fix.VXC"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(compact.data()), n);
    file.close();
    ScriptedDialogs dialogs;
    dialogs.answers << file.fileName();
    SetFileDialogs(&dialogs);
    // Nothing of the device's to compare with: the whole file is written.
    ScriptedReviews reviews;
    SetLoadReviews(&reviews);
    form.findChild<QPushButton *>("loadButton")->click();
    SetFileDialogs(nullptr);
    SetLoadReviews(nullptr);
    QCOMPARE(reviews.asked.size(), 1);
    QVERIFY(!reviews.asked[0].deviceRead);
    Ticks(form, 1);
    QVERIFY(form.findChild<QWidget *>("upperPart")->isEnabled());
    QCOMPARE(form.findChild<QLineEdit *>("serviceNameEdit")->text(), QStringLiteral("FIXED"));
    QVERIFY(m_sim->StateFile("files/590.bin").startsWith(QByteArray::fromHex("50465A4A")));
    QCOMPARE(m_sim->StateFile("files/595.bin"), m_sim->StateFile("files/590.bin"));
    QCOMPARE(recorders.beeps.count({880, 200}), 1);
}

void TestFormDevice::logoListOffersWhatTheDeviceCanStore()
{
    QTemporaryDir folder;
    g_settings.workingFolder = folder.path();
    QDir dir(folder.path());
    dir.mkpath("logos");
    auto write = [&](const QString &name) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("logo");
    };
    write("logos/A.dg1");
    write(QStringLiteral("logos/\u0141\u00f3d\u017a.dg1"));
    write("secret.dg1");
    QVERIFY(QFile::link(dir.filePath("secret.dg1"), dir.filePath("logos/B.dg1")));
    QVERIFY(QFile::link(dir.filePath("logos/A.dg1"), dir.filePath("logos/C.dg1")));

    SettingsForm form(g_settings, m_session.get());
    auto *list = form.findChild<QComboBox *>("logoList");
    QStringList offered;
    for (int i = 0; i < list->count(); ++i)
        offered << list->itemText(i);
    QCOMPARE(offered, (QStringList{"A.dg1", "C.dg1"}));
}

namespace {

// Warnings acknowledged after a while, with their event loop turning
// meanwhile (as a real box would); notes how many were open at once.
class SlowCountingMessages final : public MessageSink
{
public:
    SlowCountingMessages() { SetMessageSink(this); }
    ~SlowCountingMessages() override { SetMessageSink(nullptr); }
    void Warning(const QString &, const QString &text) override
    {
        texts << text;
        ++open;
        mostOpen = std::max(mostOpen, open);
        QTest::qWait(700);
        --open;
    }
    QStringList texts;
    int open = 0;
    int mostOpen = 0;
};

} // namespace

void TestFormDevice::defaultWithACheckMessageWritesOnce()
{
    // The device holds a service name longer than the form's limit: every
    // reading of the form warns. A "Set as Def. Param" then writes the
    // configuration and the default once, whatever the form timer does while
    // a warning is open.
    DeviceConfig record;
    record.reference = "LONG";
    record.frequencyKhz = 474000;
    record.networkName = "NET";
    record.serviceName = QStringLiteral("A SERVICE NAME FAR LONGER THAN 32 CHARACTERS");
    record.pmtPid = 256;
    record.videoPid = 257;
    record.audioPid = 258;
    record.videoBitrateKbps = 6000;
    RecordBuffer bytes{};
    const quint16 n = WriteCompactLayout(record, bytes);
    QVERIFY(QDir().mkpath(m_sim->StateDir() + "/files"));
    QFile file(m_sim->StateDir() + "/files/590.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), n);
    file.close();
    const QString journalPath = m_dir.filePath(QStringLiteral("journal.jsonl"));
    QFile::remove(journalPath);
    SetJournalPath(journalPath);

    formtest::Recorders recorders;
    SlowCountingMessages messages;
    QVERIFY(Connect({"--type", "0x78"}));
    SettingsForm form(g_settings, m_session.get());
    QSignalSpy prepared(&form, &SettingsForm::prepared);
    form.PrepareForDevice(m_session->Identity()); // the form timer runs on its own
    QVERIFY(prepared.wait(10000));
    Mark();
    form.findChild<QPushButton *>("setDefaultButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(Requests().contains("0xC0 open-write 595"), 10000);
    QTest::qWait(2000); // ticks, polls and warnings go on
    form.StopFormTimer();
    QVERIFY(sessiontest::Settle(form));

    QCOMPARE(Requests().count("0xC0 open-write 595"), 1);
    QCOMPARE(Requests().count("0xC0 open-write 590"), 1);
    QCOMPARE(messages.mostOpen, 1);
    QVERIFY(!messages.texts.isEmpty());
    int defaults = 0;
    for (const QJsonObject &entry : ReadJournal(journalPath))
        defaults += entry.value("action").toString() == "make-default" ? 1 : 0;
    QCOMPARE(defaults, 1);
    QCOMPARE(recorders.beeps.count({880, 200}), 1);
}

void TestFormDevice::typingDuringAWriteIsKept()
{
    // Each answer comes late: the user goes on typing while the write and
    // its read-back are on the line.
    formtest::Recorders recorders;
    QVERIFY(Connect(
        {"--type", "0x82", "--fault", "delay:300@cmd=0x50", "--fault", "delay:300@cmd=0x70"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    QLineEdit *frequency = form.findChild<QLineEdit *>("frequencyEdit");
    auto *setDefault = form.findChild<QPushButton *>("setDefaultButton");
    frequency->selectAll();
    QTest::keyClicks(frequency, QStringLiteral("530000"));
    Ticks(form, 2);
    form.OnFormTimer(); // the countdown runs out: the write goes out
    QVERIFY(form.Busy());
    // While the write is under way the actions are refused, visibly.
    QVERIFY(!setDefault->isEnabled());
    // Typed meanwhile, at the cursor the user sees.
    QTest::keyClick(frequency, Qt::Key_Backspace);
    QTest::keyClicks(frequency, QStringLiteral("1"));
    QCOMPARE(frequency->text(), QStringLiteral("530001"));
    QVERIFY(sessiontest::Settle(form));
    // The read-back does not write over what was typed; the device holds
    // what was written, and the new edit goes out after its own countdown.
    QVERIFY(setDefault->isEnabled());
    QCOMPARE(frequency->text(), QStringLiteral("530001"));
    QCOMPARE(form.m_record.frequencyKhz, 530000);
    QCOMPARE(form.m_changeCountdown, quint8(3));
    Ticks(form, 3);
    QCOMPARE(frequency->text(), QStringLiteral("530001"));
    QCOMPARE(form.m_record.frequencyKhz, 530001);
    DeviceConfig onDevice;
    ParseFullLayout(RecordBufferFrom(m_sim->StateFile("fs/VX360HD/current11.cfg")), onDevice);
    QCOMPARE(onDevice.frequencyKhz, 530001);
    QVERIFY(recorders.warnings.isEmpty());
}

void TestFormDevice::accessibilityDuringAWrite()
{
    // What comes over the accessibility bus while a write is out meets the
    // same rules as keys and clicks: an action of a disabled button is
    // refused; a value set is the user's edit, kept and written afterwards.
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82", "--fault", "delay:300@cmd=0x50,times=1"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    form.show();
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("530000"));
    Ticks(form, 2);
    form.OnFormTimer();
    QVERIFY(form.Busy());

    QAccessibleInterface *button =
        QAccessible::queryAccessibleInterface(form.findChild<QPushButton *>("setDefaultButton"));
    QVERIFY(button && button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QAccessibleInterface *name =
        QAccessible::queryAccessibleInterface(form.findChild<QLineEdit *>("serviceNameEdit"));
    QVERIFY(name);
    name->setText(QAccessible::Value, QStringLiteral("OVER THE BUS"));
    QCOMPARE(form.m_defaultRequest, quint8(0));
    QVERIFY(sessiontest::Settle(form));

    Mark();
    Ticks(form, 3);
    QCOMPARE(Requests(), kWrite82); // the edit, and no default, no restart
    QCOMPARE(form.m_record.serviceName, QStringLiteral("OVER THE BUS"));
    QVERIFY(!m_session->RebootPending());
    QCOMPARE(recorders.beeps, (QList<QPair<int, int>>{}));
}

void TestFormDevice::editLostWithTheLinkIsSaid()
{
    // An edit typed while a poll gets no answer: the link is dropped before
    // the edit is written, and the next connection says so.
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    m_sim->Control("silent on");
    QTest::qWait(200);
    form.OnFormTimer(); // a poll goes out and gets no answer
    QVERIFY(form.Busy());
    QLineEdit *frequency = form.findChild<QLineEdit *>("frequencyEdit");
    frequency->selectAll();
    QTest::keyClicks(frequency, QStringLiteral("550000"));
    QVERIFY(sessiontest::Settle(form));
    QVERIFY(m_session->TakeLinkError());
    // What the link watch and the next connection do.
    form.StopFormTimer();
    m_session->ClosePort();
    m_sim->Control("silent off");
    QTest::qWait(200);
    QTRY_VERIFY_WITH_TIMEOUT(Find(), 10000);
    Prepare(form);
    QCOMPARE(form.ConnectionNotice(),
             QStringLiteral("The last edit was not written to the device"));
    QCOMPARE(frequency->text(), QStringLiteral("474000"));
}

void TestFormDevice::writeTakenDespiteALostReplyIsConfirmed()
{
    // The device takes the write, but its answer comes too late: the link
    // is dropped. At the next connection the device holds what was written,
    // so nothing is said to have failed and nothing is written again.
    const QString journalPath = m_dir.filePath(QStringLiteral("journal.jsonl"));
    QFile::remove(journalPath);
    SetJournalPath(journalPath);
    formtest::Recorders recorders;
    QVERIFY(Connect({"--type", "0x82", "--fault", "delay:700@cmd=0x50,times=1"}));
    SettingsForm form(g_settings, m_session.get());
    Prepare(form);
    form.findChild<QLineEdit *>("frequencyEdit")->setText(QStringLiteral("586000"));
    Ticks(form, 3);
    QVERIFY(m_session->TakeLinkError());
    QVERIFY(form.HoldsWrite());

    form.StopFormTimer();
    m_session->ClosePort();
    QTest::qWait(800); // the late answer is gone from the line
    QTRY_VERIFY_WITH_TIMEOUT(Find(), 10000);
    Mark();
    recorders.statusTexts.clear();
    Prepare(form);
    QCOMPARE(Requests(), QStringList{"0x70 read-config"});
    QVERIFY(!form.HoldsWrite());
    QCOMPARE(form.ConnectionNotice(), QString());
    QVERIFY(!recorders.statusTexts.contains(
        QStringLiteral("The last edit was not written to the device")));
    QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), QStringLiteral("586000"));
    const QList<QJsonObject> entries = ReadJournal(journalPath);
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.last().value("action").toString(), QStringLiteral("configuration write"));
    QCOMPARE(entries.last().value("outcome").toString(), QStringLiteral("taken"));
    QVERIFY(entries.last().value("confirmedAfterReconnection").toBool());
}

QTEST_MAIN(TestFormDevice)
#include "tst_formdevice.moc"
