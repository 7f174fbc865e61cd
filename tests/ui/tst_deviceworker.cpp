// The program's threading against the simulated device: with the device
// worker installed, discovery, the firmware check and the form's sequences
// run on the worker, never on the window's thread, and put exactly the same
// requests on the line as when they run inline; holds and transfers leave
// the window's event loop turning; closing during a firmware write asks.
#include "common/AppState.h"
#include "common/StopRequest.h"
#include "common/UserAlerts.h"
#include "link/DeviceLink.h"
#include "link/DeviceWorker.h"
#include "tests/support/VxsimHarness.h"
#include "ui/MainWindow.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>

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

class TestDeviceWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameRequestsAsInline_data();
    void sameRequestsAsInline();
    void formSequencesRunOnTheWorker();
    void restartWaitLeavesTheWindowTurning();
    void closingDuringFirmwareWriteAsks_data();
    void closingDuringFirmwareWriteAsks();

private:
    bool StartSimulator(vxtest::Simulator &sim, const QStringList &options);
    void InstallWorker();

    QTemporaryDir m_dir;
    std::atomic<int> m_onWindowThread{0};
    std::unique_ptr<DeviceWorker> m_worker;
};

void TestDeviceWorker::init()
{
    g_manufacturerMode = 0;
    LanguageIndex = 0;
    g_forceUpgrade = 0;
    g_workingFolder = m_dir.path();
    g_firmwareFolder = m_dir.filePath(QStringLiteral("firmware/"));
    QDir(g_firmwareFolder).removeRecursively();
    g_xmit.ClosePort();
    g_xmit.m_rebootPending = 0;
    g_xmit.m_linkError = 0;
    g_xmit.m_portNumber = 0;
    m_onWindowThread = 0;
    g_xmit.SetPortFactory(
        [this] { return std::make_unique<ThreadCheckingPort>(&m_onWindowThread); });
}

void TestDeviceWorker::cleanup()
{
    // The worker lets go of the port on its own thread.
    m_worker.reset();
    ClearStopRequest();
    g_xmit.ClosePort();
    g_xmit.SetPortFactory(nullptr);
    g_workingFolder.clear();
    g_firmwareFolder.clear();
}

bool TestDeviceWorker::StartSimulator(vxtest::Simulator &sim, const QStringList &options)
{
    if (!sim.Start(options))
        return false;
    g_xmit.SetPortPaths({sim.LinkPath()});
    return true;
}

void TestDeviceWorker::InstallWorker()
{
    m_worker = std::make_unique<DeviceWorker>(g_xmit);
    InstallDeviceWorker(m_worker.get());
}

void TestDeviceWorker::sameRequestsAsInline_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("0x82") << "0x82" << QStringList{};
    QTest::newRow("0x78 with I/Q table") << "0x78" << QStringList{"--hw", "3"};
}

void TestDeviceWorker::sameRequestsAsInline()
{
    QFETCH(QString, type);
    QFETCH(QStringList, options);
    options << "--type" << type;

    // The connection as the window makes it on its own thread.
    QStringList inlineRequests;
    {
        vxtest::Simulator sim;
        QVERIFY(StartSimulator(sim, options));
        MainWindow window;
        QCOMPARE(window.TryConnect(), 1);
        window.Form()->StopFormTimer();
        inlineRequests = Requests(sim);
        g_xmit.ClosePort();
    }
    QVERIFY(inlineRequests.size() >= 2); // at least the identification and the read
    QVERIFY(m_onWindowThread > 0);       // the check itself sees the inline case
    m_onWindowThread = 0;

    // The same with the worker, from the timer, as the program runs.
    vxtest::Simulator sim;
    QVERIFY(StartSimulator(sim, options));
    InstallWorker();
    MainWindow window;
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(kConnectTimeoutMs));
    window.Form()->StopFormTimer();
    QCOMPARE(Requests(sim), inlineRequests);
    QVERIFY(window.windowTitle().contains(QStringLiteral("(S")));
    QVERIFY(window.Form()->isVisible());
    QCOMPARE(window.Info()->m_text, QStringLiteral("Hardware connected"));
    window.done(QDialog::Rejected);
    m_worker.reset();
    QCOMPARE(m_onWindowThread.load(), 0);
}

void TestDeviceWorker::formSequencesRunOnTheWorker()
{
    vxtest::Simulator sim;
    QVERIFY(StartSimulator(sim, {"--type", "0x82"}));
    InstallWorker();
    MainWindow window;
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
    QStringList after = Requests(sim).mid(mark);
    after.removeAll(QStringLiteral("0x10 identify"));
    QCOMPARE(after.size(), 2);
    QVERIFY(after.at(0).startsWith(QStringLiteral("0x50 write-config ")));
    QCOMPARE(after.at(1), QStringLiteral("0x70 read-config"));

    window.done(QDialog::Rejected);
    m_worker.reset();
    QCOMPARE(m_onWindowThread.load(), 0);
}

void TestDeviceWorker::restartWaitLeavesTheWindowTurning()
{
    vxtest::Simulator sim;
    QVERIFY(StartSimulator(sim, {"--type", "0x82"}));
    InstallWorker();
    g_xmit.m_rebootPending = 1;
    MainWindow window;
    // The panel shows the hold while it lasts: the window's thread is free
    // to take the queued text and to run its own timers meanwhile.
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
    m_worker.reset();
    QCOMPARE(Requests(sim), QStringList{});
}

void TestDeviceWorker::closingDuringFirmwareWriteAsks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No keeps the window") << false;
    QTest::newRow("Yes closes it") << true;
}

void TestDeviceWorker::closingDuringFirmwareWriteAsks()
{
    QFETCH(bool, yes);

    // A newer image for the simulated device, sent at the line's speed.
    QDir().mkpath(g_firmwareFolder);
    const QByteArray image = Image(64, 24);
    QFile package(
        g_firmwareFolder +
        QStringLiteral("VX360SDH1_24_%1.bin")
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex().toUpper())));
    QVERIFY(package.open(QIODevice::WriteOnly));
    QCOMPARE(package.write(image), image.size());
    package.close();

    vxtest::Simulator sim;
    QVERIFY(StartSimulator(sim, {"--type", "0x82", "--baud", "115200", "--pace-input"}));
    InstallWorker();
    Answers answers;
    answers.yes = yes;
    MainWindow window;
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.FirmwareWriteInProgress(), kConnectTimeoutMs);
    // The worker says so at once; the window turns disabled on its own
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
        QTRY_COMPARE_WITH_TIMEOUT(sim.StateFile(QStringLiteral("image.bin")), image,
                                  kConnectTimeoutMs);
        // Once it is over, closing does not ask.
        window.reject();
        QCOMPARE(answers.questions.size(), 1);
        QVERIFY(!window.isVisible());
    }
    RequestStop(); // as the program does once its window is closed
    m_worker.reset();
    QVERIFY(answers.warnings.isEmpty());
}

QTEST_MAIN(TestDeviceWorker)
#include "tst_deviceworker.moc"
