// Device sessions against the simulated device: every exchange runs on the
// session's thread, never the window's; the connection puts exactly the
// expected requests on the line; holds and transfers leave the window's
// event loop turning; closing during a firmware write asks; several sessions
// work side by side in one process; a stop is a stop, not a refusal.
#include "common/ProgramSettings.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"
#include "session/DeviceSession.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VxsimHarness.h"
#include "ui/MainWindow.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

constexpr int kConnectTimeoutMs = 30000;

// The system port, counting every call made on the window's thread.
class ThreadCheckingPort final : public SerialPort
{
public:
    explicit ThreadCheckingPort(std::atomic<int> *onWindowThread)
        : m_port(CreateSystemSerialPort()), m_onWindowThread(onWindowThread)
    {
        Note();
    }
    ~ThreadCheckingPort() override { Note(); }
    OpenResult open(const QString &path, QString *errorText) override
    {
        Note();
        return m_port->open(path, errorText);
    }
    void close() override
    {
        Note();
        m_port->close();
    }
    bool isOpen() const override { return m_port->isOpen(); }
    int readByte(quint8 *byte, int waitMs) override
    {
        Note();
        return m_port->readByte(byte, waitMs);
    }
    bool write(const quint8 *data, int length) override
    {
        Note();
        return m_port->write(data, length);
    }

private:
    void Note()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++*m_onWindowThread;
    }
    std::unique_ptr<SerialPort> m_port;
    std::atomic<int> *m_onWindowThread;
};

// Answers the close question as told, and keeps what was asked.
class Answers final : public MessageSink
{
public:
    Answers() { SetMessageSink(this); }
    ~Answers() override { SetMessageSink(nullptr); }
    void Warning(const QString &caption, const QString &text) override
    {
        warnings << caption + QStringLiteral(": ") + text;
    }
    bool Confirm(const QString &, const QString &text) override
    {
        questions << text;
        return yes;
    }
    bool yes = false;
    QStringList warnings;
    QStringList questions;
};

// Requests the device received, in order.
QStringList Requests(const vxtest::Simulator &sim)
{
    QStringList out;
    for (const QString &line : sim.Transcript())
        if (line.startsWith(u'>'))
            out << line.section(QStringLiteral(" | "), 1);
    return out;
}

QByteArray Image(int kib, int release)
{
    QByteArray image(kib * 1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + release) % 251);
    return image + "VXSIM-RELEASE=" + QByteArray::number(release);
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectionRequests_data();
    void connectionRequests();
    void formRequestsRunOnTheSession();
    void restartWaitLeavesTheWindowTurning();
    void closingDuringFirmwareWriteAsks_data();
    void closingDuringFirmwareWriteAsks();
    void sessionsSideBySide();
    void stopDuringAnExchangeIsAStop_data();
    void stopDuringAnExchangeIsAStop();

private:
    // A window whose session looks at sim only, through ports that note the
    // thread they are used on.
    void Aim(MainWindow &window, const vxtest::Simulator &sim);

    QTemporaryDir m_dir;
    std::atomic<int> m_onWindowThread{0};
};

void TestSession::init()
{
    g_settings.manufacturerMode = 0;
    SetTextLanguage(0);
    g_settings.workingFolder = m_dir.path();
    QDir(g_settings.FirmwareFolder()).removeRecursively();
    m_onWindowThread = 0;
}

void TestSession::cleanup()
{
    ClearStopRequest();
    SetJournalPath(QString());
    g_settings.workingFolder.clear();
    g_settings.manufacturerMode = 0;
}

void TestSession::Aim(MainWindow &window, const vxtest::Simulator &sim)
{
    window.Session().SetPortFactory(
        [this] { return std::make_unique<ThreadCheckingPort>(&m_onWindowThread); });
    window.Session().SetPortPaths({sim.LinkPath()});
}

void TestSession::connectionRequests_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("0x82") << QStringList{"--type", "0x82"} << 0
                          << QStringList{"0x10 identify", "0x70 read-config"};
    QTest::newRow("0x78 with I/Q table")
        << QStringList{"--type", "0x78", "--hw", "3"} << 1
        << QStringList{"0x10 identify", "0xC0 open-read 600", "0xC0 read 5",   "0xC0 read 18",
                       "0xC0 close",    "0xC0 open-read 590", "0xC0 read 256", "0xC0 close"};
}

void TestSession::connectionRequests()
{
    QFETCH(QStringList, options);
    QFETCH(int, manufacturer);
    QFETCH(QStringList, requests);
    g_settings.manufacturerMode = manufacturer;

    vxtest::Simulator sim;
    QVERIFY(sim.Start(options));
    MainWindow window(g_settings);
    Aim(window, sim);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(kConnectTimeoutMs));
    window.Form()->StopFormTimer();
    QVERIFY(sessiontest::Settle(window.Session()));
    QCOMPARE(Requests(sim), requests);
    QVERIFY(window.windowTitle().contains(QStringLiteral("(S")));
    QVERIFY(window.Form()->isVisible());
    QCOMPARE(window.Info()->m_text, QStringLiteral("Hardware connected"));
    window.done(QDialog::Rejected);
    QVERIFY(sessiontest::Settle(window.Session()));
    QCOMPARE(m_onWindowThread.load(), 0);
}

