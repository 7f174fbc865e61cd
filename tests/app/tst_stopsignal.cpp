#include "config/DeviceConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

// The real program against the simulated device, ended by a stop signal in
// the middle of something that waits for the user.
class TestStopSignal : public QObject
{
    Q_OBJECT

private slots:
    void endsWithCheckMessageOpen_data();
    void endsWithCheckMessageOpen();
    void endsWhenDisplayGoes();
    void startsWithPipesForItsFiles();

private:
    // Processes whose command line mentions text (the simulator's state
    // folder names its own run).
    static int ProcessesMentioning(const QString &text);
};

int TestStopSignal::ProcessesMentioning(const QString &text)
{
    int count = 0;
    const QByteArray needle = text.toLocal8Bit();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            ++count;
    }
    return count;
}

void TestStopSignal::endsWithCheckMessageOpen_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestStopSignal::endsWithCheckMessageOpen()
{
    QFETCH(int, signal);

    // A 0x82 configuration whose video bit rate (2000) is below what the
    // form takes: loading it opens a check message.
    QTemporaryDir device;
    QVERIFY(device.isValid());
    const QString state = device.filePath(QStringLiteral("state"));
    const QString transcript = device.filePath(QStringLiteral("transcript.txt"));
    {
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
        const quint16 length = WriteFullLayout(record, bytes);
        QVERIFY(QDir().mkpath(state + QStringLiteral("/fs/VX360HD")));
        QFile file(state + QStringLiteral("/fs/VX360HD/current11.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(bytes.data()), length);
    }

    QTemporaryDir working, temp, runtime;
    QVERIFY(working.isValid() && temp.isValid() && runtime.isValid());
    QVERIFY(QDir(working.path()).mkpath(QStringLiteral("config")));
    QVERIFY(QDir(working.path()).mkpath(QStringLiteral("firmware")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZEPHALINK_VXSIM_OPTIONS"),
                       QStringLiteral("--state %1 --transcript %2").arg(state, transcript));

    QProcess program;
    program.setWorkingDirectory(working.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ZEPHALINK_PATH), {"--simulate", "0x82"});
    QVERIFY(program.waitForStarted(10000));
    const auto frames = [&transcript] {
        QFile file(transcript);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList lines;
        for (const QString &line : QString::fromLatin1(file.readAll()).split(u'\n')) {
            if (!line.isEmpty() && !line.startsWith(u'#'))
                lines << line.section(u' ', 1);
        }
        return lines;
    };
    // The configuration has been read: the message is up, and nothing more
    // goes to the device until it is answered.
    QTRY_VERIFY_WITH_TIMEOUT(frames().filter(QStringLiteral("0x70 read-config")).size() == 1,
                             30000);
    QTest::qWait(1000);
    QCOMPARE(program.state(), QProcess::Running);
    const qsizetype framesBefore = frames().size();

    ::kill(static_cast<pid_t>(program.processId()), signal);
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(program.waitForFinished(5000), "still running 5 s after the stop signal");
    qInfo("ended %lld ms after the signal", static_cast<long long>(clock.elapsed()));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Nothing said to the device on the way out, nothing left behind.
    QCOMPARE(frames().size(), framesBefore);
    QCOMPARE(QDir(working.filePath(QStringLiteral("config")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesMentioning(state), 0, 5000);
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestStopSignal::endsWhenDisplayGoes()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    int display = 150;
    while (display < 250 && QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    QProcess server;
    server.start(xvfb, {QStringLiteral(":%1").arg(display), "-screen", "0", "1024x768x24",
                        "-nolisten", "tcp"});
    QVERIFY(server.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)),
                             10000);

    QTemporaryDir working, temp, runtime;
    QVERIFY(working.isValid() && temp.isValid() && runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    QProcess program;
    program.setWorkingDirectory(working.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ZEPHALINK_PATH), {"--simulate", "0x82"});
    QVERIFY(program.waitForStarted(10000));
    const QDir tempDir(temp.path());
    const auto leftovers = [&tempDir] {
        return tempDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    // Running with its simulator once the link is there.
    QTRY_VERIFY_WITH_TIMEOUT(leftovers().size() == 1 && QFileInfo::exists(tempDir.filePath(
                                                            leftovers().first() + "/ttyVX0")),
                             20000);
    const QString simulatorFolder = tempDir.filePath(leftovers().first());
    QTest::qWait(1500); // connected, the form shown
    QCOMPARE(program.state(), QProcess::Running);

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QVERIFY2(program.waitForFinished(5000), "still running 5 s after the display went");
    // Ended, not crashed: Qt's own way out must not take the device thread
    // down with it.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesMentioning(simulatorFolder), 0, 5000);
    QCOMPARE(leftovers(), QStringList());
}

// Named pipes as pref.txt and the manufacturer marker would block the start
// before any window; they count as missing.
void TestStopSignal::startsWithPipesForItsFiles()
{
    QTemporaryDir working;
    QVERIFY(working.isValid());
    QVERIFY(QDir(working.path()).mkpath(QStringLiteral("firmware")));
    for (const char *name : {"pref.txt", "firmware/manufacturer.txt"})
        QVERIFY(::mkfifo(QFile::encodeName(working.filePath(name)).constData(), 0600) == 0);
    QProcess program;
    program.setWorkingDirectory(working.path());
    program.start(QStringLiteral(ZEPHALINK_PATH),
                  {"--identify", "--port", working.filePath(QStringLiteral("no-such-port"))});
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(program.waitForFinished(10000), "blocked at start");
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("no device found\n"));
}

QTEST_GUILESS_MAIN(TestStopSignal)
#include "tst_stopsignal.moc"