void TestSession::formRequestsRunOnTheSession()
{
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x82"}));
    MainWindow window(g_settings);
    Aim(window, sim);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(kConnectTimeoutMs));

    // An edit: the form's timer writes it and reads it back, between polls.
    const qsizetype mark = Requests(sim).size();
    auto *name = window.Form()->findChild<QLineEdit *>(QStringLiteral("serviceNameEdit"));
    QVERIFY(name);
    QTest::keyClicks(name, QStringLiteral("2"));
    QTRY_COMPARE_WITH_TIMEOUT(window.Form()->m_record.serviceName, QStringLiteral("ZEPHALINK2"),
                              10000);
    // The read-back may still be on its way to the transcript.
    const auto edited = [&sim, mark] {
        QStringList requests = Requests(sim).mid(mark);
        requests.removeAll(QStringLiteral("0x10 identify"));
        return requests;
    };
    QTRY_VERIFY_WITH_TIMEOUT(edited().size() >= 2, 10000);
    const QStringList after = edited();
    QCOMPARE(after.size(), 2);
    QVERIFY(after.at(0).startsWith(QStringLiteral("0x50 write-config ")));
    QCOMPARE(after.at(1), QStringLiteral("0x70 read-config"));

    window.done(QDialog::Rejected);
    QVERIFY(sessiontest::Settle(window.Session()));
    QCOMPARE(m_onWindowThread.load(), 0);
}

void TestSession::restartWaitLeavesTheWindowTurning()
{
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x82"}));
    MainWindow window(g_settings);
    Aim(window, sim);
    window.Session().Run<int>([](DeviceLink &link) { return link.m_rebootPending = 1; }, {});
    // The panel shows the hold while it lasts: the window's thread is free
    // to take the text and to run its own timers meanwhile.
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(20);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.Info()->m_text, QStringLiteral("Rebooting, wait..."), 5000);
    const int turnsAtStart = turns;
    QTRY_VERIFY_WITH_TIMEOUT(turns > turnsAtStart + 10, 5000);
    // Nothing was asked of the device while it restarts.
    QCOMPARE(Requests(sim), QStringList{});

    // A stop request ends the hold, and nothing more goes on the line.
    RequestStop();
    window.done(QDialog::Rejected);
    QVERIFY(window.Session().Stop(2000));
    QCOMPARE(Requests(sim), QStringList{});
}

void TestSession::closingDuringFirmwareWriteAsks_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("yes");
    QTest::newRow("0x82 image, No keeps the window") << "0x82" << false;
    QTest::newRow("0x82 image, Yes closes it") << "0x82" << true;
    QTest::newRow("0x78 component, No keeps the window") << "0x78" << false;
    QTest::newRow("0x78 component, Yes closes it") << "0x78" << true;
}

void TestSession::closingDuringFirmwareWriteAsks()
{
    QFETCH(QString, family);
    QFETCH(bool, yes);

    // Newer firmware for the simulated device, sent at the line's speed: an
    // image for a 0x82, a component for a 0x78.
    auto md5 = [](const QByteArray &bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    };
    auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const bool image82 = family == QLatin1String("0x82");
    QByteArray image = Image(64, 24);
    QString written = QStringLiteral("image.bin");
    if (image82) {
        QVERIFY(write(g_settings.FirmwareFolder() +
                          QStringLiteral("VX360SDH1_24_%1.bin").arg(md5(image)),
                      image));
    } else {
        image = QByteArray("VX") + char(99) + Image(16, 5);
        const QByteArray list =
            QStringLiteral("700 0 2 22104 2 99 - VXMAIN m.bin %1\n").arg(md5(image)).toLatin1();
        QVERIFY(write(g_settings.FirmwareFolder() + QStringLiteral("H1/m.bin"), image));
        QVERIFY(write(g_settings.FirmwareFolder() + QStringLiteral("H1/firmware.cfg"), list));
        QVERIFY(write(g_settings.FirmwareFolder() + QStringLiteral("H1/extension.bin"),
                      md5(list).toLatin1()));
        written = QStringLiteral("files/700.bin");
    }

    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", family, "--hw", "1", "--baud", "115200", "--pace-input"}));
    Answers answers;
    answers.yes = yes;
    MainWindow window(g_settings);
    Aim(window, sim);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.FirmwareWriteInProgress(), kConnectTimeoutMs);
    // The session says so at once; the window turns disabled on its own
    // thread a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isEnabled(), 5000);

    window.reject(); // the close box, or Escape
    QCOMPARE(answers.questions,
             QStringList{QStringLiteral("A firmware write is in progress. Closing now may leave "
                                        "the device unusable. Close anyway?")});
    QCOMPARE(window.isVisible(), !yes);
    if (!yes) {
        // The write goes on to its end.
        QTRY_VERIFY_WITH_TIMEOUT(!window.FirmwareWriteInProgress(), kConnectTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(sim.StateFile(written), image, kConnectTimeoutMs);
        // Once it is over, closing does not ask.
        window.reject();
        QCOMPARE(answers.questions.size(), 1);
        QVERIFY(!window.isVisible());
    }
    RequestStop(); // as the program does once its window is closed
    QVERIFY(window.Session().Stop(2000));
    QVERIFY(answers.warnings.isEmpty());
}

void TestSession::sessionsSideBySide()
{
    // Two devices, one session each, in one process: each request reaches
    // its own device, and both sessions are under way at the same time.
    vxtest::Simulator first;
    vxtest::Simulator second;
    QVERIFY(first.Start({"--type", "0x82", "--baud", "115200"}));
    QVERIFY(second.Start({"--type", "0x78", "--baud", "115200"}));
    DeviceSession a(g_settings);
    DeviceSession b(g_settings);
    a.SetPortPaths({first.LinkPath()});
    b.SetPortPaths({second.LinkPath()});
    DeviceSession::FindOutcome foundA;
    DeviceSession::FindOutcome foundB;
    a.Find([&foundA](const DeviceSession::FindOutcome &o) { foundA = o; });
    b.Find([&foundB](const DeviceSession::FindOutcome &o) { foundB = o; });
    QVERIFY(a.Busy() > 0 && b.Busy() > 0);
    QVERIFY(sessiontest::Settle(a) && sessiontest::Settle(b));
    QCOMPARE(foundA.identity.type, quint8(0x82));
    QCOMPARE(foundB.identity.type, quint8(0x78));
    QCOMPARE(foundA.identity.port, first.LinkPath());
    QCOMPARE(foundB.identity.port, second.LinkPath());

    ConfigReadOutcome readA;
    ConfigReadOutcome readB;
    a.ReadConfig([&readA](const ConfigReadOutcome &o) { readA = o; });
    b.ReadConfig([&readB](const ConfigReadOutcome &o) { readB = o; });
    QVERIFY(sessiontest::Settle(a) && sessiontest::Settle(b));
    QVERIFY(readA.Ok() && readB.Ok());
    QCOMPARE(Requests(first), (QStringList{"0x10 identify", "0x70 read-config"}));
    QCOMPARE(Requests(second),
             (QStringList{"0x10 identify", "0xC0 open-read 590", "0xC0 read 256", "0xC0 close"}));
}

void TestSession::stopDuringAnExchangeIsAStop_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("step");

    QTest::newRow("0x82 write on the wire") << "0x82"
                                            << "delay:600@cmd=0x50,times=1"
                                            << "the configuration write";
    QTest::newRow("0x78 write on the wire") << "0x78"
                                            << "delay:600@cmd=0xC0/04,times=1"
                                            << "the write of file 590";
}

void TestSession::stopDuringAnExchangeIsAStop()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(QString, step);

    const QString journalPath = m_dir.filePath(QStringLiteral("journal.jsonl"));
    QFile::remove(journalPath);
    SetJournalPath(journalPath);
    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", type, "--fault", fault}));
    DeviceSession session(g_settings);
    formtest::Recorders recorders;
    ForwardToInstalledSinks(session);
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    const ConfigReadOutcome read = sessiontest::Wait<ConfigReadOutcome>(
        session, [&session](auto done) { session.ReadConfig(done); });
    QVERIFY(read.Ok());
    DeviceConfig record;
    QVERIFY(RecordOfRead(session.Identity().type, read, record));
    record.frequencyKhz = 522000;
    RecordBuffer bytes{};
    const quint16 n =
        type == "0x82" ? WriteFullLayout(record, bytes) : WriteCompactLayout(record, bytes);
    ConfigWriteRequest request;
    request.record = QByteArray(reinterpret_cast<const char *>(bytes.data()), n);

    const qsizetype before = Requests(sim).size();
    ConfigWriteOutcome written;
    bool done = false;
    session.WriteConfig(request, [&](const ConfigWriteOutcome &o) {
        written = o;
        done = true;
    });
    // The stop comes while the write waits for its answer.
    QTest::qWait(250);
    session.RequestStop();
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);

    QCOMPARE(int(written.result.outcome), int(StepOutcome::Stopped));
    QCOMPARE(written.result.failedStep, step);
    QVERIFY(!written.readBackMade);
    QVERIFY(!session.TakeLinkError()); // not a lost link
    // Nothing was tried again, nothing said as a refusal.
    QTest::qWait(300);
    QCOMPARE(Requests(sim)
                 .mid(before)
                 .filter(QRegularExpression(QStringLiteral("^(0x50 write-config|0xC0 write) ")))
                 .size(),
             1);
    for (const QString &text : recorders.statusTexts)
        QVERIFY2(!text.contains(QStringLiteral("refused")), qPrintable(text));
    // One journal entry: the write left the PC, then the work was stopped.
    const QList<QJsonObject> entries = ReadJournal(journalPath);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().value(QStringLiteral("outcome")).toString(),
             QStringLiteral("stopped"));
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
